#!/usr/bin/env python3
"""The tool's result formats on real pages, read back by other programs.

    check_formats.py TOOL MODELS SAMPLES

Reads samples/hello.png and a JPEG copy of it (stated at 150 dpi) as one
two-page document in every format, and checks that each format holds the
words the plain text holds, in the same order, in the structure its
readers expect: hOCR and ALTO parsed as XML against a table of required
elements and attributes, TSV as its 12 columns, the PDF through poppler
(pdfinfo, pdftotext, pdfimages), and our hOCR through OCRmyPDF's
hOCR-to-PDF transform. Word boxes must lie on the page's ink.
"""
import html
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from collections import Counter

from PIL import Image, ImageDraw, ImageFont

TOOL, MODELS, SAMPLES = sys.argv[1:4]
HOCR = "{http://www.w3.org/1999/xhtml}"
ALTO = "{http://www.loc.gov/standards/alto/ns-v4#}"


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs).stdout


def title_props(title):
    return {p.split(" ", 1)[0]: p.split(" ", 1)[1] if " " in p else "" for p in
            (s.strip() for s in title.split(";"))}


def bbox(title):
    return [int(v) for v in title_props(title)["bbox"].split()]


class Formats(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.pages = [os.path.join(SAMPLES, "hello.png"), os.path.join(d, "second.jpg")]
        Image.open(cls.pages[0]).convert("RGB").save(cls.pages[1], quality=90, dpi=(150, 150))
        cls.images = [Image.open(p).convert("L") for p in cls.pages]

        def tool(fmt, *extra):
            return run(TOOL, "--models", MODELS, "--format", fmt, *extra, *cls.pages)

        text = tool("txt").decode()
        cls.words = [[w for w in part.split()] for part in re.split(r"==> .* <==\n", text) if part.strip()]
        assert len(cls.words) == 2 and cls.words[0], text
        cls.hocr = tool("hocr")
        cls.alto = tool("alto")
        cls.tsv = tool("tsv").decode()
        cls.pdf = os.path.join(d, "out.pdf")
        tool("pdf", "-o", cls.pdf)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assert_on_ink(self, page, boxes):
        """At least 95 % of the boxes hold ink across most of their width."""
        image = self.images[page]
        good = 0
        for x0, y0, x1, y1 in boxes:
            crop = image.crop((x0, y0, x1, y1)).point(lambda v: 255 if v < 128 else 0)
            ink = crop.getbbox()
            if ink and (ink[2] - ink[0]) >= 0.6 * (x1 - x0) and (ink[3] - ink[1]) >= 0.3 * (y1 - y0):
                good += 1
        self.assertGreaterEqual(good, 0.95 * len(boxes), f"page {page + 1}: {good}/{len(boxes)}")

    def test_hocr(self):
        root = ET.fromstring(self.hocr)
        caps = root.find(f"{HOCR}head/{HOCR}meta[@name='ocr-capabilities']").get("content").split()
        self.assertEqual(caps, ["ocr_page", "ocr_carea", "ocr_par", "ocr_line", "ocrx_word"])
        pages = root.findall(f"{HOCR}body/{HOCR}div[@class='ocr_page']")
        self.assertEqual(len(pages), 2)
        # (class, tag of the element, class of its parent)
        nesting = [("ocr_carea", "div", "ocr_page"), ("ocr_par", "p", "ocr_carea"),
                   ("ocr_line", "span", "ocr_par"), ("ocrx_word", "span", "ocr_line")]
        for n, page in enumerate(pages):
            props = title_props(page.get("title"))
            self.assertEqual(props["image"], f'"{self.pages[n]}"')
            self.assertEqual(props["ppageno"], str(n))
            self.assertEqual(bbox(page.get("title")), [0, 0, *self.images[n].size])
            parents = {c: p for p in page.iter() for c in p}
            for cls, tag, parent in nesting:
                elements = [e for e in page.iter() if e.get("class") == cls]
                self.assertTrue(elements, cls)
                for e in elements:
                    self.assertEqual(e.tag, HOCR + tag, cls)
                    self.assertEqual(parents[e].get("class"), parent, cls)
                    x0, y0, x1, y1 = bbox(e.get("title"))
                    self.assertTrue(0 <= x0 < x1 <= self.images[n].size[0], e.get("title"))
                    self.assertTrue(0 <= y0 < y1 <= self.images[n].size[1], e.get("title"))
            words = [e for e in page.iter() if e.get("class") == "ocrx_word"]
            self.assertEqual([w.text for w in words], self.words[n])
            for w in words:
                self.assertTrue(0 <= int(title_props(w.get("title"))["x_wconf"]) <= 100)
            self.assert_on_ink(n, [bbox(w.get("title")) for w in words])

    def test_alto(self):
        root = ET.fromstring(self.alto)
        self.assertEqual(root.tag, ALTO + "alto")
        self.assertEqual(root.findtext(f"{ALTO}Description/{ALTO}MeasurementUnit"), "pixel")
        position = ["HPOS", "VPOS", "WIDTH", "HEIGHT"]
        # element: (its parent, the attributes it must have)
        table = {
            "Page": ("Layout", ["ID", "PHYSICAL_IMG_NR", "WIDTH", "HEIGHT"]),
            "PrintSpace": ("Page", position),
            "TextBlock": ("PrintSpace", ["ID"] + position),
            "TextLine": ("TextBlock", ["ID"] + position),
            "String": ("TextLine", position + ["WC", "CONTENT"]),
            "SP": ("TextLine", ["WIDTH", "HPOS", "VPOS"]),
        }
        parents = {c: p for p in root.iter() for c in p}
        for name, (parent, attributes) in table.items():
            elements = list(root.iter(ALTO + name))
            self.assertTrue(elements, name)
            for e in elements:
                self.assertEqual(parents[e].tag, ALTO + parent, name)
                for a in attributes:
                    self.assertIn(a, e.attrib, f"{name} lacks {a}")
        ids = [e.get("ID") for e in root.iter() if e.get("ID")]
        self.assertEqual(len(ids), len(set(ids)), "IDs are unique")
        for line in root.iter(ALTO + "TextLine"):
            kinds = [c.tag[len(ALTO):] for c in line]
            self.assertEqual(kinds, ["SP" if i % 2 else "String" for i in range(len(kinds))])
            self.assertEqual(kinds[-1], "String")
        pages = root.findall(f"{ALTO}Layout/{ALTO}Page")
        self.assertEqual(len(pages), 2)
        for n, page in enumerate(pages):
            self.assertEqual([int(page.get("WIDTH")), int(page.get("HEIGHT"))], list(self.images[n].size))
            strings = list(page.iter(ALTO + "String"))
            self.assertEqual([s.get("CONTENT") for s in strings], self.words[n])
            for s in strings:
                self.assertTrue(0 <= float(s.get("WC")) <= 1)
            self.assert_on_ink(n, [(int(s.get("HPOS")), int(s.get("VPOS")),
                                    int(s.get("HPOS")) + int(s.get("WIDTH")),
                                    int(s.get("VPOS")) + int(s.get("HEIGHT"))) for s in strings])

    def test_tsv(self):
        rows = [r.split("\t") for r in self.tsv.rstrip("\n").split("\n")]
        self.assertEqual(rows[0], "level page_num block_num par_num line_num word_num left top width "
                                  "height conf text".split())
        self.assertTrue(all(len(r) == 12 for r in rows))
        words = [[], []]
        last = None
        for r in rows[1:]:
            level, *ids = [int(v) for v in r[:6]]
            conf = float(r[10])
            if last is not None:
                self.assertLessEqual(level, last + 1, r)  # no level skipped going down
            last = level
            # the numbers of the levels above the row's own are set, the rest 0
            self.assertTrue(all(v > 0 for v in ids[:level]) and all(v == 0 for v in ids[level:]), r)
            if level == 5:
                self.assertTrue(0 <= conf <= 100 and r[11], r)
                words[ids[0] - 1].append(r[11])
            else:
                self.assertEqual((conf, r[11]), (-1, ""), r)
        self.assertEqual(words, self.words)
        boxes = [(int(r[6]), int(r[7]), int(r[6]) + int(r[8]), int(r[7]) + int(r[9]))
                 for r in rows[1:] if r[0] == "5" and r[1] == "1"]
        self.assert_on_ink(0, boxes)

    def test_pdf(self):
        info = run("pdfinfo", self.pdf).decode()
        self.assertIn("Pages:           2", info)
        sizes = [run("pdfinfo", "-f", str(p), "-l", str(p), self.pdf).decode() for p in (1, 2)]
        # 1100 x 520 px: the PNG states no resolution (300 dpi), the JPEG 150 dpi.
        self.assertRegex(sizes[0], r"Page +1 size: +264 x 124.8 pts")
        self.assertRegex(sizes[1], r"Page +2 size: +528 x 249.6 pts")
        images = run("pdfimages", "-list", self.pdf).decode().splitlines()[2:]
        self.assertEqual([line.split()[8] for line in images], ["image", "jpeg"])
        text = run("pdftotext", "-enc", "UTF-8", self.pdf, "-").decode()
        self.assertEqual([p.split() for p in text.split("\f")[:2]], self.words)
        # Each word's text box over its ink, at 300 dpi (page 1).
        boxes = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)"',
                           run("pdftotext", "-bbox", "-l", "1", self.pdf, "-").decode())
        self.assert_on_ink(0, [tuple(round(float(v) * 300 / 72) for v in b) for b in boxes])

    def test_ocrmypdf_reads_our_hocr(self):
        # OCRmyPDF's transform reads one page: that of a one-page document.
        from ocrmypdf.hocrtransform import HocrTransform
        d = self.tmp.name
        hocr, pdf = os.path.join(d, "one.hocr"), os.path.join(d, "ocrmypdf.pdf")
        with open(hocr, "wb") as f:
            f.write(run(TOOL, "--models", MODELS, "--format", "hocr", self.pages[0]))
        HocrTransform(hocr_filename=hocr, dpi=300).to_pdf(out_filename=pdf, invisible_text=True)
        self.assertEqual(run("pdftotext", "-enc", "UTF-8", pdf, "-").decode().split(), self.words[0])


SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def dejavu(path, size):
    """A face of fonts-dejavu-core (a test dependency in scripts/install-deps.sh)."""
    if not os.path.exists(path):
        raise FileNotFoundError(f"{path} is missing: install the Debian package fonts-dejavu-core "
                                "(scripts/install-deps.sh)")
    return ImageFont.truetype(path, size)


COLUMNS = (["Searchable copies of old", "letters help the archive,", "which keeps 1,240 boxes",
            "of papers from 1952 on."],
           ["Each page is scanned at", "300 dpi and read twice;", "the second reading marks",
            "words it doubts in red."])


def render_columns(path):
    """A two-column page at 300 dpi and its words with their ink boxes."""
    img = Image.new("L", (2100, 900), 255)
    draw = ImageDraw.Draw(img)
    font = dejavu(SANS, 42)
    truth = []
    for x, lines in zip((120, 1140), COLUMNS):
        for i, text in enumerate(lines):
            y = 150 + 80 * i
            draw.text((x, y), text, font=font, fill=15)
            for k, w in enumerate(text.split(" ")):
                start = x + draw.textlength(" ".join(text.split(" ")[:k]) + (" " if k else ""), font=font)
                truth.append((w, draw.textbbox((start, y), w, font=font)))
    img.save(path, dpi=(300, 300))
    return img, truth


