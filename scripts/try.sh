#!/usr/bin/env bash
# First run on a fresh Debian 12 machine: installs what the library needs,
# builds it with the command-line tool, and reads the shipped sample page.
#   bash scripts/try.sh [IMAGE...]     (default: samples/hello.png)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build-release}"

"$here/scripts/install-deps.sh" > /dev/null
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DARDUX_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target ardux-ocr > /dev/null
if (($# == 0)); then set -- "$here/samples/hello.png"; fi
"$build/tools/ardux-ocr" --models "$here/models" "$@"
