#!/usr/bin/env python3
"""Pages in, through the tool: renders its own test pages, reads each with
ardux-ocr and prints word F1 (bench/word_f1.py's bag of words), the
share of the true words that come out in the true order, wall time and peak
resident memory (/usr/bin/time).

    /usr/bin/python3 bench/pages_in.py build/tools/ardux-ocr --score bench/word_f1.py \\
        [--out /tmp/pages-in] [--only NAME,...] [--repeat N]

"In order" is the longest common subsequence of the true and the read word
sequences over the number of true words: 1.0 when every word comes out in
the order a person reads the page. The pages (text of our own, rendered with
DejaVu fonts at 150 dpi on a 1275x1650 letter page unless said otherwise):

  onecol     one column of paragraphs under a title
  twocol     two columns whose lines sit at the same heights, under a title
  turned90   onecol turned 90 degrees clockwise, read with --auto-rotate
  turned270  onecol turned 270 degrees, read with --auto-rotate
  turned180  onecol upside down, read without any option
  six        onecol scaled 6x: 7650x9900
  poster     7650x9900 with onecol and twocol at their own size (small text
             on a huge page)
  tiff3      a 3-page TIFF: onecol, twocol, onecol at 200 dpi
  pdf2       a 2-page PDF of onecol and twocol, images embedded as JPEG
  alpha      onecol with its ink in the alpha channel only, on standard input
  upright    onecol and twocol with and without --auto-rotate (its cost)
"""
import argparse
import importlib.util
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

PARAGRAPHS = [
    "Every spring the river rises over the old stone steps and the market moves "
    "up the hill for a few weeks. Traders carry their tables past the church, "
    "set them out again in the square and sell bread, cheese, apples and "
    "honey as if nothing had happened.",
    "The town council has talked about a wall along the water for twenty "
    "years. In 1998 it asked three engineers for plans; the cheapest would "
    "have cost 4.2 million and closed the harbour to larger boats.",
    "Most people here think the river is part of the calendar, like harvest "
    "or the first frost. Children mark the height of the water on a post by "
    "the bridge, and the oldest marks are almost a century old.",
    "Visitors ask why nobody moves the market for good. The answer is simple: "
    "the square is too small for the summer, and the river always goes back "
    "down before the first week of June.",
    "Last year the water reached the baker's door on the ninth of April. He "
    "opened anyway, selling through the upper window, and said it was his "
    "best morning of the season.",
]


def wrap(draw, text, font, width):
    lines, line = [], ""
    for word in text.split():
        trial = (line + " " + word).strip()
        if draw.textlength(trial, font=font) <= width:
            line = trial
        else:
            lines.append(line)
            line = word
    if line:
        lines.append(line)
    return lines


def one_column(paragraphs=PARAGRAPHS, title="Notes from the river town"):
    img = Image.new("RGB", (1275, 1650), "white")
    d = ImageDraw.Draw(img)
    font, bold = ImageFont.truetype(FONT, 22), ImageFont.truetype(BOLD, 34)
    words = title.split()
    d.text((100, 100), title, font=bold, fill=(20, 20, 20))
    y = 190
    for para in paragraphs:
        for line in wrap(d, para, font, 1075):
            d.text((100, y), line, font=font, fill=(20, 20, 20))
            words += line.split()
            y += 36
        y += 24
    return np.array(img)[:, :, ::-1].copy(), words


def two_columns():
    img = Image.new("RGB", (1275, 1650), "white")
    d = ImageDraw.Draw(img)
    font, bold = ImageFont.truetype(FONT, 22), ImageFont.truetype(BOLD, 34)
    title = "The market on the hill"
    d.text((100, 100), title, font=bold, fill=(20, 20, 20))
    words = title.split()
    half = (len(PARAGRAPHS) + 1) // 2
    for x, paras in ((100, PARAGRAPHS[:half]), (690, PARAGRAPHS[half:])):
        y = 190
        for para in paras:
            for line in wrap(d, para, font, 485):
                d.text((x, y), line, font=font, fill=(20, 20, 20))
                words += line.split()
                y += 36
            y += 36  # one empty line: both columns keep the same line heights
    return np.array(img)[:, :, ::-1].copy(), words


def lcs(a, b):
    prev = [0] * (len(b) + 1)
    for x in a:
        cur = [0]
        for j, y in enumerate(b):
            cur.append(prev[j] + 1 if x == y else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1]


