#!/usr/bin/env bash
# The README's C example, cut out of README.md as it stands, compiled as C11
# with warnings as errors against the built library and run from the
# repository's root on the shipped sample: it must print all five lines.
#   readme_c_example.sh SOURCE_DIR LIBRARY_DIR C_COMPILER
set -euo pipefail
src=$1 libdir=$2 cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk '/^```c$/ {inside = 1; next} inside && /^```$/ {exit} inside {print}' "$src/README.md" \
  > "$work/read.c"
[[ -s "$work/read.c" ]] || { echo "no C example in README.md"; exit 1; }
"$cc" -std=c11 -Wall -Wextra -pedantic -Werror -I"$src/include" "$work/read.c" \
  -L"$libdir" -lardux_ocrsystem -Wl,-rpath,"$libdir" -o "$work/read"
cd "$src"
out=$("$work/read")
echo "$out"
lines=$(printf '%s\n' "$out" | wc -l)
[[ $lines -eq 5 ]] || { echo "expected the sample's 5 lines, got $lines"; exit 1; }
for line in "The quick brown fox jumps over the lazy dog." \
            "Every line is found, read and split into words." \
            "Invoice 2026-12-15: 3 items, total 41.50 EUR"; do
  grep -qxF "$line" <<< "$out" || { echo "missing: $line"; exit 1; }
done
