#!/usr/bin/env python3
"""Accuracy of the exported line direction classifier on held-out crops, by line kind.

The crops are the ones train_cls.py scores on (text from the held-out corpus
split, the same seed), each fed upright and turned 180 degrees, through ONNX
Runtime with the library's input scaling. Line kinds: the recogniser's kinds
(prose, code, headings, table cells, ...) plus 'short' (single characters,
two or three letters, small numbers: many of them read the same both ways up).

    /usr/bin/python3 training/eval_cls.py [--model models/det/cls_model] [--n 1500]
"""
import argparse
import collections
import os
import random
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from export import ort_run_many  # noqa: E402
from train_cls import make_renderer, to_input  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--model', default=os.path.join(ROOT, 'models', 'det', 'cls_model'))
    ap.add_argument('--n', type=int, default=1500)
    a = ap.parse_args()
    R = make_renderer('heldout')
    rng = random.Random(20261215)          # the held-out seed of train_cls.py
    xs, kinds = [], []
    for _ in range(a.n):
        img, _, info = R.sample(rng)
        x = to_input(img)
        xs += [x[None], x[:, ::-1, ::-1].copy()[None]]
        kinds.append(info['kind'])
    outs = ort_run_many(a.model, xs)
    by = collections.defaultdict(lambda: [0, 0])
    for i, kind in enumerate(kinds):
        for turned in (0, 1):
            good = int(np.argmax(outs[2 * i + turned])) == turned
            for k in (kind, 'all', 'lines (all but short)' if kind != 'short' else None):
                if k:
                    by[k][0] += good
                    by[k][1] += 1
    print('| crops | count | accuracy |\n| --- | ---: | ---: |')
    for k, (g, n) in sorted(by.items(), key=lambda kv: -kv[1][1]):
        print(f'| {k} | {n} | {g / n:.4f} |')


if __name__ == '__main__':
    main()
