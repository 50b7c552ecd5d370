"""The Python package ardux_ocr against the shipped models and sample page, and
its errors against the fixture models.

Run by CTest with PYTHONPATH=build/python and ARDUX_SOURCE_DIR, ARDUX_FIXTURE_DIR,
ARDUX_TOOL set."""
import json
import os
import pathlib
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
        cases = {
            "str path": str(SAMPLE),
            "bytes path": os.fsencode(SAMPLE),
            "BGR array": bgr,
            "BGR array, not contiguous": np.ascontiguousarray(bgr[:, ::-1])[:, ::-1],
        }
        for name, image in cases.items():
            with self.subTest(name):
                page = self.engine.read(image)
                self.assertEqual(page.text, self.page.text)
                self.assertEqual(page.lines, self.page.lines)
        # A grey page gives the same text as its BGR copy.
        grey = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)
        self.assertEqual(self.engine.read(grey).text,
                         self.engine.read(cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR)).text)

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
            ("float array", np.zeros((40, 40, 3), np.float32), ValueError, "must be uint8"),
            ("four channels", np.zeros((40, 40, 4), np.uint8), ValueError, "H×W×3"),
            ("one dimension", np.zeros(40, np.uint8), ValueError, "H×W×3"),
            ("empty array", np.zeros((0, 40), np.uint8), ValueError, "image is empty"),
            ("list", [[0, 0]], TypeError, "path or a numpy array"),
            ("none", None, TypeError, "path or a numpy array"),
        ]
        for name, image, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    self.engine.read(image)
                self.assertIn(message, str(raised.exception))
        # The engine still works after every failure.
        self.assertEqual(self.engine.read(np.full((60, 60), 255, np.uint8)).lines, [])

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
             "unknown language 'xx' (known: 'en', 'zh')"),
            ("no Chinese pack", dict(models=FIXTURES / "models", lang="zh"), FileNotFoundError,
             "the 'zh' model pack is not installed"),
            ("negative threads", dict(models=FIXTURES / "models", threads=-1), ValueError,
             "threads must be 0 or more"),
        ]
        for name, kwargs, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    ardux_ocr.Engine(**kwargs)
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
