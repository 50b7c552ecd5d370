#!/usr/bin/env python3
"""Makes a package folder carry the shared libraries its ELF files load (what
auditwheel does for a wheel, with Debian's tools):

    bundle_libs.py PACKAGE_DIR [--lib lib]

Every ELF file under PACKAGE_DIR is read with ldd. Each library it loads that
is neither inside the package nor part of the system every Linux has (the C
library, the GCC runtime) is copied into PACKAGE_DIR/lib under a name of its
own (libopencv_core.so.406 -> libopencv_core-3f2a9c1d.so.406, the start of its
SHA-256), with that name as its soname; every file's NEEDED entries are changed
to the new names and its RUNPATH made to find them from its own folder
(patchelf). A process that already holds Debian's copy of a library (numpy's
BLAS, say) keeps it, and ours is loaded beside it, never one for the other.

Only libraries of audited Debian packages are bundled (the licence test's audit),
and none under the GPL or LGPL: a library of another package stops the build. The list of what
was bundled, with each package's version and licence, is written to
PACKAGE_DIR/THIRD_PARTY_LICENSES, and each package's copyright file beside it in
PACKAGE_DIR/licenses/.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys

# Loaded from the system, never bundled: the C library and the GCC runtime
# (libstdc++, libgcc_s, libgfortran, libquadmath), which every Debian or
# manylinux system has, and which are GPL-3+ with the GCC Runtime Library
# Exception (libquadmath LGPL-2.1+): shipping them would bring their terms
# into the package. Debian: libc6 libstdc++6 libgcc-s1 libgfortran5.
SYSTEM = {
    "linux-vdso.so.1", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "libc.so.6", "libm.so.6",
    "libdl.so.2", "librt.so.1", "libpthread.so.0", "libutil.so.1", "libresolv.so.2",
    "libstdc++.so.6", "libgcc_s.so.1", "libgfortran.so.5", "libquadmath.so.0",
}

# The packages whose libraries may be bundled, with their licence: the audit
# the licence test keeps (tests/licence/licence_closure.py, listed in NOTICE).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "licence"))
from licence_closure import AUDITED as LICENCES  # noqa: E402


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def elf_files(package):
    for folder, _, names in os.walk(package):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path) and is_elf(path):
                yield path


def needed(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", path))


def soname(path):
    m = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", run("readelf", "-d", path))
    return m.group(1) if m else os.path.basename(path)


def resolved(path):
    """{soname: file} of every library the loader finds for PATH, all the way down."""
    out = run("ldd", path)
    libs = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) => (\S+) \(0x", line)
        if m:
            libs[m.group(1)] = os.path.realpath(m.group(2))
        elif "=> not found" in line:
            sys.exit(f"bundle_libs: {path} needs {line.split()[0]}, which the loader cannot find")
    return libs


def debian_package(path):
    """(package, version) owning PATH (with /usr merged into /)."""
    candidates = [path]
    if path.startswith("/lib"):
        candidates.append("/usr" + path)
    elif path.startswith("/usr/lib"):
        candidates.append(path[len("/usr"):])
    for candidate in candidates:
        r = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if r.returncode == 0:
            package = r.stdout.split(":")[0].strip()
            version = run("dpkg-query", "-W", "-f=${Version}", package)
            return package, version
    sys.exit(f"bundle_libs: no Debian package owns {path}; it cannot be bundled unaudited")


def split_ops(args):
    """["--replace-needed", a, b, "--set-rpath", r] -> [["--replace-needed", a, b], [...]]"""
    ops = []
    for arg in args:
        if arg.startswith("--"):
            ops.append([arg])
        else:
            ops[-1].append(arg)
    return ops


def bundle(package, lib="lib", onnxruntime_version=None, onnxruntime_dir=None):
    libdir = os.path.join(package, lib)
    os.makedirs(libdir, exist_ok=True)
    own = {soname(p): p for p in elf_files(package)}
    outside = {}  # soname -> file, from every ELF file of the package
    for path in own.values():
        for name, file in resolved(path).items():
            if name not in SYSTEM and name not in own and not file.startswith(
                    os.path.realpath(package) + os.sep):
                outside[name] = file

    rename = {}  # old soname -> bundled file name
    records = []
    for name, file in sorted(outside.items()):
        pkg, version = debian_package(file)
        licence = LICENCES.get(pkg)
        if licence is None:
            sys.exit(f"bundle_libs: {name} ({file}) is from {pkg}, which is not audited: "
                     "add its licence to LICENCES (and NOTICE) after reading its copyright file")
        # The audit notes in brackets where a package's copyright file names the
        # GPL for files that are not in the library.
        if "GPL" in licence.split(" (")[0]:
            sys.exit(f"bundle_libs: {name} is under {licence}; nothing GPL is bundled")
        with open(file, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()[:8]
        stem, dot, suffix = name.partition(".so")
        new = f"{stem}-{digest}{dot}{suffix}"
        shutil.copyfile(file, os.path.join(libdir, new))
        os.chmod(os.path.join(libdir, new), 0o755)
        rename[name] = new
        records.append((new, name, pkg, version, licence))
        copyright = f"/usr/share/doc/{pkg}/copyright"
        if os.path.isfile(copyright):
            os.makedirs(os.path.join(package, "licenses"), exist_ok=True)
            shutil.copyfile(copyright, os.path.join(package, "licenses", f"{pkg}.copyright"))

    for path in list(elf_files(package)):
        base = os.path.basename(path)
        args = []
        for dep in needed(path):
            if dep in rename:
                args += ["--replace-needed", dep, rename[dep]]
        if base in rename.values():
            args += ["--set-soname", base]
        if not args:
            continue  # loads nothing that was bundled (ONNX Runtime: the system only)
        folder = os.path.dirname(path)
        rpath = "$ORIGIN" if os.path.samefile(folder, libdir) else \
            "$ORIGIN/" + os.path.relpath(libdir, folder)
        args += ["--set-rpath", rpath]
        # One change a call: patchelf 0.14 (Debian 12) mixes up the string
        # table when it makes several at once.
        for op in split_ops(args):
            run("patchelf", *op, path)

    # Each library loads only what the package holds or the system set above.
    for path in elf_files(package):
        for name, file in resolved(path).items():
            if name not in SYSTEM and not file.startswith(os.path.realpath(package) + os.sep):
                sys.exit(f"bundle_libs: {path} still loads {file}")

    with open(os.path.join(package, "THIRD_PARTY_LICENSES"), "w") as out:
        out.write("Libraries bundled in this package, each under its own licence. The\n"
                  "copyright file of each Debian package is in licenses/PACKAGE.copyright.\n"
                  "Loaded from the system, not bundled: " + ", ".join(sorted(SYSTEM)) + ".\n\n")
        out.write(f"{'file':40} {'was':28} {'Debian package':24} {'version':22} licence\n")
        for new, name, pkg, version, licence in records:
            out.write(f"{lib + '/' + new:40} {name:28} {pkg:24} {version:22} {licence}\n")
        if onnxruntime_version:
            out.write(f"{lib + '/libonnxruntime.so.1':40} {'libonnxruntime.so.1':28} "
                      f"{'(ONNX Runtime release)':24} {onnxruntime_version:22} MIT\n")
    # ONNX Runtime's own licence and notices, as its release and NuGet package carry them.
    for name in ("LICENSE", "ThirdPartyNotices.txt"):
        path = os.path.join(onnxruntime_dir or "", name)
        if onnxruntime_dir and os.path.isfile(path):
            os.makedirs(os.path.join(package, "licenses"), exist_ok=True)
            shutil.copyfile(path, os.path.join(package, "licenses", "onnxruntime-" + name))
    return records


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("package", help="the package folder (holding lib/ and the extension)")
    p.add_argument("--lib", default="lib", help="folder under PACKAGE for the libraries")
    p.add_argument("--onnxruntime-version", help="listed with the bundled libraries")
    p.add_argument("--onnxruntime-dir", help="ONNX Runtime's folder (LICENSE, ThirdPartyNotices.txt)")
    a = p.parse_args()
    for new, name, pkg, version, licence in bundle(a.package, a.lib, a.onnxruntime_version,
                                                   a.onnxruntime_dir):
        print(f"bundled {name} as {new} ({pkg} {version}, {licence})")


if __name__ == "__main__":
    main()