def pages(out):
    """Yields (name, tool arguments, stdin file or None, true words)."""
    one, one_words = one_column()
    two, two_words = two_columns()
    f = lambda name: os.path.join(out, name)  # noqa: E731
    cv2.imwrite(f("onecol.png"), one)
    cv2.imwrite(f("twocol.png"), two)
    yield "onecol", [f("onecol.png")], None, one_words
    yield "twocol", [f("twocol.png")], None, two_words
    cv2.imwrite(f("turned90.png"), cv2.rotate(one, cv2.ROTATE_90_CLOCKWISE))
    yield "turned90", ["--auto-rotate", f("turned90.png")], None, one_words
    cv2.imwrite(f("turned270.png"), cv2.rotate(one, cv2.ROTATE_90_COUNTERCLOCKWISE))
    yield "turned270", ["--auto-rotate", f("turned270.png")], None, one_words
    cv2.imwrite(f("turned180.png"), cv2.rotate(one, cv2.ROTATE_180))
    yield "turned180", [f("turned180.png")], None, one_words
    cv2.imwrite(f("six.png"), cv2.resize(one, (7650, 9900), interpolation=cv2.INTER_CUBIC))
    yield "six", [f("six.png")], None, one_words
    poster = np.full((9900, 7650, 3), 255, np.uint8)
    poster[300:300 + 1650, 300:300 + 1275] = one
    poster[5000:5000 + 1650, 4000:4000 + 1275] = two
    cv2.imwrite(f("poster.png"), poster)
    yield "poster", [f("poster.png")], None, one_words + two_words
    big = cv2.resize(one, None, fx=4 / 3, fy=4 / 3, interpolation=cv2.INTER_CUBIC)
    cv2.imwritemulti(f("tiff3.tif"), [one, two, big])
    yield "tiff3", [f("tiff3.tif")], None, one_words + two_words + one_words
    Image.fromarray(one[:, :, ::-1]).save(
        f("pdf2.pdf"), save_all=True, resolution=150,
        append_images=[Image.fromarray(two[:, :, ::-1])])
    yield "pdf2", [f("pdf2.pdf")], None, one_words + two_words
    grey = cv2.cvtColor(one, cv2.COLOR_BGR2GRAY)
    alpha = np.zeros((grey.shape[0], grey.shape[1], 4), np.uint8)
    alpha[:, :, 3] = 255 - grey  # black ink, its coverage only in the alpha channel
    cv2.imwrite(f("alpha.png"), alpha)
    yield "alpha", ["-"], f("alpha.png"), one_words
    for name, words in (("onecol", one_words), ("twocol", two_words)):
        yield "upright " + name, [f(name + ".png")], None, words
        yield "upright " + name + " --auto-rotate", ["--auto-rotate", f(name + ".png")], None, words


def run(tool, args, stdin, repeat):
    best = None
    for _ in range(repeat):
        with tempfile.NamedTemporaryFile("r") as times:
            cmd = ["/usr/bin/time", "-o", times.name, "-f", "%e %U %M", tool, "--threads", "1"]
            with open(stdin, "rb") if stdin else open(os.devnull, "rb") as src:
                p = subprocess.run(cmd + args, stdin=src, capture_output=True)
            wall, user, rss = times.read().split()[-3:]
        got = (p.returncode, p.stdout.decode("utf-8", "replace"), float(wall), float(user),
               int(rss) / 1024)
        if best is None or got[2] < best[2]:
            best = got
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--score", required=True,
                    help="scoring script with score(truth, ocr), e.g. bench/word_f1.py")
    ap.add_argument("--out", default=None)
    ap.add_argument("--only", default="")
    ap.add_argument("--repeat", type=int, default=1)
    a = ap.parse_args()
    spec = importlib.util.spec_from_file_location("score", a.score)
    score = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(score)
    out = a.out or tempfile.mkdtemp(prefix="pages-in-")
    os.makedirs(out, exist_ok=True)
    only = [s for s in a.only.split(",") if s]
    print(f"{'page':32} {'exit':>4} {'F1':>6} {'order':>6} {'wall s':>7} {'user s':>7} "
          f"{'RSS MB':>7} {'pages':>5}")
    for name, args, stdin, words in pages(out):
        if only and name.split()[0] not in only and name not in only:
            continue
        status, text, wall, user, rss = run(a.tool, args, stdin, a.repeat)
        gt, got = os.path.join(out, "gt.txt"), os.path.join(out, "got.txt")
        with open(gt, "w") as g:
            g.write(" ".join(words) + "\n")
        with open(got, "w") as g:
            g.write(text)
        _, _, f1, _ = score.score(gt, got)
        order = lcs(words, text.split()) / len(words)
        print(f"{name:32} {status:4d} {f1:6.3f} {order:6.3f} {wall:7.2f} {user:7.2f} {rss:7.0f} "
              f"{text.count(chr(12)):5d}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
