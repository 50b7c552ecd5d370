"""OCRmyPDF with the ardux_ocr.ocrmypdf plugin: a scanned PDF in, a searchable
PDF out, read with our engine and the shipped models.

Run by CTest with PYTHONPATH=build/python and ARDUX_SOURCE_DIR set; OCRmyPDF
(Debian's ocrmypdf) runs as its own process."""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
from collections import Counter

from PIL import Image, ImageDraw, ImageFont

SOURCE = pathlib.Path(os.environ["ARDUX_SOURCE_DIR"])
MODELS = SOURCE / "models"
SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"


def dejavu(path, size):
    """A face of fonts-dejavu-core (a test dependency in scripts/install-deps.sh)."""
    if not os.path.exists(path):
        raise FileNotFoundError(f"{path} is missing: install the Debian package fonts-dejavu-core "
                                "(scripts/install-deps.sh)")
    return ImageFont.truetype(path, size)


SECOND = ["A second page of this scan", "holds four lines of text", "such as 2026, EUR 7.45",
          "and the end of the file."]


def f1(truth, found):
    t, f = Counter(truth), Counter(found)
    hit = sum((t & f).values())
    if not hit:
        return 0.0
    p, r = hit / sum(f.values()), hit / sum(t.values())
    return 2 * p * r / (p + r)


def ocrmypdf(*args):
    return subprocess.run([sys.executable, "-m", "ocrmypdf", "--plugin", "ardux_ocr.ocrmypdf",
                           "--ardux-models", str(MODELS), "--output-type", "pdf", "--optimize", "0",
                           "-j", "1", *map(str, args)],
                          capture_output=True, text=True, timeout=500)


class ScannedPdfThroughOcrmypdf(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = pathlib.Path(cls.tmp.name)
        first = Image.open(SOURCE / "samples" / "hello.png").convert("RGB")
        second = Image.new("L", (1400, 700), 255)
        draw = ImageDraw.Draw(second)
        font = dejavu(SERIF, 44)
        for i, text in enumerate(SECOND):
            draw.text((90, 90 + 110 * i), text, font=font, fill=10)
        cls.scan = d / "scan.pdf"
        # An image-only PDF of two pages, as a scanner makes it.
        first.save(cls.scan, save_all=True, append_images=[second.convert("RGB")], resolution=300)
        cls.truth = [(SOURCE / "samples" / "hello.txt").read_text().split(),
                     " ".join(SECOND).split()]
        cls.out = d / "searchable.pdf"
        cls.ocr = ocrmypdf(cls.scan, cls.out)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_pages_kept_and_words_searchable(self):
        self.assertEqual(self.ocr.returncode, 0, self.ocr.stderr)
        info = subprocess.run(["pdfinfo", self.out], capture_output=True, text=True).stdout
        self.assertRegex(info, r"Pages: +2\n")
        text = subprocess.run(["pdftotext", "-enc", "UTF-8", self.out, "-"], capture_output=True,
                              text=True, check=True).stdout
        pages = text.split("\f")
        for n in range(2):
            with self.subTest(page=n + 1):
                score = f1(self.truth[n], pages[n].split())
                self.assertGreaterEqual(score, 0.97, pages[n])
        # The scan had no text: before OCRmyPDF, pdftotext finds none.
        before = subprocess.run(["pdftotext", self.scan, "-"], capture_output=True, text=True)
        self.assertEqual(before.stdout.strip(), "")

    def test_errors_are_clear(self):
        # (arguments, what stderr names)
        cases = [(["-l", "rus"], "rus"),
                 (["--ardux-models", "/no/such/folder"], "/no/such/folder")]
        for extra, named in cases:
            with self.subTest(extra=extra):
                run = ocrmypdf(*extra, self.scan, pathlib.Path(self.tmp.name) / "x.pdf")
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(named, run.stderr)
                self.assertNotIn("Traceback", run.stderr)


class Languages(unittest.TestCase):
    """The languages OCRmyPDF passes (Tesseract's codes, -l eng+deu as a list) to our packs."""

    def test_codes_go_to_the_pack_that_reads_them_all(self):
        from argparse import Namespace
        from ardux_ocr import ocrmypdf as plugin
        from ocrmypdf.exceptions import BadArgsError
        cases = [(None, "en"), (["eng"], "en"), (["fra"], "en"), (["eng", "deu"], "en"),
                 (["spa", "ita", "por", "nld"], "en"), (["chi_sim"], "zh"),
                 (["eng", "chi_sim"], "zh"), (["en"], "en"), (["zh"], "zh")]
        for languages, pack in cases:
            with self.subTest(languages):
                self.assertEqual(plugin._pack(Namespace(languages=languages)), pack)
        for languages, named in [(["rus"], "rus"), (["eng", "chi_tra"], "Traditional Chinese")]:
            with self.subTest(languages), self.assertRaisesRegex(BadArgsError, named):
                plugin._pack(Namespace(languages=languages))
        # What the plugin offers OCRmyPDF: the codes of the packs in the models folder.
        offered = plugin.ArduxOcrEngine.languages(Namespace(ardux_models=str(MODELS)))
        self.assertTrue({"eng", "fra", "deu", "spa", "en"} <= offered, offered)
        zh = (MODELS / "zh" / "keys.txt").exists() and (MODELS / "zh" / "rec" / "rec_model").exists()
        self.assertEqual("chi_sim" in offered, zh)


def pdf_pages_text(pdf):
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, "-"], capture_output=True, text=True,
                          check=True).stdout
    return text.split("\f")[:-1]


