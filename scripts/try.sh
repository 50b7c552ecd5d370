#!/usr/bin/env bash
# First run on a fresh Debian 12 machine: installs what the library needs,
# builds it with the command-line tool, the Java jar and the Python package,
# and reads the shipped sample page.
#   bash scripts/try.sh [IMAGE...]     (default: samples/hello.png)
#   ORT_DIR=DIR bash scripts/try.sh    use an unpacked ONNX Runtime release
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build-release}"

"$here/scripts/install-deps.sh" > /dev/null
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DARDUX_BUILD_TESTS=OFF \
  -DONNXRUNTIME_ROOT="${ORT_DIR:-$here/third_party/onnxruntime}" > /dev/null
cmake --build "$build" -j"$(nproc)" --target ardux-ocr ardux_ocr_jar_natives ardux_ocr_native > /dev/null
echo "built: $build/tools/ardux-ocr (the tool), $build/ardux-ocr.jar, $build/python (the Python package)" >&2
if (($# == 0)); then set -- "$here/samples/hello.png"; fi
"$build/tools/ardux-ocr" --models "$here/models" "$@"
