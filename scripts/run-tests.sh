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
# Then the AddressSanitizer + UBSan build of the library, its tests and the
# tool, the first hostile files through that tool and a 60 s run of each
# fuzzer (scripts/sanitize.sh). ARDUX_SANITIZE=0 leaves it out.
if [[ "${ARDUX_SANITIZE:-1}" != 0 ]]; then
  SANITIZE_BUILD_DIR="${SANITIZE_BUILD_DIR:-$build-sanitize}" ORT_DIR="${ORT_DIR:-}" \
    "$here/scripts/sanitize.sh"
fi
