#!/usr/bin/env bash
# The jar loads the native library it carries when nothing else names one: no
# ardux.ocr.library, an empty java.library.path, a fresh cache folder; a
# damaged extracted file is written again, two virtual machines extracting at
# once both read, and a library on java.library.path is loaded as before
# (nothing is extracted).
#   jar_loads_native.sh JAVA JAR LIBRARY_DIR MODELS IMAGE
set -euo pipefail
java=$1 jar=$2 libdir=$3 models=$4 image=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The jar alone, away from the build tree.
cp "$jar" "$work/ardux-ocr.jar"
expect="The quick brown fox jumps over the lazy dog."

read_with() {  # CACHE_HOME OUT [JAVA OPTIONS...]
  local cache=$1 out=$2
  shift 2
  XDG_CACHE_HOME=$cache "$java" "$@" -cp "$work/ardux-ocr.jar" com.ardux.ocr.Example \
    "$models" "$image" > "$out" 2> "$out.err" || { echo "java failed:"; cat "$out.err"; exit 1; }
  grep -qxF "$expect" "$out" || { echo "unexpected text:"; cat "$out" "$out.err"; exit 1; }
}

# 1. First use: extracted into CACHE/ardux-ocr/VERSION-HASH, owner only.
read_with "$work/cache" "$work/first.out" -Djava.library.path=
dirs=("$work"/cache/ardux-ocr/*/)
[[ ${#dirs[@]} == 1 ]] || { echo "expected one cache folder: ${dirs[*]}"; exit 1; }
dir=${dirs[0]%/}
[[ $(basename "$dir") =~ ^[0-9.]+-[0-9a-f]{16}$ ]] || { echo "cache folder name: $dir"; exit 1; }
for d in "$work/cache/ardux-ocr" "$dir"; do
  [[ $(stat -c %a "$d") == 700 ]] || { echo "$d has mode $(stat -c %a "$d")"; exit 1; }
done
for f in libonnxruntime.so.1 libardux_ocrsystem.so; do
  [[ -f $dir/$f ]] || { echo "$f not extracted"; ls -la "$dir"; exit 1; }
done
[[ -z $(find "$dir" -name '*.tmp') ]] || { echo "temporary files left"; ls -la "$dir"; exit 1; }
# The extracted library finds ONNX Runtime beside itself, not in the build tree.
readelf -d "$dir/libardux_ocrsystem.so" | grep -q 'R[UN]*PATH.*\[\$ORIGIN\]' ||
  { readelf -d "$dir/libardux_ocrsystem.so" | grep PATH; exit 1; }

# 2. A damaged copy (same size, other bytes) is written again before loading.
size=$(stat -c %s "$dir/libardux_ocrsystem.so")
printf 'XXXXXXXX' | dd of="$dir/libardux_ocrsystem.so" bs=1 seek=4096 conv=notrunc status=none
cmp -s <(unzip -p "$work/ardux-ocr.jar" com/ardux/ocr/native/*/libardux_ocrsystem.so) \
  "$dir/libardux_ocrsystem.so" && { echo "the damage did not take"; exit 1; }
read_with "$work/cache" "$work/again.out" -Djava.library.path=
cmp -s <(unzip -p "$work/ardux-ocr.jar" com/ardux/ocr/native/*/libardux_ocrsystem.so) \
  "$dir/libardux_ocrsystem.so" || { echo "the damaged copy was not replaced"; exit 1; }
[[ $(stat -c %s "$dir/libardux_ocrsystem.so") == "$size" ]]

# 3. A cache folder another process opened to others is closed again.
chmod 777 "$dir"
read_with "$work/cache" "$work/opened.out" -Djava.library.path=
[[ $(stat -c %a "$dir") == 700 ]] || { echo "$dir left with mode $(stat -c %a "$dir")"; exit 1; }

# 4. Two virtual machines extracting into one fresh cache at once.
read_with "$work/race" "$work/race1.out" -Djava.library.path= &
first=$!
read_with "$work/race" "$work/race2.out" -Djava.library.path=
wait "$first"

# 5. A library on java.library.path is loaded from there: nothing is extracted.
read_with "$work/unused" "$work/path.out" "-Djava.library.path=$libdir"
[[ ! -e $work/unused/ardux-ocr ]] || { echo "extracted although java.library.path had it"; exit 1; }
echo "jar loads its own native library: passed"
