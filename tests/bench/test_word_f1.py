"""The word scorer of the figures in docs/figures.md (bench/word_f1.py)."""
import os
import subprocess
import sys
import tempfile
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
sys.path.insert(0, BENCH)
import word_f1  # noqa: E402


class WordF1(unittest.TestCase):
    def test_cases(self):
        # (truth, ocr, precision, recall, f1)
        cases = [
            ("the quick brown fox", "the quick brown fox", 1, 1, 1),
            ("the quick brown fox", "fox brown\nquick the", 1, 1, 1),       # order is free
            ("the quick brown fox", "the quick brawn fox", 0.75, 0.75, 0.75),
            ("the quick brown fox", "the quick", 1, 0.5, 2 / 3),           # words left out
            ("a a b", "a b b", 2 / 3, 2 / 3, 2 / 3),                       # repeats count once each
            ("Dog. café", "dog cafe", 0, 0, 0),                            # exact words only
            ("", "", 1, 1, 1),
            ("two words", "", 0, 0, 0),
            ("", "stray", 0, 0, 0),
        ]
        for truth, ocr, p, r, f in cases:
            got = word_f1.words_f1(truth.split(), ocr.split())
            for name, want, value in zip("PRF", (p, r, f), got):
                self.assertAlmostEqual(value, want, places=6, msg=f"{name} of {truth!r} / {ocr!r}")
            self.assertEqual(got[3], len(truth.split()))

    def test_command_line_prints_what_the_benchmarks_parse(self):
        with tempfile.TemporaryDirectory() as d:
            truth, ocr = os.path.join(d, "t.txt"), os.path.join(d, "o.txt")
            with open(truth, "w", encoding="utf-8") as f:
                f.write("Invoice 2026-12-15: 3 items\n")
            with open(ocr, "w", encoding="utf-8") as f:
                f.write("Invoice 2026-12-15: 8 items\n")
            out = subprocess.run([sys.executable, os.path.join(BENCH, "word_f1.py"), truth, ocr],
                                 capture_output=True, text=True, check=True).stdout
            self.assertEqual(out.split(), ["0.7500", "0.7500", "0.7500", "4"])
            missing = subprocess.run([sys.executable, os.path.join(BENCH, "word_f1.py"),
                                      "--tool", "true", d], capture_output=True, text=True)
            self.assertNotEqual(missing.returncode, 0)
            self.assertIn("no NAME.png with NAME.gt.txt", missing.stderr)


if __name__ == "__main__":
    unittest.main()