class OrientationAndChineseThroughOcrmypdf(unittest.TestCase):
    """Three-page scans: pages turned three ways, set upright by --rotate-pages;
    Chinese pages searchable in Chinese."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_rotate_pages_turns_each_page_upright(self):
        page = Image.new("L", (1200, 500), 255)
        draw = ImageDraw.Draw(page)
        font = dejavu(SERIF, 44)
        for i, text in enumerate(SECOND[:3]):
            draw.text((60, 60 + 130 * i), text, font=font, fill=10)
        # PIL turns counter-clockwise: rotate(-90) is a quarter turn clockwise.
        turns = [0, 90, 180]
        pages = [page.rotate(-t, expand=True).convert("RGB") for t in turns]
        scan, out = self.dir / "turned.pdf", self.dir / "upright.pdf"
        pages[0].save(scan, save_all=True, append_images=pages[1:], resolution=150)
        run = ocrmypdf("--rotate-pages", scan, out)
        self.assertEqual(run.returncode, 0, run.stderr)
        info = subprocess.run(["pdfinfo", "-f", "1", "-l", "3", out], capture_output=True,
                              text=True, check=True).stdout
        rotations = [int(r) for r in re.findall(r"Page +\d+ rot: +(\d+)", info)]
        # Each page is shown turned back by as much as its content was turned.
        self.assertEqual(rotations, [(360 - t) % 360 for t in turns], info)
        truth = " ".join(SECOND[:3]).split()
        for n, text in enumerate(pdf_pages_text(out)):
            with self.subTest(page=n + 1, turned=turns[n]):
                self.assertGreaterEqual(f1(truth, text.split()), 0.9, text)

    def test_chinese_pages_are_searchable_in_chinese(self):
        # A line of hanzi and Latin rendered in a CJK font (the fixture's own
        # pixels, so no CJK font need be installed), on three pages.
        line = Image.open(SOURCE / "tests" / "fixtures" / "zh-mixed-line.png").convert("L")
        pages = []
        for n in range(3):
            page = Image.new("L", (900, 500), 255)
            page.paste(line, (80 + 60 * n, 100 + 120 * n))
            pages.append(page.convert("RGB"))
        scan, out = self.dir / "zh.pdf", self.dir / "zh-searchable.pdf"
        pages[0].save(scan, save_all=True, append_images=pages[1:], resolution=150)
        run = ocrmypdf("-l", "chi_sim", scan, out)
        self.assertEqual(run.returncode, 0, run.stderr)
        texts = pdf_pages_text(out)
        self.assertEqual(len(texts), 3)
        for n, text in enumerate(texts):
            with self.subTest(page=n + 1):
                # What is searched for is the hanzi; the Latin word is the
                # recogniser's to get right (an extra letter is no fault here).
                joined = "".join(text.split())
                for part in ("使用", "打开文件", "Py"):
                    self.assertIn(part, joined, text)


if __name__ == "__main__":
    unittest.main()
