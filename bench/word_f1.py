#!/usr/bin/env python3
"""Word precision, recall and F1 of an OCR text against the true text.

    word_f1.py TRUTH.txt OCR.txt              prints: precision recall F1 true-words
    word_f1.py --tool TOOL [ARGS...] PAGES    reads every PAGES/NAME.png with the tool
                                              and scores it against NAME.gt.txt

Words are the whitespace-separated tokens of each text, taken as a bag: order
does not matter, a word repeated counts as often as it appears in both, and a
word counts only when it is exactly right (case, punctuation and accents
included). With no true words and no OCR words all three figures are 1; with
no OCR words but some true ones, 0. The --tool form is what docs/figures.md's
"Accuracy on the shipped pages" runs (samples/pages, from make_samples.py);
bench/compare_tesseract.py and bench/pages_in.py take this file as --score.
"""
import argparse
import collections
import os
import subprocess
import sys


def words_f1(truth, got):
    """(precision, recall, f1, true word count) of the token lists got against truth."""
    t, g = collections.Counter(truth), collections.Counter(got)
    n_true, n_got = sum(t.values()), sum(g.values())
    if n_true == 0 and n_got == 0:
        return 1.0, 1.0, 1.0, 0
    right = sum((t & g).values())
    precision = right / n_got if n_got else 0.0
    recall = right / n_true if n_true else 0.0
    f1 = 2 * precision * recall / (precision + recall) if right else 0.0
    return precision, recall, f1, n_true


def read_words(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split()


def score(truth_path, ocr_path):
    """words_f1 of two files (the interface the other benchmarks load)."""
    return words_f1(read_words(truth_path), read_words(ocr_path))


def score_pages(tool, folder):
    names = sorted(n[:-len(".png")] for n in os.listdir(folder)
                   if n.endswith(".png") and os.path.isfile(os.path.join(folder, n[:-4] + ".gt.txt")))
    if not names:
        sys.exit(f"word_f1: no NAME.png with NAME.gt.txt in {folder}")
    print(f"{'page':16} {'words':>6} {'P':>6} {'R':>6} {'F1':>6}")
    f1s = []
    for name in names:
        run = subprocess.run(tool + [os.path.join(folder, name + ".png")],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"word_f1: {' '.join(tool)} failed on {name}.png: {run.stderr.strip()}")
        p, r, f, n = words_f1(read_words(os.path.join(folder, name + ".gt.txt")), run.stdout.split())
        f1s.append(f)
        print(f"{name:16} {n:6d} {p:6.3f} {r:6.3f} {f:6.3f}")
    print(f"{'mean':16} {'':6} {'':6} {'':6} {sum(f1s) / len(f1s):6.3f}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--tool":
        if len(sys.argv) < 4:
            sys.exit("usage: word_f1.py --tool TOOL [ARGS...] PAGES_DIR")
        score_pages(sys.argv[2:-1], sys.argv[-1])
        return
    ap = argparse.ArgumentParser(description="Word precision, recall and F1 (bag of words).")
    ap.add_argument("truth")
    ap.add_argument("ocr")
    a = ap.parse_args()
    p, r, f, n = score(a.truth, a.ocr)
    print(f"{p:.4f} {r:.4f} {f:.4f} {n}")


if __name__ == "__main__":
    main()
