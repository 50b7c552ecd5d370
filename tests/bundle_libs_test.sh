#!/usr/bin/env bash
# The wheel's bundling step on the build tree's Python package, as setup.py
# lays it out (ardux_ocr/ with lib/ holding the library and ONNX Runtime):
# scripts/bundle_libs.py copies in every library they load beyond the C
# library and the GCC runtime, with the licence list; the package then reads
# the sample with the build tree, the source tree and Debian's copies of those
# libraries hidden (scripts/read-hidden.sh). The whole wheel, built and
# installed into a fresh virtual environment: scripts/check-wheel.sh.
#   bundle_libs_test.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build=$1 src=$2 python=$3
if ! unshare -m true 2> /dev/null; then
  echo "skipped: no private mount namespace here (needs root or user namespaces)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg="$work/site/ardux_ocr"
mkdir -p "$pkg/lib"
cp "$build"/python/ardux_ocr/*.py "$build"/python/ardux_ocr/_native*.so "$pkg/"
cp -L "$build/libardux_ocrsystem.so.0" "$pkg/lib/"
ort=$(ldd "$build/libardux_ocrsystem.so.0" | awk '$1 == "libonnxruntime.so.1" {print $3}')
cp -L "$ort" "$pkg/lib/libonnxruntime.so.1"
patchelf --set-rpath '$ORIGIN/lib' "$pkg"/_native*.so
patchelf --set-rpath '$ORIGIN' "$pkg/lib/libardux_ocrsystem.so.0"
"$python" "$src/scripts/bundle_libs.py" "$pkg" --onnxruntime-version test > "$work/bundle.log"

# The list names every bundled file with its package, version and licence.
list="$pkg/THIRD_PARTY_LICENSES"
for lib in libopencv_core libopencv_imgproc libpolyclipping libpng16 libjpeg libwebp; do
  row=$(grep -E "^lib/$lib-[0-9a-f]{8}\.so" "$list") || { echo "$lib not bundled"; cat "$list"; exit 1; }
  [[ -f $pkg/${row%% *} ]] || { echo "listed but missing: $row"; exit 1; }
  [[ $(awk '{print NF}' <<< "$row") -ge 5 ]] || { echo "incomplete row: $row"; exit 1; }
done
if grep -E "^lib/lib(stdc\+\+|gcc_s|gfortran|quadmath|c|m)[-.]" "$list"; then
  echo "the C library or the GCC runtime was bundled"; exit 1
fi
for f in "$pkg"/lib/*; do  # every file but our own library is listed
  name=lib/$(basename "$f")
  [[ $name == lib/libardux_ocrsystem.so.0 ]] || grep -q "^$name " "$list" ||
    { echo "$name is not in the list"; cat "$list"; exit 1; }
done

cp -r "$src/models" "$work/models"
cp "$src/samples/hello.png" "$work/"
cd "$work"
PYTHONPATH="$work/site" bash "$src/scripts/read-hidden.sh" "$python" "$pkg" "$work/hello.png" \
  "$work/models" "$build" "$src"
echo "bundled package: passed"