def turn_box(box, size, turn):
    """Where box (x0, y0, x1, y1) of an image of size lies once the image is turned clockwise."""
    x0, y0, x1, y1 = box
    w, h = size
    return {0: box, 90: (h - y1, x0, h - y0, x1), 180: (w - x1, h - y1, w - x0, h - y0),
            270: (y0, w - x1, y1, w - x0)}[turn]


def f1(truth, found):
    t, f = Counter(truth), Counter(found)
    hit = sum((t & f).values())
    return 2 * hit / (sum(t.values()) + sum(f.values())) if hit else 0.0


def on_true_ink(truth, found):
    """The share of found (word, box) whose box overlaps a true box of the same
    word (each used once, the best first) with IoU >= 0.5."""
    def iou(a, b):
        ix = max(0, min(a[2], b[2]) - max(a[0], b[0]))
        iy = max(0, min(a[3], b[3]) - max(a[1], b[1]))
        union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - ix * iy
        return ix * iy / union if union else 0.0
    used, good = set(), 0
    for word, box in found:
        best = max(((iou(t, box), k) for k, (w, t) in enumerate(truth) if w == word and k not in used),
                   default=None)
        if best:
            used.add(best[1])
            good += best[0] >= 0.5
    return good / len(found) if found else 0.0


def pdf_words(pdf, dpi=300):
    """[[(word, box in pixels)] per page] from pdftotext -bbox."""
    pages = re.findall(r"<page .*?</page>", run("pdftotext", "-bbox", pdf, "-").decode(), re.S)
    return [[(html.unescape(w), tuple(round(float(v) * dpi / 72) for v in box)) for *box, w in re.findall(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>', page)]
        for page in pages]


class HeldOutLikePage(unittest.TestCase):
    """Words and boxes of every format against the truth of a page rendered
    here, as the page the user gave: upright, turned in its file, and as the
    pages of a scanned PDF."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.page = os.path.join(cls.dir, "columns.png")
        cls.image, cls.truth = render_columns(cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def tool(self, fmt, *args):
        return run(TOOL, "--models", MODELS, "--format", fmt, *args)

    def assert_read(self, words, truth, what):
        score = f1([w for w, _ in truth], [w for w, _ in words])
        self.assertGreaterEqual(score, 0.97, f"{what}: F1 {score:.3f}: {[w for w, _ in words]}")
        share = on_true_ink(truth, words)
        self.assertGreaterEqual(share, 0.95, f"{what}: {share:.3f} of the boxes on their ink")

    def test_every_format(self):
        hocr = ET.fromstring(self.tool("hocr", self.page))
        alto = ET.fromstring(self.tool("alto", self.page))
        tsv = [r.split("\t") for r in self.tool("tsv", self.page).decode().splitlines()[1:]]
        pdf = os.path.join(self.dir, "columns.pdf")
        self.tool("pdf", "-o", pdf, self.page)
        found = {
            "hocr": [(w.text, tuple(bbox(w.get("title")))) for w in hocr.iter(HOCR + "span")
                     if w.get("class") == "ocrx_word"],
            "alto": [(s.get("CONTENT"), (int(s.get("HPOS")), int(s.get("VPOS")),
                                         int(s.get("HPOS")) + int(s.get("WIDTH")),
                                         int(s.get("VPOS")) + int(s.get("HEIGHT"))))
                     for s in alto.iter(ALTO + "String")],
            "tsv": [(r[11], (int(r[6]), int(r[7]), int(r[6]) + int(r[8]), int(r[7]) + int(r[9])))
                    for r in tsv if r[0] == "5"],
            "pdf": pdf_words(pdf)[0],
        }
        for name, words in found.items():
            with self.subTest(format=name):
                self.assert_read(words, self.truth, name)
        # One block per column, each read top to bottom before the next.
        blocks = [[w.text for w in b.iter(HOCR + "span") if w.get("class") == "ocrx_word"]
                  for b in hocr.iter(HOCR + "div") if b.get("class") == "ocr_carea"]
        self.assertEqual([" ".join(b) for b in blocks], [" ".join(c) for c in COLUMNS])

    def test_turned_page_text_layer_lies_on_its_ink(self):
        for turn in (90, 180, 270):
            with self.subTest(turn=turn):
                path = os.path.join(self.dir, f"turned{turn}.png")
                self.image.rotate(-turn, expand=True).save(path, dpi=(300, 300))
                truth = [(w, turn_box(b, self.image.size, turn)) for w, b in self.truth]
                pdf = os.path.join(self.dir, f"turned{turn}.pdf")
                self.tool("pdf", "--rotate", str(turn), "-o", pdf, path)
                self.assert_read(pdf_words(pdf)[0], truth, f"PDF of a page turned {turn}")
                # Every line whole, its words in order (poppler orders the
                # lines of turned text by its own rules).
                text = " ".join(run("pdftotext", pdf, "-").decode().split())
                for line in COLUMNS[0] + COLUMNS[1]:
                    self.assertIn(line, text)

    def test_scanned_pdf_in_searchable_pdf_out(self):
        # Two image-only pages, as a scanner makes them.
        scan, out = os.path.join(self.dir, "scan.pdf"), os.path.join(self.dir, "searchable.pdf")
        second = self.image.convert("RGB")
        self.image.convert("RGB").save(scan, save_all=True, append_images=[second], resolution=300)
        self.tool("pdf", "-o", out, scan)

        def sizes(pdf):
            info = run("pdfinfo", "-f", "1", "-l", "9", pdf).decode()
            return [tuple(float(v) for v in m) for m in re.findall(r"size: +([\d.]+) x ([\d.]+) pts", info)]
        self.assertEqual(len(sizes(out)), 2)
        for (w0, h0), (w1, h1) in zip(sizes(scan), sizes(out)):
            self.assertAlmostEqual(w0, w1, delta=0.5)
            self.assertAlmostEqual(h0, h1, delta=0.5)
        for n, words in enumerate(pdf_words(out)):
            with self.subTest(page=n + 1):
                self.assert_read(words, self.truth, f"page {n + 1} of a scanned PDF")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
