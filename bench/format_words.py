#!/usr/bin/env python3
"""Words and boxes of each result format against the truth of rendered pages.

    /usr/bin/python3 bench/format_words.py build/tools/ardux-ocr [--out DIR]

Reads two inputs as one document: samples/hello.png (its truth from
samples/make_samples.py) and a two-column page this script renders with
DejaVu Serif and saves as a JPEG stated at 200 dpi. For txt, hOCR, ALTO,
TSV, the PDF's text layer (pdftotext) and our hOCR through OCRmyPDF's
hOCR-to-PDF transform it prints:
  - word F1: bag of whitespace-separated words, case-sensitive, against the
    rendered text (the measure of the project's scoring script; the texts
    are left in DIR, so `score.py DIR/truth.txt DIR/hocr.txt` gives the same);
  - on ink: of the words that match a true word (same text, in order), the
    share whose box overlaps the true word's ink box with IoU >= 0.5.
"""
import argparse
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from collections import Counter

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
LEFT = ["Two columns make this page,", "and each one holds six lines",
        "that the reader should take", "from the top down before", "it turns to the column on",
        "the right hand side of it."]
RIGHT = ["The second column starts", "here with words like 2027,", "EUR 12.80 and Friday,",
         "then goes on for a while", "until it stops on a full", "stop at its very end."]


def ink_boxes(draw, origin, text, font):
    """(word, box) for every word of a line drawn at origin, from the font's metrics."""
    out, x = [], origin[0]
    for i, word in enumerate(text.split(" ")):
        prefix = " ".join(text.split(" ")[:i]) + (" " if i else "")
        start = origin[0] + draw.textlength(prefix, font=font)
        box = draw.textbbox((start, origin[1]), word, font=font)
        out.append((word, tuple(int(round(v)) for v in box)))
    return out


def hello_truth():
    spec = importlib.util.spec_from_file_location("make_samples", os.path.join(ROOT, "samples/make_samples.py"))
    m = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(m)
    draw = ImageDraw.Draw(Image.new("RGB", (1100, 520)))
    words, y = [], 70
    for text, font_path, size in m.LINES:
        if not text:
            y += 30
            continue
        words += ink_boxes(draw, (80, y), text, ImageFont.truetype(font_path, size))
        y += int(size * 1.9)
    return words


def two_columns(path):
    img = Image.new("RGB", (1700, 1100), (255, 255, 255))
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype(SERIF, 30)
    words = []
    for x, lines in ((100, LEFT), (900, RIGHT)):
        for i, text in enumerate(lines):
            draw.text((x, 120 + 36 * i), text, font=font, fill=(20, 20, 20))
            words += ink_boxes(draw, (x, 120 + 36 * i), text, font)
    img.save(path, quality=92, dpi=(200, 200))
    return words


def f1(truth, found):
    t, f = Counter(truth), Counter(found)
    hit = sum((t & f).values())
    p = hit / sum(f.values()) if f else 0.0
    r = hit / sum(t.values()) if t else 0.0
    return 2 * p * r / (p + r) if p + r else 0.0


