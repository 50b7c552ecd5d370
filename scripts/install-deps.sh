#!/usr/bin/env bash
# Installs everything the library, its tests and its training scripts need on a
# Debian 12 machine, then lays out ONNX Runtime the way its release archive does.
# Idempotent: safe to run again; packages already present are left alone.
#
#   scripts/install-deps.sh            build + test dependencies and ONNX Runtime
#   scripts/install-deps.sh --training also the training stack (PyTorch, fonts, texts)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ORT_VERSION="${ORT_VERSION:-1.31.1}"
ORT_DIR="${ORT_DIR:-$here/third_party/onnxruntime}"

build_pkgs=(
  cmake g++ make pkg-config
  clang libclang-rt-14-dev llvm  # the sanitizer build, libFuzzer and llvm-symbolizer
  libopencv-dev libpolyclipping-dev rapidjson-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  default-jdk-headless
  python3-onnx python3-numpy
  python3-dev pybind11-dev python3-distributed python3-jsonschema python3-opencv python3-venv
  zlib1g-dev
  # image files: read and written by our codecs over these (permissive
  # licences); OpenCV's own image codecs load GPL libraries on Debian and are
  # used by the tests only
  libpng-dev libjpeg62-turbo-dev libwebp-dev
  # tests only: pdftotext, and OCRmyPDF's hOCR-to-PDF transform (MPL-2.0, run
  # as its own Python process, never linked); poppler-utils' pdftoppm also
  # rasterises PDF input for the tool, as a separate process
  poppler-utils ocrmypdf
  # tests only: the pages the format and OCRmyPDF checks draw (DejaVu faces)
  python3-pil fonts-dejavu-core
  # the tool's HTTP service (ardux-ocr --serve; MIT), and the browser its web
  # page is tested in (headless, driven by Selenium)
  libcpp-httplib-dev chromium chromium-driver python3-selenium
  # the wheel (setup.py) and its bundling of the libraries it loads
  # (scripts/bundle_libs.py), and the jar checks, which look inside it
  python3-pip python3-setuptools python3-wheel patchelf unzip
)
training_pkgs=(
  python3-torch python3-torchvision python3-pil python3-scipy python3-opencv python3-fonttools fontconfig libopenblas0-pthread
  # the training checks' fixed faces (ardux_train/data/fixed.py): DejaVu, fonts-liberation2,
  # fonts-wqy-microhei and fonts-arphic-uming
  fonts-dejavu-extra fonts-liberation fonts-liberation2
  fonts-noto-core fonts-noto-mono fonts-texgyre fonts-urw-base35 fonts-lmodern
  fonts-crosextra-carlito fonts-crosextra-caladea fonts-freefont-ttf
  fonts-roboto fonts-open-sans fonts-lato fonts-linuxlibertine fonts-inconsolata
  fonts-hack fonts-firacode fonts-cantarell fonts-droid-fallback fonts-ebgaramond
  fonts-junicode fonts-gfs-didot
  wamerican wbritish wfrench wngerman wspanish
  manpages manpages-fr manpages-de manpages-es
  fonts-noto-cjk fonts-noto-cjk-extra fonts-wqy-microhei fonts-wqy-zenhei
  fonts-arphic-ukai fonts-arphic-uming fonts-arphic-gbsn00lp fonts-arphic-gkai00mp
  manpages-zh python3-jieba gettext
)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--training" ]]; then want+=("${training_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ONNX Runtime from its NuGet package, laid out as the release archive:
#   $ORT_DIR/include/*.h, $ORT_DIR/lib/libonnxruntime.so.1 and the .so link.
if [[ ! -f "$ORT_DIR/lib/libonnxruntime.so.1" || ! -f "$ORT_DIR/include/onnxruntime_cxx_api.h" ]]; then
  if ! command -v dotnet > /dev/null; then
    echo "ONNX Runtime is not in $ORT_DIR and the .NET SDK (dotnet) that restores it is not" >&2
    echo "installed: install the .NET SDK, or set ORT_DIR to an unpacked ONNX Runtime" >&2
    echo "$ORT_VERSION release (onnxruntime-linux-x64-$ORT_VERSION)." >&2
    exit 1
  fi
  sdk_major=$(dotnet --version | cut -d. -f1)  # any SDK from 8 on restores the package
  work="$here/third_party/.nuget"
  mkdir -p "$work/proj"
  cat > "$work/proj/restore.csproj" <<CSPROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net$sdk_major.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.ML.OnnxRuntime" Version="$ORT_VERSION" /></ItemGroup>
</Project>
CSPROJ
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet restore "$work/proj/restore.csproj" --packages "$work/packages" >/dev/null
  pkg="$work/packages/microsoft.ml.onnxruntime/$ORT_VERSION"
  rm -rf "$ORT_DIR" && mkdir -p "$ORT_DIR/include" "$ORT_DIR/lib"
  cp "$pkg"/build/native/include/*.h "$ORT_DIR/include/"
  cp "$pkg/LICENSE" "$pkg/ThirdPartyNotices.txt" "$ORT_DIR/"  # shipped with the wheel and jar
  cp "$pkg/runtimes/linux-x64/native/libonnxruntime.so" "$ORT_DIR/lib/libonnxruntime.so.1"
  ln -sf libonnxruntime.so.1 "$ORT_DIR/lib/libonnxruntime.so"
  echo "$ORT_VERSION" > "$ORT_DIR/VERSION"
  rm -rf "$work"
fi
echo "dependencies ready; ONNX Runtime $ORT_VERSION in $ORT_DIR"
