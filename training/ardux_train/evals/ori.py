#!/usr/bin/env python3
"""Accuracy of an exported page orientation model over the four turns of
every PNG page of a folder, through ONNX Runtime with the library's
preprocessing (shorter side to 256, centre crop 224 x 224). Prints the wrong
answers, then the accuracy.

    /usr/bin/python3 -m ardux_train.eval ori --score-dir DIR [--model ../models/ori/ori_model]
"""
import argparse
import glob
import os

import cv2
import numpy as np

from ardux_train.exporter import ort_run_many
from ardux_train.models.orientation import LABELS, four_turns
from ardux_train.paths import ROOT

MODEL = os.path.join(ROOT, 'models', 'ori', 'ori_model')


def score_dir(model, directory):
    """Accuracy of an exported model over the four turns of every PNG in directory
    (through ONNX Runtime). Prints the wrong answers."""
    files = sorted(glob.glob(os.path.join(directory, '*.png')))
    good = total = 0
    for f in files:
        X = four_turns(cv2.imread(f, cv2.IMREAD_COLOR))
        outs = ort_run_many(model, [x[None] for x in X])
        for k, o in enumerate(outs):
            pred = int(np.argmax(o))
            total += 1
            good += pred == k
            if pred != k:
                print(f'{os.path.basename(f)} turned {LABELS[k]}: answered {LABELS[pred]} {np.round(o, 3).tolist()}')
    print(f'orientation accuracy {good}/{total} = {good / max(total, 1):.4f} over the four turns of {len(files)} pages')
    return good / max(total, 1)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--score-dir', required=True, help='the folder of PNG pages')
    ap.add_argument('--model', default=MODEL)
    a = ap.parse_args(argv)
    return score_dir(a.model, a.score_dir)


if __name__ == '__main__':
    main()
