#!/usr/bin/env python3
"""The library's folders by concern, and who may include whom.

src/ holds one folder per concern, listed bottom to top in LAYERS. A file may
include headers of its own folder and of the folders below it, never of one
above: the public header include/ardux/X.h belongs to the folder holding
X.cpp, a private header to the folder it sits in. Every folder is named in
docs/architecture.md, and only a few sources may sit directly in src/.

Usage: check_layers.py SOURCE_DIR
"""
import os
import re
import sys

LAYERS = ["core", "image", "model", "layout", "engine", "output", "api"]
# Public headers with no source of the same name, and the folder they belong to.
HEADER_HOMES = {"OcrRequest": "api"}
MAX_LOOSE_SOURCES = 5
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def problems(root):
    src = os.path.join(root, "src")
    found = []
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder not in LAYERS:
            found.append(f"src/{folder}/ is not one of the layers {LAYERS}")
    loose = sorted(f for f in os.listdir(src) if f.endswith(".cpp"))
    if len(loose) > MAX_LOOSE_SOURCES:
        found.append(f"{len(loose)} sources directly in src/ (at most {MAX_LOOSE_SOURCES}): {loose}")

    home = dict(HEADER_HOMES)  # header stem -> folder
    files = []  # (path relative to root, folder it belongs to)
    for folder in folders:
        for name in sorted(os.listdir(os.path.join(src, folder))):
            home[stem(name)] = folder
            files.append((f"src/{folder}/{name}", folder))
    public = os.path.join(root, "include", "ardux")
    for name in sorted(os.listdir(public)):
        if stem(name) not in home:
            found.append(f"include/ardux/{name}: no source of its name in src/; "
                         "add it to HEADER_HOMES with its folder")
        else:
            files.append((f"include/ardux/{name}", home[stem(name)]))

    rank = {layer: i for i, layer in enumerate(LAYERS)}
    for path, folder in files:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            target = home.get(stem(included))
            if target is None or folder not in rank or target not in rank:
                continue
            if rank[target] > rank[folder]:
                found.append(f"{path} ({folder}) includes {included} ({target}, a layer above)")

    with open(os.path.join(root, "docs", "architecture.md"), encoding="utf-8") as f:
        doc = f.read()
    for folder in folders:
        if f"src/{folder}/" not in doc:
            found.append(f"src/{folder}/ is not named in docs/architecture.md")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = problems(root)
    for line in found:
        print(line)
    print("layers: " + " < ".join(LAYERS) + (": OK" if not found else f": {len(found)} problem(s)"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
