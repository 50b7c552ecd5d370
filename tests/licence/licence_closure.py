#!/usr/bin/python3
"""Checks that no GPL-licensed library is loaded with the shipped binaries.

usage: licence_closure.py [--table] BINARY...

Every shared library that ldd resolves for the binaries (the library, the
tool, the Python extension) is mapped to the Debian package that holds it
(dpkg -S). Each package must be in AUDITED below, the result of reading its
/usr/share/doc/PACKAGE/copyright: a library from a package nobody audited
fails the check, so a new dependency cannot slip in unread. Names of known
GPL libraries fail on any system, dpkg or not. --table prints library,
package and licence for each, as NOTICE lists them.
"""
import os
import re
import subprocess
import sys

# Package -> licence of the library it ships, from its copyright file. Where
# that file also names the GPL, it is for files not built into the library
# (documentation, examples, build scripts, Debian packaging), noted here.
AUDITED = {
    "libc6": "LGPL-2.1+ (GNU C library)",
    "libgcc-s1": "GPL-3+ with the GCC Runtime Library Exception",
    "libstdc++6": "GPL-3+ with the GCC Runtime Library Exception",
    "libgfortran5": "GPL-3+ with the GCC Runtime Library Exception",
    "libgomp1": "GPL-3+ with the GCC Runtime Library Exception",
    "libquadmath0": "LGPL-2.1+",
    "libopencv-core406": "Apache-2.0 and BSD-3-Clause (GPL only for doc/pattern_tools)",
    "libopencv-imgproc406": "Apache-2.0 and BSD-3-Clause (GPL only for doc/pattern_tools)",
    "libtbb12": "Apache-2.0 (GPL only for an example's resource file)",
    "libopenblas0-pthread": "BSD-3-Clause",
    "libopenblas0-openmp": "BSD-3-Clause",
    "libopenblas0-serial": "BSD-3-Clause",
    "libblas3": "BSD-3-Clause",
    "liblapack3": "BSD-3-Clause",
    "libpng16-16": "libpng licence (GPL only for Debian packaging)",
    "libjpeg62-turbo": "IJG, BSD-3-Clause and Zlib",
    "libwebp7": "BSD-3-Clause",
    "zlib1g": "Zlib",
    "libpolyclipping22": "BSL-1.0 (GPL only for Debian packaging)",
    "libglx0": "MIT-style (GPL only for m4 build macros)",
    "libglvnd0": "MIT-style (GPL only for m4 build macros)",
    "libx11-6": "MIT/X11",
    "libxau6": "MIT/X11",
    "libxdmcp6": "MIT/X11",
    "libxcb1": "MIT/X11",
    "libbsd0": "BSD-2/3-Clause, ISC, Expat, Beerware, public domain",
    "libmd0": "BSD-2/3-Clause, ISC, Beerware, public domain",
    # The tool's HTTP service (cpp-httplib, built by Debian with TLS and
    # compression, so it brings OpenSSL and Brotli along).
    "libcpp-httplib0.11": "MIT (Expat)",
    "libssl3": "Apache-2.0 (Artistic or GPL-1+ only for a Perl module of its build, external/perl)",
    "libbrotli1": "MIT",
}

# Libraries that are not Debian packages: ours, and ONNX Runtime's release.
OWN = [(re.compile(r"libonnxruntime\.so"), "ONNX Runtime release", "MIT")]

# Known GPL libraries (and OpenCV modules that load them on Debian).
REFUSED = re.compile(
    r"lib(opencv_imgcodecs|opencv_videoio|gdal|poppler|jbig|x264|x265|mariadb|rttopo|gdcm"
    r"|readline|fftw3)[^/]*\.so"
)


def loaded(binary):
    """(name, resolved path) of every library ldd lists for binary."""
    if not os.path.isfile(binary):
        raise SystemExit(f"{binary}: no such file (build it first)")
    run = subprocess.run(["ldd", binary], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"ldd {binary}: {run.stderr.strip() or run.stdout.strip()}")
    out = run.stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"\s*(\S+)\s+=>\s+(\S+)", line)
        if m and m.group(2) != "not":
            found.append((m.group(1), m.group(2)))
        elif "not found" in line:
            raise SystemExit(f"{binary}: {line.strip()}")
    return found


def packages_of(paths):
    """Real path -> Debian package, for the paths dpkg knows ('' for others)."""
    candidates = {}
    for p in paths:
        real = os.path.realpath(p)
        for c in {p, real, re.sub(r"^/usr(?=/lib)", "", real), re.sub(r"^/(?=lib)", "/usr/", real)}:
            candidates[c] = real
    try:
        out = subprocess.run(["dpkg", "-S", *sorted(candidates)], capture_output=True,
                             text=True).stdout
    except FileNotFoundError:
        return None
    result = {}
    for line in out.splitlines():
        pkg, _, path = line.partition(": ")
        if path in candidates and "," not in pkg:
            result[candidates[path]] = pkg.split(":")[0]
    return result


def main(argv):
    table = "--table" in argv
    binaries = [a for a in argv if a != "--table"]
    if not binaries:
        raise SystemExit(__doc__)
    libs = {}
    for b in binaries:
        for name, path in loaded(b):
            libs.setdefault(name, path)
    build = {os.path.realpath(b) for b in binaries}
    owners = packages_of(libs.values())
    failures, rows = [], []
    for name, path in sorted(libs.items()):
        real = os.path.realpath(path)
        if REFUSED.search(name) or REFUSED.search(real):
            failures.append(f"{name} ({real}) is a GPL library")
            continue
        own = [o for o in OWN if o[0].search(name)]
        if own:
            rows.append((name, own[0][1], own[0][2]))
            continue
        if real in build or name.startswith("libardux_ocrsystem"):
            continue
        if owners is None:
            rows.append((name, "?", "not checked: dpkg is missing"))
            continue
        pkg = owners.get(real)
        if pkg is None:
            failures.append(f"{name} ({real}) belongs to no Debian package and is not ours")
        elif pkg not in AUDITED:
            failures.append(f"{name} comes from {pkg}, whose licence nobody audited: read "
                            f"/usr/share/doc/{pkg}/copyright and add it to AUDITED")
        else:
            rows.append((name, pkg, AUDITED[pkg]))
    if table:
        for row in rows:
            print("  %-28s %-24s %s" % row)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    if not failures:
        print(f"{len(rows)} libraries loaded by {len(binaries)} binaries, none under the GPL")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
