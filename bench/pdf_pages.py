#!/usr/bin/env python3
"""A many-page PDF against the same pages as image files: time and peak memory
of the tool on each.

    /usr/bin/python3 bench/pdf_pages.py TOOL WORKDIR [--pages 30] [--threads 2 4]

Draws PAGES letter pages at 150 dpi (1275x1650) of Hershey text with OpenCV
(words from a fixed list, a fixed seed), saves them as grey JPEG files in
WORKDIR/pages/ and wraps the same JPEGs, unchanged, into WORKDIR/pages.pdf
with img2pdf. Then runs the tool on those files and on the PDF with each
--threads value under /usr/bin/time and prints wall-clock seconds, processor
seconds (user + system, pdftoppm's included) and peak resident memory, and
the PDF's times over the folder's. On a shared machine the processor time is
the steadier of the two.
"""
import argparse
import os
import random
import re
import subprocess

import cv2
import img2pdf
import numpy as np

WORDS = ("the of and to in is that for it as was with be by on not he this are or his from "
         "at which but have an they you were her she there been one all we their has would when "
         "page number letter paper reading office account market river station garden window "
         "morning evening history science report figure table value system process").split()


def draw_page(rng):
    page = np.full((1650, 1275), 255, np.uint8)
    y = 120
    while y < 1550:
        line, x = [], 0
        while True:
            w = rng.choice(WORDS)
            if x + len(w) > 60:
                break
            line.append(w)
            x += len(w) + 1
        cv2.putText(page, " ".join(line), (100, y), cv2.FONT_HERSHEY_SIMPLEX, 0.9, 0, 2,
                    cv2.LINE_AA)
        y += 48
    return page


def timed(cmd):
    """(wall seconds, processor seconds, peak KB) of cmd and the programs it waits for."""
    r = subprocess.run(["/usr/bin/time", "-f", "%e s %U u %S k %M KB", *cmd],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    secs, user, system, kb = re.findall(r"([\d.]+) s ([\d.]+) u ([\d.]+) k (\d+) KB",
                                        r.stderr)[-1]
    return float(secs), float(user) + float(system), int(kb)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("tool")
    ap.add_argument("workdir")
    ap.add_argument("--pages", type=int, default=30)
    ap.add_argument("--threads", type=int, nargs="+", default=[2, 4])
    ap.add_argument("--models", default=None)
    a = ap.parse_args()
    folder = os.path.join(a.workdir, "pages")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(36)
    files = []
    for i in range(a.pages):
        path = os.path.join(folder, f"page-{i + 1:03d}.jpg")
        if not os.path.exists(path):
            ok, jpeg = cv2.imencode(".jpg", draw_page(rng), [cv2.IMWRITE_JPEG_QUALITY, 85])
            assert ok
            # JFIF density 150 dpi (bytes 13..17 of OpenCV's APP0 segment).
            data = bytearray(jpeg.tobytes())
            assert data[6:11] == b"JFIF\0"
            data[13:18] = bytes([1, 0, 150, 0, 150])
            open(path, "wb").write(bytes(data))
        files.append(path)
    pdf = os.path.join(a.workdir, "pages.pdf")
    with open(pdf, "wb") as f:
        f.write(img2pdf.convert(files))
    models = ["--models", a.models] if a.models else []
    print(f"{a.pages} pages of 1275x1650 grey JPEG at 150 dpi; {a.tool}")
    for threads in a.threads:
        base = [a.tool, *models, "--threads", str(threads)]
        # The files by name, not the folder: it may hold more pages from an earlier run.
        folder_s, folder_cpu, folder_kb = timed([*base, *files])
        pdf_s, pdf_cpu, pdf_kb = timed([*base, pdf])
        print(f"--threads {threads}: folder {folder_s:.2f} s (CPU {folder_cpu:.2f} s) "
              f"{folder_kb // 1024} MB, PDF {pdf_s:.2f} s (CPU {pdf_cpu:.2f} s) "
              f"{pdf_kb // 1024} MB, PDF/folder {pdf_s / folder_s:.2f}x "
              f"(CPU {pdf_cpu / folder_cpu:.2f}x)")


if __name__ == "__main__":
    main()
