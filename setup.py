"""pip wheel . / pip install . : builds the library and the Python package ardux_ocr with CMake
and puts them, with ONNX Runtime, the models and every library they load beyond the C library
and the GCC runtime, into one self-contained package:

    ardux_ocr/__init__.py, dask.py, _native*.so
    ardux_ocr/lib/libardux_ocrsystem.so.0, libonnxruntime.so.1
    ardux_ocr/lib/libopencv_core-HASH.so.406, ...  (scripts/bundle_libs.py: OpenCV, Clipper,
                                                    libpng, libjpeg, libwebp and what they load)
    ardux_ocr/THIRD_PARTY_LICENSES, licenses/       (each bundled library's package, version
                                                    and licence; its copyright file)
    ardux_ocr/share/ardux-ocr/models/...            (found by Engine() without arguments)

Offline with Debian's tools (python3-setuptools, python3-wheel, cmake, patchelf, the -dev
packages of scripts/install-deps.sh): pip wheel --no-build-isolation .
ONNXRUNTIME_ROOT in the environment names an unpacked ONNX Runtime release
(default: third_party/onnxruntime); CMAKE_BUILD_PARALLEL_LEVEL the build's jobs.
"""
import os
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))
WORK = os.path.join(ROOT, "build-pip")  # everything the build writes (git-ignored)
os.makedirs(WORK, exist_ok=True)


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True  # a wheel for this platform and Python


class CMakeBuild(build_py):
    def run(self):
        super().run()  # the Python files; CMake adds the rest beside them
        package = os.path.abspath(os.path.join(self.build_lib, "ardux_ocr"))
        build = os.path.join(WORK, "cmake")
        ort = os.environ.get("ONNXRUNTIME_ROOT", os.path.join(ROOT, "third_party", "onnxruntime"))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        f"-DCMAKE_INSTALL_PREFIX={package}", "-DCMAKE_INSTALL_LIBDIR=lib",
                        "-DCMAKE_INSTALL_DATADIR=share", "-DARDUX_PYTHON_PACKAGE_DESTINATION:STRING=.",
                        f"-DPython3_EXECUTABLE={sys.executable}", f"-DONNXRUNTIME_ROOT={ort}",
                        "-DARDUX_BUILD_PYTHON=ON", "-DARDUX_BUILD_TESTS=OFF",
                        "-DARDUX_BUILD_TOOLS=OFF", "-DARDUX_BUILD_BENCHMARKS=OFF",
                        "-DARDUX_BUILD_JNI=OFF"], check=True)
        subprocess.run(["cmake", "--build", build, "-j", jobs], check=True)
        subprocess.run(["cmake", "--install", build], check=True)
        # A package needs no headers, CMake or pkg-config files, and each
        # library once under the name the loader asks for (a wheel copies links).
        for extra in ("include", os.path.join("lib", "cmake"), os.path.join("lib", "pkgconfig")):
            shutil.rmtree(os.path.join(package, extra), ignore_errors=True)
        lib = os.path.join(package, "lib")
        for keep in ("libardux_ocrsystem.so.0", "libonnxruntime.so.1"):
            real = os.path.realpath(os.path.join(lib, keep))
            shutil.copy2(real, os.path.join(lib, keep + ".tmp"))
        for name in os.listdir(lib):
            path = os.path.join(lib, name)
            if not name.endswith(".tmp") and (os.path.islink(path) or os.path.isfile(path)):
                os.remove(path)
        for name in os.listdir(lib):
            os.rename(os.path.join(lib, name), os.path.join(lib, name[:-len(".tmp")]))
        # The libraries the package loads from Debian, into lib/ with their licences.
        sys.path.insert(0, os.path.join(ROOT, "scripts"))
        import bundle_libs
        version_file = os.path.join(ort, "VERSION")
        ort_version = open(version_file).read().strip() if os.path.isfile(version_file) else None
        bundle_libs.bundle(package, "lib", ort_version, ort)


setup(
    name="ardux-ocr",
    version="0.1.0",
    description="Ardux OCR: read the text of images (native library and Python package)",
    license="Apache-2.0",
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"dask": ["distributed"]},
    packages=["ardux_ocr"],
    package_dir={"ardux_ocr": "python/ardux_ocr"},
    distclass=BinaryDistribution,
    cmdclass={"build_py": CMakeBuild},
    zip_safe=False,
    options={"build": {"build_base": os.path.join(WORK, "setuptools")},
             "egg_info": {"egg_base": WORK}},
)
