#!/usr/bin/env python3
"""Side-by-side with Tesseract on the same pages, in the same run.

    python3 bench/compare_tesseract.py PAGES_DIR --score SCORE_PY [--tool TOOL]
                                       [--models DIR] [--repeat N]

For every PAGE.png with a PAGE.gt.txt beside it in PAGES_DIR, runs
`ardux-ocr PAGE.png` (one process: model load and recognition, as one
request) and `tesseract PAGE.png -` (Debian's tesseract-ocr, run as a black
box), takes the best wall time and the best processor time (user + system,
which a busy machine stretches far less) of N runs of each, scores both texts with the
scoring script SCORE_PY (`SCORE_PY GT.txt OCR.txt` prints word precision,
recall, F1 and the number of words) and prints a table with the ratios. The
tool defaults to build-release/tools/ardux-ocr (what scripts/try.sh builds),
else build/tools/ardux-ocr. Installs tesseract-ocr with apt-get when it is
missing.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def default_tool():
    for build in ("build-release", "build"):
        tool = os.path.join(ROOT, build, "tools", "ardux-ocr")
        if os.path.exists(tool):
            return tool
    return os.path.join(ROOT, "build-release", "tools", "ardux-ocr")


def children_cpu():
    use = resource.getrusage(resource.RUSAGE_CHILDREN)
    return use.ru_utime + use.ru_stime


def best_time(cmd, repeat, out_path):
    """Best wall time and best processor time (user + system) of N runs."""
    best, best_cpu = None, None
    for _ in range(repeat):
        start, cpu = time.perf_counter(), children_cpu()
        with open(out_path, "w") as out:
            subprocess.run(cmd, stdout=out, stderr=subprocess.DEVNULL, check=False)
        elapsed, spent = time.perf_counter() - start, children_cpu() - cpu
        best = elapsed if best is None else min(best, elapsed)
        best_cpu = spent if best_cpu is None else min(best_cpu, spent)
    return best, best_cpu


def score(script, gt, txt):
    res = subprocess.run([sys.executable, script, gt, txt],
                         capture_output=True, text=True, check=True)
    p, r, f, _ = res.stdout.split()
    return float(p), float(r), float(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pages", help="folder of PAGE.png files with PAGE.gt.txt beside them")
    ap.add_argument("--score", required=True, help="word scoring script: SCRIPT GT.txt OCR.txt")
    ap.add_argument("--models", default=os.path.join(ROOT, "models"))
    ap.add_argument("--tool", default=default_tool())
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()

    if shutil.which("tesseract") is None:
        subprocess.run(["apt-get", "install", "-y", "-qq", "tesseract-ocr"], check=True,
                       stdout=subprocess.DEVNULL)
    version = subprocess.run(["tesseract", "--version"], capture_output=True,
                             text=True).stdout.splitlines()[0]
    pages = sorted(p for p in os.listdir(a.pages)
                   if p.endswith(".png") and os.path.exists(os.path.join(a.pages, p[:-4] + ".gt.txt")))
    work = tempfile.mkdtemp(prefix="ardux-vs-tesseract-")
    rows = []
    for page in pages:
        png = os.path.join(a.pages, page)
        gt = png[:-4] + ".gt.txt"
        ours, theirs = os.path.join(work, page + ".ardux.txt"), os.path.join(work, page + ".tess.txt")
        t_ours = best_time([a.tool, "--models", a.models, png], a.repeat, ours)
        t_theirs = best_time(["tesseract", png, "-"], a.repeat, theirs)
        rows.append((page, t_ours, t_theirs, score(a.score, gt, ours), score(a.score, gt, theirs)))

    print(f"ardux-ocr vs {version}, best of {a.repeat} runs, {os.cpu_count()} cores")
    print(f"{'page':34} {'ardux s':>8} {'tess s':>8} {'time ratio':>10} {'ardux CPU':>9} "
          f"{'tess CPU':>9} {'CPU ratio':>9} {'ardux P/R/F1':>20} {'tess P/R/F1':>20}")
    for page, (to, co), (tt, ct), so, st in rows:
        print(f"{page:34} {to:8.2f} {tt:8.2f} {to / tt:10.2f} {co:9.2f} {ct:9.2f} {co / ct:9.2f} "
              f"{so[0]:6.3f}/{so[1]:.3f}/{so[2]:.3f} {st[0]:6.3f}/{st[1]:.3f}/{st[2]:.3f}")
    n = len(rows)
    mo = [sum(r[3][i] for r in rows) / n for i in range(3)]
    mt = [sum(r[4][i] for r in rows) / n for i in range(3)]
    to, tt = sum(r[1][0] for r in rows) / n, sum(r[2][0] for r in rows) / n
    co, ct = sum(r[1][1] for r in rows) / n, sum(r[2][1] for r in rows) / n
    print(f"{'mean':34} {to:8.2f} {tt:8.2f} {to / tt:10.2f} {co:9.2f} {ct:9.2f} {co / ct:9.2f} "
          f"{mo[0]:6.3f}/{mo[1]:.3f}/{mo[2]:.3f} {mt[0]:6.3f}/{mt[1]:.3f}/{mt[2]:.3f}")
    print(f"texts kept in {work}")


if __name__ == "__main__":
    main()
