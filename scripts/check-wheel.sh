#!/usr/bin/env bash
# Builds the Python wheel and proves it stands alone: installed into a fresh
# virtual environment (no system site-packages), it reads samples/hello.png
# from another folder while the source tree (with the build folder pip uses),
# ONNX Runtime's folder and Debian's copies of the libraries the wheel bundles
# are hidden (scripts/read-hidden.sh; needs root or unprivileged user
# namespaces). Offline: Debian's pip, setuptools and wheel.
#
#   scripts/check-wheel.sh [WHEEL_DIR]      (default: a temporary folder)
#
# PyPI is not reached: numpy, the one requirement, comes from a folder holding
# a copy of Debian's numpy alone, which a .pth file in the environment names.
# Environment: ONNXRUNTIME_ROOT as for setup.py; CMAKE_BUILD_PARALLEL_LEVEL
# (default 4) for the build. See docs/packaging.md.
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python=/usr/bin/python3
work=$(mktemp -d /tmp/ardux-wheel.XXXXXX)
trap 'rm -rf "$work"' EXIT
wheels=${1:-$work/wheels}
mkdir -p "$wheels"
export ONNXRUNTIME_ROOT="${ONNXRUNTIME_ROOT:-$src/third_party/onnxruntime}"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}"

echo "== building the wheel" >&2
start=$(date +%s)
(cd "$src" && PIP_NO_INDEX=1 "$python" -m pip wheel --no-build-isolation --no-deps \
   -w "$wheels" . > "$work/wheel.log" 2>&1) || { tail -40 "$work/wheel.log"; exit 1; }
wheel=$(ls -t "$wheels"/ardux_ocr-*.whl | head -1)
echo "built $wheel ($(du -h "$wheel" | cut -f1), $(($(date +%s) - start)) s)" >&2
names=$(unzip -Z1 "$wheel")
for f in ardux_ocr/THIRD_PARTY_LICENSES ardux_ocr/lib/libardux_ocrsystem.so.0 \
         ardux_ocr/lib/libonnxruntime.so.1 ardux_ocr/share/ardux-ocr/models/keys.txt; do
  grep -qxF "$f" <<< "$names" || { echo "the wheel has no $f"; exit 1; }
done

echo "== a fresh virtual environment" >&2
"$python" -m venv "$work/venv"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
"$work/venv/bin/python" -c 'import numpy' 2> /dev/null && { echo "the venv sees numpy already"; exit 1; }
# numpy alone, copied from Debian (PyPI is out of reach here).
mkdir -p "$work/numpy-only"
numpy_dir=$("$python" -c 'import numpy, os; print(os.path.dirname(numpy.__file__))')
cp -r "$numpy_dir" "$(dirname "$numpy_dir")"/numpy-*-info "$work/numpy-only/"
echo "$work/numpy-only" > "$site/debian-numpy.pth"
PIP_NO_INDEX=1 "$work/venv/bin/python" -m pip install -q "$wheel"
"$work/venv/bin/python" -c 'import cv2' 2> /dev/null && { echo "the venv sees OpenCV"; exit 1; }
pkg="$site/ardux_ocr"

cp "$src/samples/hello.png" "$work/"

echo "== reading the sample with the build trees and Debian's copies hidden" >&2
cd "$work"
env -i PATH=/usr/bin:/bin HOME="$work" LC_ALL=C.UTF-8 bash "$src/scripts/read-hidden.sh" \
  "$work/venv/bin/python" "$pkg" "$work/hello.png" - "$src" "$(readlink -f "$ONNXRUNTIME_ROOT")"
echo "wheel check: passed"
