#!/usr/bin/env bash
# Reads an image through an ardux_ocr package that bundles its libraries
# (scripts/bundle_libs.py), with Debian's copies of those libraries and the
# given folders hidden: in a private mount namespace, /dev/null is bound over
# each library file and an empty tmpfs over each folder. Libraries that Python
# and numpy load themselves (zlib, BLAS) stay, as they would on any system.
# Then checks that every OpenCV, Clipper, PNG, JPEG, WebP, TBB, ONNX Runtime and
# Ardux library mapped into the process comes from the package.
#
#   read-hidden.sh PYTHON PACKAGE_DIR IMAGE MODELS_OR_- [HIDDEN_DIR...]
#
# PYTHON must import the package (a venv, or PYTHONPATH in the environment);
# MODELS "-" means the package's own. Needs root or unprivileged user
# namespaces. Used by scripts/check-wheel.sh and the test Packaging.BundledLibraries.
set -euo pipefail
python=$1 pkg=$2 image=$3 models=$4
shift 4
[[ -f $pkg/THIRD_PARTY_LICENSES ]] || { echo "$pkg has no THIRD_PARTY_LICENSES"; exit 1; }

keep=$("$python" -c '
import numpy, os
print("\n".join(sorted({os.path.realpath(l.split()[-1]) for l in open("/proc/self/maps")
                        if ".so" in l.split()[-1]})))')
hide_files=()
while read -r bundled was _; do
  [[ $bundled == lib/* ]] || continue
  for f in /usr/lib/x86_64-linux-gnu/"$was" /lib/x86_64-linux-gnu/"$was"; do
    [[ -e $f ]] || continue
    real=$(readlink -f "$f")
    grep -qxF "$real" <<< "$keep" || hide_files+=("$real")
  done
done < "$pkg/THIRD_PARTY_LICENSES"
mapfile -t hide_files < <(printf '%s\n' "${hide_files[@]}" | sort -u)
[[ ${#hide_files[@]} -gt 0 ]] || { echo "nothing to hide: no bundled library found"; exit 1; }
echo "hiding ${#hide_files[@]} Debian libraries and $*" >&2

script=$(mktemp /tmp/ardux-read.XXXXXX.py)
trap 'rm -f "$script"' EXIT
cat > "$script" <<'PY'
import os, sys
import ardux_ocr
pkg, image, models = sys.argv[1:4]
assert os.path.realpath(os.path.dirname(ardux_ocr.__file__)) == os.path.realpath(pkg), \
    ardux_ocr.__file__
engine = ardux_ocr.Engine(None if models == "-" else models, threads=1)
page = engine.read(image)
print(page.text)
assert "The quick brown fox jumps over the lazy dog." in page.text.split("\n"), page.text
maps = {line.split()[-1] for line in open("/proc/self/maps") if ".so" in line.split()[-1]}
inside = os.path.realpath(pkg) + os.sep
for path in sorted(maps):
    name = os.path.basename(path)
    if any(k in name for k in ("opencv", "polyclipping", "png", "jpeg", "webp", "tbb",
                               "onnxruntime", "ardux")):
        assert os.path.realpath(path).startswith(inside), "loaded from outside the package: " + path
print("libraries from the package:", sum(os.path.realpath(p).startswith(inside) for p in maps))
PY

unshare -m --propagation private bash -c '
  set -e
  python=$1 script=$2 pkg=$3 image=$4 models=$5; shift 5
  while [[ $1 != -- ]]; do mount --bind /dev/null "$1"; shift; done; shift
  # A folder inside one already hidden is gone with it (and no longer there to mount on).
  hidden=()
  for d in "$@"; do
    inside=0
    for h in "${hidden[@]}"; do [[ $d == "$h" || $d == "$h"/* ]] && inside=1; done
    if ((inside == 0)); then mount -t tmpfs -o ro,size=4k none "$d"; hidden+=("$d"); fi
  done
  "$python" "$script" "$pkg" "$image" "$models"
' read-hidden "$python" "$script" "$pkg" "$image" "$models" "${hide_files[@]}" -- "$@"
