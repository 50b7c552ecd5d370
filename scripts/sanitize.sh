#!/usr/bin/env bash
# The sanitizer checks CI runs after the test suite: the library, its unit and
# model tests built with clang under AddressSanitizer and UBSan, then each
# libFuzzer target in fuzz/ for a short run from its seed corpus.
#
#   scripts/sanitize.sh                 build into build-sanitize/ and run all
#   FUZZ_SECONDS=600 scripts/sanitize.sh  longer fuzz runs
#
# A sanitizer report fails the script; a fuzzer's crashing input is left in
# build-sanitize/fuzz-findings/ (add it to fuzz/corpus/<target>/ with the fix).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SANITIZE_BUILD_DIR:-$here/build-sanitize}"
seconds="${FUZZ_SECONDS:-60}"
jobs="$(nproc)"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DARDUX_ENABLE_ASAN=ON -DARDUX_BUILD_FUZZERS=ON -DARDUX_BUILD_JNI=OFF \
  -DARDUX_BUILD_BENCHMARKS=OFF -DARDUX_TEST_TRAINING=OFF
cmake --build "$build" -j"$jobs"

# Any report stops the program with a failure. ONNX Runtime is not built with
# the sanitizers; leaks are still checked in our own code.
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/scripts/ubsan-suppressions.txt"
ctest --test-dir "$build" --output-on-failure -j"$jobs" -L 'unit|model' -LE slow

findings="$build/fuzz-findings"
mkdir -p "$findings"
for target in config result_json character_list image_decode; do
  corpus="$build/fuzz-corpus/$target"  # grown copy; the tree's seeds stay as they are
  mkdir -p "$corpus"
  echo "fuzzing $target for ${seconds}s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$corpus" "$here/fuzz/corpus/$target" 2>"$build/fuzz-$target.log" ||
    { tail -n 60 "$build/fuzz-$target.log"; exit 1; }
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/fuzz-$target.log" || true
done
echo "sanitizer build and fuzzing: no report"
