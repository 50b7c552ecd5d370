#!/usr/bin/env bash
# The sanitizer checks CI runs after the test suite: the library, its unit and
# model tests and the tool built with clang under AddressSanitizer and UBSan;
# the first 80 hostile files (tests/hostile/make_hostile.py) through that tool;
# then each libFuzzer target in fuzz/ for a short run from its seed corpus.
#
#   scripts/sanitize.sh                   build into build-sanitize/ and run all
#   FUZZ_SECONDS=600 scripts/sanitize.sh  longer fuzz runs
#
# A sanitizer report fails the script; a fuzzer's crashing input is left in
# build-sanitize/fuzz-findings/ (add it to fuzz/corpus/<target>/ with the fix).
# Only what these checks run is built: no Java, Python or benchmarks.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SANITIZE_BUILD_DIR:-$here/build-sanitize}"
seconds="${FUZZ_SECONDS:-60}"
jobs="$(nproc)"
python=/usr/bin/python3
started=$SECONDS
# Wall-clock time, and the processor time (user and system) of everything run
# so far: the figure to go by on a machine shared with other work.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*[)] /, ""); print int(($14 + $15) / hz) }' /proc/$$/stat; }
lap() { echo "sanitize.sh: $1 done after $((SECONDS - started)) s ($(cpu) s of processor time)"; }

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DONNXRUNTIME_ROOT="${ORT_DIR:-$here/third_party/onnxruntime}" "${launcher[@]}" \
  -DARDUX_ENABLE_ASAN=ON -DARDUX_BUILD_FUZZERS=ON -DARDUX_BUILD_JNI=OFF \
  -DARDUX_BUILD_PYTHON=OFF -DARDUX_BUILD_BENCHMARKS=OFF -DARDUX_TEST_TRAINING=OFF
cmake --build "$build" -j"$jobs"
lap build

# Any report stops the program with a failure. ONNX Runtime is not built with
# the sanitizers; leaks are still checked in our own code.
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/scripts/ubsan-suppressions.txt"
# The hostile files have a pass of their own below; the README's C example is
# built by the system compiler without the sanitizer runtime, so it runs in the
# normal build only.
ctest --test-dir "$build" --output-on-failure -j"$jobs" -L 'unit|model' -LE slow -E '^Hostile[.]|^Readme[.]CExample'
lap tests

"$python" "$here/tests/hostile/make_hostile.py" "$build/hostile" >/dev/null
"$python" "$here/tests/hostile/run_hostile.py" tool "$build/tools/ardux-ocr" \
  "$build/tests/fixtures/models" \
  "$build/hostile" --first 80 --jobs "$jobs" --sanitizer
lap "hostile files"

findings="$build/fuzz-findings"
mkdir -p "$findings"
# One fuzzer per core at once; each is one process for its whole run.
fuzz() {
  local target=$1 corpus="$build/fuzz-corpus/$1"  # grown copy; the tree's seeds stay as they are
  mkdir -p "$corpus"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$corpus" "$here/fuzz/corpus/$target" 2>"$build/fuzz-$target.log"; then
    echo "fuzz_$target, ${seconds} s: $(grep -E '^stat::(number_of_executed_units|peak_rss_mb)' \
      "$build/fuzz-$target.log" | tr -s ' \n' ' ')"
  else
    echo "fuzz_$target found a fault (input in $findings):"
    tail -n 60 "$build/fuzz-$target.log"
    return 1
  fi
}
failed=0
running=0
for target in config result_json character_list image_decode; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
((failed == 0)) || exit 1
lap fuzzing
echo "sanitizer build and fuzzing: no report"