def on_ink(truth, found):
    """Of the found words that match a true word of the same text (the one
    their boxes overlap most, each true word used once), how many overlap it
    with IoU >= 0.5."""
    def iou(a, b):
        ix = max(0, min(a[2], b[2]) - max(a[0], b[0]))
        iy = max(0, min(a[3], b[3]) - max(a[1], b[1]))
        inter = ix * iy
        union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
        return inter / union if union else 0.0
    used, matched, good = set(), 0, 0
    for word, box in found:
        candidates = [(iou(t[1], box), k) for k, t in enumerate(truth) if t[0] == word and k not in used]
        if not candidates:
            continue
        best, k = max(candidates)
        used.add(k)
        matched += 1
        good += best >= 0.5
    return good, matched


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def pdf_words(pdf, dpi_of_page):
    """[(word, box in pixels)] per page from pdftotext -bbox."""
    pages = []
    for page in re.findall(r"<page .*?</page>", run("pdftotext", "-bbox", pdf, "-").decode(), re.S):
        scale = dpi_of_page[len(pages)] / 72
        pages.append([(w, tuple(round(float(v) * scale) for v in box)) for *box, w in
                      re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>', page)])
    return pages


def hocr_words(data):
    ns = "{http://www.w3.org/1999/xhtml}"
    pages = []
    for page in ET.fromstring(data).iter(ns + "div"):
        if page.get("class") != "ocr_page":
            continue
        pages.append([(w.text, tuple(int(v) for v in re.search(r"bbox (\d+) (\d+) (\d+) (\d+)", w.get("title")).groups()))
                      for w in page.iter(ns + "span") if w.get("class") == "ocrx_word"])
    return pages


def alto_words(data):
    ns = "{http://www.loc.gov/standards/alto/ns-v4#}"
    pages = []
    for page in ET.fromstring(data).iter(ns + "Page"):
        pages.append([(s.get("CONTENT"), (int(s.get("HPOS")), int(s.get("VPOS")),
                                          int(s.get("HPOS")) + int(s.get("WIDTH")),
                                          int(s.get("VPOS")) + int(s.get("HEIGHT"))))
                      for s in page.iter(ns + "String")])
    return pages


def tsv_words(data):
    pages = [[], []]
    for row in data.decode().splitlines()[1:]:
        c = row.split("\t")
        if c[0] == "5":
            x, y, w, h = (int(v) for v in c[6:10])
            pages[int(c[1]) - 1].append((c[11], (x, y, x + w, y + h)))
    return pages


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--models", default=os.path.join(ROOT, "models"))
    ap.add_argument("--out", help="folder for the texts (default: a temporary one)")
    a = ap.parse_args()
    tmp = tempfile.TemporaryDirectory()
    out = a.out or tmp.name
    os.makedirs(out, exist_ok=True)
    inputs = [os.path.join(ROOT, "samples/hello.png"), os.path.join(out, "columns.jpg")]
    truth = [hello_truth(), two_columns(inputs[1])]
    dpi = [300, 200]

    def tool(fmt, *extra):
        return run(a.tool, "--models", a.models, "--format", fmt, *extra, *inputs)

    results = {}
    text = tool("txt").decode()
    results["txt"] = [[(w, None) for w in part.split()] for part in re.split(r"==> .* <==\n", text) if part.strip()]
    results["hocr"] = hocr_words(tool("hocr"))
    results["alto"] = alto_words(tool("alto"))
    results["tsv"] = tsv_words(tool("tsv"))
    pdf = os.path.join(out, "out.pdf")
    tool("pdf", "-o", pdf)
    results["pdf"] = pdf_words(pdf, dpi)
    try:
        from ocrmypdf.hocrtransform import HocrTransform
        pages = []
        for n, image in enumerate(inputs):  # the transform reads one page per hOCR file
            hocr, page_pdf = os.path.join(out, f"page{n + 1}.hocr"), os.path.join(out, f"ocrmypdf{n + 1}.pdf")
            with open(hocr, "wb") as f:
                f.write(run(a.tool, "--models", a.models, "--format", "hocr", image))
            HocrTransform(hocr_filename=hocr, dpi=dpi[n]).to_pdf(out_filename=page_pdf, invisible_text=True)
            pages += pdf_words(page_pdf, [dpi[n]])
        results["ocrmypdf"] = pages
    except ImportError:
        print("OCRmyPDF is not installed: its row is left out", file=sys.stderr)

    with open(os.path.join(out, "truth.txt"), "w", encoding="utf-8") as f:
        f.write(" ".join(w for page in truth for w, _ in page) + "\n")
    all_truth = [w for page in truth for w, _ in page]
    print(f"{'format':<10} {'F1 p1':>7} {'F1 p2':>7} {'F1 all':>7} {'on ink':>12}")
    for name, pages in results.items():
        with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(" ".join(w for w, _ in page) for page in pages) + "\n")
        scores = [f1([w for w, _ in truth[n]], [w for w, _ in pages[n]]) for n in range(2)]
        total = f1(all_truth, [w for page in pages for w, _ in page])
        ink = "-"
        if name != "txt":
            good = matched = 0
            for n in range(2):
                g, m = on_ink(truth[n], pages[n])
                good, matched = good + g, matched + m
            ink = f"{good}/{matched} {good / matched:.3f}" if matched else "0/0"
        print(f"{name:<10} {scores[0]:7.3f} {scores[1]:7.3f} {total:7.3f} {ink:>12}")


if __name__ == "__main__":
    main()
