#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds programs against it:
# through find_package(ArduxOcr) and through pkg-config; then runs the
# installed tool with no model option.
# With PYTHON and PYTHON_DIR (the package's folder under the prefix), also
# imports the installed Python package from elsewhere.
# The installed jar (share/java) reads the sample with nothing but the class path.
#   install_test.sh BUILD_DIR SOURCE_DIR FIXTURE_MODELS [PYTHON PYTHON_DIR]
set -euo pipefail
build=$1 src=$2 fixtures=$3 python=${4:-} python_dir=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" > "$work/install.log"

cmake -S "$src/tests/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" > "$work/configure.log"
cmake --build "$work/cmake" > "$work/build.log"
out=$("$work/cmake/consumer" "$fixtures" "$work/")
[[ "$out" == $'xxx\n|xxx' ]] || { echo "find_package consumer printed: $out"; exit 1; }

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
g++ -std=c++17 "$src/tests/consumer/consumer.cpp" -o "$work/pc-consumer" \
  $(pkg-config --cflags --libs ardux-ocr)
out=$("$work/pc-consumer" "$fixtures" "$work/")
[[ "$out" == $'xxx\n|xxx' ]] || { echo "pkg-config consumer printed: $out"; exit 1; }

# The installed tool runs from anywhere, finds ONNX Runtime beside the library
# and its models under share/ without being told.
cd "$work"
"$prefix/bin/ardux-ocr" --version
models="$prefix/share/ardux-ocr/models"
if [[ -f $models/det/det_model && -f $models/det/cls_model && -f $models/rec/rec_model &&
      -f $models/keys.txt ]]; then
  "$prefix/bin/ardux-ocr" "$src/samples/hello.png" > "$work/tool.out" 2> "$work/tool.err" || {
    cat "$work/tool.err"; exit 1; }
  echo "installed tool read: $(cat "$work/tool.out")"
else
  # Until every trained model is in the tree, check that the tool looks for
  # them in the installed place.
  if "$prefix/bin/ardux-ocr" "$src/samples/hello.png" 2> "$work/tool.err"; then exit 1; fi
  grep -q "cannot load the models from $models" "$work/tool.err" || { cat "$work/tool.err"; exit 1; }
fi
if [[ -n $python ]]; then
  # The installed package finds the library beside it through its RPATH and
  # the installed models through the library.
  PYTHONPATH="$prefix/$python_dir" "$python" -c '
import sys, ardux_ocr
assert ardux_ocr.__file__.startswith(sys.argv[1]), ardux_ocr.__file__
assert ardux_ocr.default_models() == sys.argv[1] + "/share/ardux-ocr/models", ardux_ocr.default_models()
page = ardux_ocr.Engine(threads=1).read(sys.argv[2])
assert "The quick brown fox jumps over the lazy dog." in page.text.split("\n"), page.text
print("installed Python package read:", page.text)
' "$prefix" "$src/samples/hello.png"
fi
jar="$prefix/share/java/ardux-ocr.jar"
if [[ -f $jar ]] && unzip -l "$jar" 'com/ardux/ocr/native/*' > /dev/null 2>&1; then
  # Java users put the installed jar on the class path and nothing else: it
  # loads the library it carries.
  XDG_CACHE_HOME="$work/cache" java -cp "$jar" com.ardux.ocr.Example "$src/models" \
    "$src/samples/hello.png" > "$work/java.out" 2> "$work/java.err" || { cat "$work/java.err"; exit 1; }
  grep -qxF "The quick brown fox jumps over the lazy dog." "$work/java.out" ||
    { cat "$work/java.out" "$work/java.err"; exit 1; }
  echo "installed jar read: $(cat "$work/java.out")"
fi
echo "install test: passed"
