"""The Python package ardux_ocr against the shipped models and sample page, and
its errors against the fixture models.

Run by CTest with PYTHONPATH=build/python and ARDUX_SOURCE_DIR, ARDUX_FIXTURE_DIR,
ARDUX_TOOL set."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import cv2
import numpy as np

import ardux_ocr

SOURCE = pathlib.Path(os.environ["ARDUX_SOURCE_DIR"])
FIXTURES = pathlib.Path(os.environ["ARDUX_FIXTURE_DIR"])
TOOL = os.environ.get("ARDUX_TOOL", "")
SAMPLE = SOURCE / "samples" / "hello.png"
MODELS = SOURCE / "models"


def without_cost(document):
    doc = json.loads(document)
    doc.pop("cost")
    return doc


class ReadsTheSample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = ardux_ocr.Engine(MODELS, threads=1)
        cls.page = cls.engine.read(SAMPLE)

    def test_reads_the_lines_of_the_sample(self):
        for line in ["The quick brown fox jumps over the lazy dog.",
                     "Every line is found, read and split into words.",
                     "Invoice 2026-12-15: 3 items, total 41.50 EUR"]:
            self.assertIn(line, self.page.text.split("\n"), self.page.text)
        self.assertEqual(self.page.text, "\n".join(line.text for line in self.page.lines))

    def test_lines_come_in_reading_order(self):
        # Two columns: the sample's title and first two lines on the left, its
        # last two lines on the right beside the title. Read by rows, they
        # interleave; the document of the request keeps that order.
        sample = cv2.imread(str(SAMPLE), cv2.IMREAD_COLOR)
        page = np.full((sample.shape[0], 1600, 3), 255, np.uint8)
        page[:266, :800] = sample[:266, :800]
        page[60:60 + sample.shape[0] - 266, 800:] = sample[266:, :800]
        truth = (SOURCE / "samples" / "hello.txt").read_text().splitlines()
        self.assertEqual(self.engine.read(page).text.split("\n"), truth)
        self.assertEqual([line.text for line in self.engine.read(page).lines], truth)

    def test_path_str_and_arrays_give_the_same_result(self):
        bgr = cv2.imread(str(SAMPLE), cv2.IMREAD_COLOR)
        encoded = SAMPLE.read_bytes()
        cases = {
            "str path": str(SAMPLE),
            "PathLike": SAMPLE,
            "encoded bytes": encoded,
            "bytearray": bytearray(encoded),
            "memoryview": memoryview(encoded),
            "BGR array": bgr,
            "BGR array, not contiguous": np.ascontiguousarray(bgr[:, ::-1])[:, ::-1],
            "BGRA array": cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA),
            "16-bit BGR array": bgr.astype(np.uint16) * 257,
            "16-bit BGRA array": cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA).astype(np.uint16) * 257,
        }
        try:
            from PIL import Image
            cases["PIL RGB image"] = Image.open(SAMPLE).convert("RGB")
            cases["PIL RGBA image"] = Image.open(SAMPLE).convert("RGBA")
            cases["PIL palette image"] = Image.open(SAMPLE).convert("RGB").quantize(256)
        except ImportError:
            pass
        for name, image in cases.items():
            with self.subTest(name):
                page = self.engine.read(image)
                self.assertEqual(page.text, self.page.text)
                self.assertEqual(page.lines, self.page.lines)
        # A grey page gives the same text as its BGR copy, and as black ink
        # whose alpha carries the page (flattened on white: the same grey).
        grey = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)
        grey_text = self.engine.read(grey).text
        self.assertEqual(grey_text, self.engine.read(cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR)).text)
        ink = np.zeros(bgr.shape[:2] + (4,), np.uint8)
        ink[..., 3] = 255 - grey
        self.assertEqual(self.engine.read(ink).text, grey_text)
        self.assertEqual(self.engine.read(grey.astype(np.uint16) * 257).text, grey_text)

    def test_read_pages_gives_every_page_of_a_tiff_or_pdf(self):
        from PIL import Image
        sample = Image.open(SAMPLE).convert("RGB")
        top = sample.crop((0, 0, sample.width, sample.height // 2))
        pages = [sample, Image.new("RGB", sample.size, "white"), top]
        texts = [self.page.text, "", self.engine.read(np.asarray(top)[..., ::-1].copy()).text]
        self.assertTrue(texts[2] and texts[2] != texts[0])
        with tempfile.TemporaryDirectory() as tmp:
            tiff = pathlib.Path(tmp) / "three.tiff"
            pages[0].save(tiff, save_all=True, append_images=pages[1:], dpi=(200, 200))
            for name, source in [("path", tiff), ("bytes", tiff.read_bytes())]:
                with self.subTest(name):
                    read = self.engine.read_pages(source)
                    self.assertEqual([p.text for p in read], texts)
                    self.assertEqual([(p.width, p.height) for p in read],
                                     [p.size for p in pages])
            # read() is the first page.
            self.assertEqual(self.engine.read(tiff).text, texts[0])
            self.assertEqual(self.engine.read(tiff).dpi, (200.0, 200.0))
            if shutil.which("pdftoppm"):
                pdf = pathlib.Path(tmp) / "three.pdf"
                pages[0].save(pdf, save_all=True, append_images=pages[1:], resolution=300)
                for name, source in [("PDF path", pdf), ("PDF bytes", pdf.read_bytes())]:
                    with self.subTest(name):
                        read = self.engine.read_pages(source)
                        self.assertEqual([p.text for p in read], texts)
                        # Drawn at 300 dpi, the resolution the pages were put in at.
                        self.assertEqual([(p.width, p.height) for p in read],
                                         [p.size for p in pages])
                        self.assertEqual({p.dpi for p in read}, {(300.0, 300.0)})
        # A single image is one page.
        self.assertEqual([p.text for p in self.engine.read_pages(SAMPLE)], [self.page.text])

    def test_blocks_paragraphs_lines_words_and_characters(self):
        height, width = cv2.imread(str(SAMPLE)).shape[:2]
        self.assertEqual((self.page.width, self.page.height), (width, height))
        self.assertEqual(self.page.dpi, (300.0, 300.0))  # the PNG states none
        # The blocks hold every word of the page once, each inside its line,
        # paragraph and block.
        def inside(inner, outer):
            return (outer[0][0] <= inner[0][0] and outer[0][1] <= inner[0][1]
                    and inner[2][0] <= outer[2][0] and inner[2][1] <= outer[2][1])
        words = []
        for block in self.page.blocks:
            for paragraph in block.paragraphs:
                self.assertTrue(inside(paragraph.box, block.box))
                for line in paragraph.lines:
                    self.assertTrue(inside(line.box, paragraph.box))
                    for word in line.words:
                        self.assertTrue(inside(word.box, line.box), (word, line.box))
                        self.assertTrue(0.0 <= word.score <= 1.0)
                        words.append(word.text)
        self.assertEqual(sorted(words), sorted(self.page.text.split()))
        # Each word's characters spell it, with scores and boxes.
        for line in self.page.lines:
            for word in line.words:
                self.assertEqual("".join(c.text for c in word.characters), word.text)
                for c in word.characters:
                    self.assertTrue(0.0 <= c.score <= 1.0 and len(c.box) == 4, c)

    def test_languages_by_pack_name_and_tesseract_code(self):
        cases = [("en", "en"), ("eng", "en"), ("fra", "en"), ("deu", "en"), ("eng+deu", "en"),
                 ("chi_sim", "zh"), ("eng+chi_sim", "zh"), ("zh", "zh")]
        for lang, pack in cases:
            with self.subTest(lang):
                self.assertEqual(ardux_ocr.pack_for_language(lang), pack)
        engine = ardux_ocr.Engine(MODELS, lang="fra", threads=1)
        self.assertEqual(engine.lang, "en")
        self.assertEqual(json.loads(engine.read(SAMPLE).to_json())["language"], "en")
        packs = {p.name: p for p in ardux_ocr.language_packs(FIXTURES / "models")}
        self.assertEqual(list(packs), ardux_ocr.languages())
        self.assertTrue(packs["en"].installed)
        self.assertFalse(packs["zh"].installed)  # the fixture folder has no Chinese pack
        self.assertIn("fra", packs["en"].codes)
        self.assertIn("chi_sim", packs["zh"].codes)

    def test_boxes_in_the_image_and_scores_in_0_to_1(self):
        height, width = cv2.imread(str(SAMPLE)).shape[:2]
        self.assertEqual(len(self.page.lines), 5)
        words = 0
        for line in self.page.lines:
            for item in [line] + line.words:
                with self.subTest(item.text):
                    self.assertGreaterEqual(item.score, 0.0)
                    self.assertLessEqual(item.score, 1.0)
                    self.assertEqual(len(item.box), 4)
                    for x, y in item.box:
                        self.assertTrue(0 <= x <= width and 0 <= y <= height, item.box)
                    (x0, y0), (x1, _), (x2, y2), _ = item.box
                    self.assertLess(x0, x2)
                    self.assertLess(y0, y2)
                    self.assertLess(x0, x1)
            self.assertEqual(" ".join(w.text for w in line.words), line.text)
            # Words lie inside their line, left to right.
            lefts = [w.box[0][0] for w in line.words]
            self.assertEqual(lefts, sorted(lefts))
            words += len(line.words)
        self.assertGreater(words, 30)

    def test_to_json_is_the_librarys_document(self):
        doc = json.loads(self.page.to_json())
        self.assertEqual(list(doc), ["language", "textAngle", "orientation", "cost", "lines"])
        self.assertEqual(doc["language"], "en")
        self.assertEqual(len(doc["lines"]), len(self.page.lines))
        # The tool writes the same document for the same page.
        tool = subprocess.run([TOOL, "--json", "--models", str(MODELS), str(SAMPLE)],
                              capture_output=True, text=True, check=True)
        self.assertEqual(without_cost(tool.stdout), without_cost(self.page.to_json()))
        self.assertEqual(ardux_ocr.Page.from_json(self.page.to_json()), self.page)

    def test_writers_give_what_the_tool_writes(self):
        # One page in each format, as `ardux-ocr --format F` writes the sample.
        for fmt, write in [("tsv", self.page.to_tsv), ("hocr", self.page.to_hocr),
                           ("alto", self.page.to_alto)]:
            with self.subTest(fmt):
                tool = subprocess.run([TOOL, "--format", fmt, "--models", str(MODELS), str(SAMPLE)],
                                      capture_output=True, text=True, check=True)
                self.assertEqual(write(), tool.stdout)
        pdf = self.page.to_pdf()
        self.assertTrue(pdf.startswith(b"%PDF-1.5") and pdf.endswith(b"%%EOF\n"))
        # Several pages, each written as it is added, numbered in that order.
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp) / "two.tsv"
            with open(path, "wb") as out, ardux_ocr.DocumentWriter("tsv", out) as doc:
                doc.add(self.page)
                self.assertGreater(out.tell(), 0)  # the first page is out already
                doc.add(self.page)
            two = subprocess.run([TOOL, "--format", "tsv", "--models", str(MODELS), str(SAMPLE),
                                  str(SAMPLE)], capture_output=True, text=True, check=True)
            self.assertEqual(path.read_text(), two.stdout)
        # A page from JSON, or sent to another process, has no record to write.
        import pickle
        for page in [ardux_ocr.Page.from_json(self.page.to_json()),
                     pickle.loads(pickle.dumps(self.page))]:
            self.assertEqual(page, self.page)
            with self.assertRaisesRegex(ValueError, "no record"):
                page.to_hocr()
        with open(os.devnull, "wb") as null, \
                self.assertRaisesRegex(ValueError, "unknown document format 'docx'"):
            ardux_ocr.DocumentWriter("docx", null)

    def test_read_releases_the_gil(self):
        # The main thread keeps running while another thread's read is inside the engine.
        span, ticks = [], []

        def read():
            start = time.monotonic()
            self.engine.read(SAMPLE)
            span.extend([start, time.monotonic()])

        worker = threading.Thread(target=read)
        worker.start()
        while worker.is_alive():
            ticks.append(time.monotonic())
            time.sleep(0.001)
        worker.join()
        start, end = span
        middle = [t for t in ticks if start + 0.3 * (end - start) < t < start + 0.7 * (end - start)]
        self.assertTrue(middle, f"no tick of the main thread during {end - start:.3f} s of reading")

    def test_version_is_the_projects(self):
        # The package says the version the library and the tool were built as.
        cmake = (SOURCE / "CMakeLists.txt").read_text()
        self.assertEqual(re.search(r"project\(ArduxOcr VERSION ([0-9.]+)", cmake).group(1),
                         ardux_ocr.__version__)
        self.assertIn(f'version="{ardux_ocr.__version__}"', (SOURCE / "setup.py").read_text())
        if TOOL:
            tool = subprocess.run([TOOL, "--version"], capture_output=True, text=True, check=True)
            self.assertEqual(tool.stdout, f"ardux-ocr {ardux_ocr.__version__}\n")

    def test_default_models_are_the_source_trees_in_the_build_tree(self):
        self.assertEqual(pathlib.Path(ardux_ocr.default_models()).resolve(), MODELS.resolve())
        self.assertEqual(ardux_ocr.Engine(threads=1).read(SAMPLE).text, self.page.text)


class Errors(unittest.TestCase):
    """Each failure arrives as its Python exception with the library's message."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="ardux-python-"))
        cls.engine = ardux_ocr.Engine(FIXTURES / "models", threads=1)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def models_with(self, name, change, source=FIXTURES / "models"):
        models = self.scratch / name
        shutil.copytree(source, models)
        change(models)
        return models

    def test_bad_images(self):
        corrupt = self.scratch / "corrupt.png"
        corrupt.write_bytes(b"\x89PNG not really")
        missing = self.scratch / "missing.png"
        cases = [
            ("missing file", missing, FileNotFoundError, f"{missing}: no such file"),
            ("a folder", self.scratch, FileNotFoundError, f"{self.scratch}: no such file"),
            ("corrupt file", corrupt, ValueError, f"cannot read image: {corrupt}"),
            ("corrupt bytes", b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 500, ValueError,
             "cannot read image: "),
            ("bytes of no image", b"hello" * 30000, ValueError, "cannot read image: "),
            ("no bytes", b"", ValueError, "cannot read image: no bytes given"),
            ("float array", np.zeros((40, 40, 3), np.float32), ValueError, "must be uint8 or uint16"),
            ("signed array", np.zeros((40, 40), np.int16), ValueError, "must be uint8 or uint16"),
            ("two channels", np.zeros((40, 40, 2), np.uint8), ValueError, "H×W×4 (BGRA)"),
            ("one dimension", np.zeros(40, np.uint8), ValueError, "H×W×3"),
            ("empty array", np.zeros((0, 40), np.uint8), ValueError, "image is empty"),
            ("list", [[0, 0]], TypeError, "a path, bytes, a numpy array or a PIL image"),
            ("none", None, TypeError, "a path, bytes, a numpy array or a PIL image"),
        ]
        for name, image, error, message in cases:
            for read in (self.engine.read, self.engine.read_pages):
                with self.subTest(name, read=read.__name__):
                    with self.assertRaises(error) as raised:
                        read(image)
                    # Every error is ours and short, whatever the input held.
                    self.assertIsInstance(raised.exception, ardux_ocr.Error)
                    self.assertIsInstance(raised.exception, RuntimeError)
                    self.assertIn(message, str(raised.exception))
                    self.assertLess(len(str(raised.exception)), 300, str(raised.exception)[:400])
        # The engine still works after every failure.
        self.assertEqual(self.engine.read(np.full((60, 60), 255, np.uint8)).lines, [])

    @unittest.skipUnless(shutil.which("pdftoppm"), "pdftoppm is not installed")
    def test_a_pdf_that_cannot_be_drawn(self):
        broken = self.scratch / "broken.pdf"
        broken.write_bytes(b"%PDF-1.4\n1 0 obj << /Type /Catalog >>\n")
        empty = self.scratch / "empty.pdf"
        empty.write_bytes(b"%PDF-1.4\n")
        cases = [("damaged, a path", broken, f"cannot read {broken}: "),
                 ("damaged, bytes", broken.read_bytes(), "cannot read the PDF bytes: "),
                 ("no more than a header", empty, f"cannot read {empty}: ")]
        for name, source, message in cases:
            with self.subTest(name):
                with self.assertRaises(ardux_ocr.InvalidInputError) as raised:
                    self.engine.read_pages(source)
                self.assertTrue(str(raised.exception).startswith(message), raised.exception)
                self.assertLess(len(str(raised.exception)), 300)
        # Pages stream from pdftoppm one at a time; taking only the first
        # stops it and removes its folder.
        from PIL import Image
        pdf = self.scratch / "two.pdf"
        white = Image.new("RGB", (200, 100), "white")
        white.save(pdf, save_all=True, append_images=[white], resolution=100)
        own = self.scratch / "tmp"
        own.mkdir()
        tempfile.tempdir = str(own)
        try:
            pages = ardux_ocr._pdf_pages(str(pdf))
            self.assertTrue(next(pages).startswith(b"P6\n600 300\n255\n"))
            self.assertEqual(len(list(own.iterdir())), 1)
            pages.close()
        finally:
            tempfile.tempdir = None
        self.assertEqual(list(own.iterdir()), [])

    def test_bad_models_and_arguments(self):
        no_keys = self.models_with("no-keys", lambda m: (m / "keys.txt").unlink())
        wrong_keys = self.models_with("wrong-keys", lambda m: (m / "keys.txt").write_text("x\ny\n"))
        other_keys = self.models_with(
            "other-keys", lambda m: (m / "keys.txt").write_text("y\n"), FIXTURES / "models_contract")
        corrupt = self.models_with("corrupt", lambda m: (m / "rec" / "rec_model").write_bytes(b"no"))
        cases = [
            ("no models", dict(models=self.scratch / "nothing"), FileNotFoundError,
             f"{self.scratch / 'nothing'}/det/det_model: no such file"),
            ("no keys.txt", dict(models=no_keys), FileNotFoundError, f"{no_keys}/keys.txt: no such file"),
            ("keys of another model", dict(models=wrong_keys), RuntimeError,
             f"{wrong_keys}/keys.txt lists 2 characters but the recogniser "
             f"{wrong_keys}/rec/rec_model reads 1"),
            ("keys of as many entries that its contract does not name", dict(models=other_keys),
             RuntimeError, f"{other_keys}/keys.txt is not the character list "
                           f"{other_keys}/rec/rec_model was trained with"),
            ("corrupt model", dict(models=corrupt), RuntimeError, "rec_model"),
            ("unknown language", dict(models=FIXTURES / "models", lang="xx"), ValueError,
             "unknown language 'xx' (known: en afr "),
            ("Traditional Chinese", dict(models=FIXTURES / "models", lang="chi_tra"), ValueError,
             "no pack reads Traditional Chinese ('chi_tra')"),
            ("language not a str", dict(models=FIXTURES / "models", lang=1), TypeError,
             "lang must be a str"),
            ("no Chinese pack", dict(models=FIXTURES / "models", lang="zh"), FileNotFoundError,
             "the 'zh' model pack is not installed"),
            ("negative threads", dict(models=FIXTURES / "models", threads=-1), ValueError,
             "threads must be 0 or more"),
        ]
        for name, kwargs, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    ardux_ocr.Engine(**kwargs)
                self.assertIsInstance(raised.exception, ardux_ocr.Error)
                self.assertIn(message, str(raised.exception))

    def test_chinese_pack_is_found_where_it_lives(self):
        def add_pack(m):
            (m / "zh" / "rec").mkdir(parents=True)
            shutil.copy(m / "rec" / "rec_model", m / "zh" / "rec" / "rec_model")
            shutil.copy(m / "keys.txt", m / "zh" / "keys.txt")
            (m / "rec" / "rec_model").unlink()  # the default pack's recogniser is not used
        models = self.models_with("zh-pack", add_pack)
        engine = ardux_ocr.Engine(models, lang="zh", threads=1)
        self.assertEqual(json.loads(engine.read(np.full((60, 60), 255, np.uint8)).to_json())["language"], "zh")


if __name__ == "__main__":
    unittest.main()
