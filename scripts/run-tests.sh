#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing,
# builds the library, the tests and the fixtures, and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

"$here/scripts/install-deps.sh" --training
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DONNXRUNTIME_ROOT="${ORT_DIR:-$here/third_party/onnxruntime}"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
# AddressSanitizer + UBSan build of the tests, and a short run of each fuzzer
# (a second full build: about 20 minutes more here). Not yet part of every run.
if [[ "${ARDUX_SANITIZE:-0}" == 1 ]]; then "$here/scripts/sanitize.sh"; fi
