"""OCRmyPDF with the ardux_ocr.ocrmypdf plugin: a scanned PDF in, a searchable
PDF out, read with our engine and the shipped models.

Run by CTest with PYTHONPATH=build/python and ARDUX_SOURCE_DIR set; OCRmyPDF
(Debian's ocrmypdf) runs as its own process."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
from collections import Counter

from PIL import Image, ImageDraw, ImageFont

SOURCE = pathlib.Path(os.environ["ARDUX_SOURCE_DIR"])
MODELS = SOURCE / "models"
SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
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
        font = ImageFont.truetype(SERIF, 44)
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
        cases = [(["-l", "deu"], "deu"),
                 (["--ardux-models", "/no/such/folder"], "/no/such/folder")]
        for extra, named in cases:
            with self.subTest(extra=extra):
                run = ocrmypdf(*extra, self.scan, pathlib.Path(self.tmp.name) / "x.pdf")
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(named, run.stderr)
                self.assertNotIn("Traceback", run.stderr)


if __name__ == "__main__":
    unittest.main()
