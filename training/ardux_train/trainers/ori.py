#!/usr/bin/env python3
"""Trains the page orientation model (0, 90, 180, 270) from random initialisation.

Data: whole pages from pages.py (documents of one to three columns with
figures, tables and code, screenshots, mostly-empty pages), lightly degraded
(shading, low contrast, grey, noise, JPEG, a slight tilt), each in its four
turns: label L = the page turned L degrees clockwise. Every turn goes through
the library's preprocessing: shorter side scaled to 256 (float32 ratio, sides
truncated, then lowered to multiples of 32), bilinear resize, centre crop
224 x 224, value = pixel / 255 in B, G, R planes.

A pool of rendered pages grows by one page a step (rendering is the slow
part), so later steps see more different pages. Held-out pages use text from
the held-out corpus split. The best model (accuracy over all four turns) is
exported to models/ori/ori_model and checked against ONNX Runtime.

    OMP_NUM_THREADS=1 nohup /usr/bin/python3 -m ardux_train.train ori --steps 1500 > logs/ori_train.out 2>&1 &
    /usr/bin/python3 -m ardux_train.train ori --smoke        # CI
    /usr/bin/python3 -m ardux_train.train ori --score-dir DIR [--model ../models/ori/ori_model]
"""
import argparse
import glob
import os
import random

import cv2
import numpy as np
import torch

from ardux_train.paths import ROOT
from ardux_train.data import pages
from ardux_train import contract
from ardux_train.loop import cached, parse_args
from ardux_train.models.orientation import LABELS, new_net
from ardux_train.trainers.cls import Trainer, common_args, export_checkpoint, inputs, smoke_wrap

TURN = {0: None, 1: cv2.ROTATE_90_CLOCKWISE, 2: cv2.ROTATE_180, 3: cv2.ROTATE_90_COUNTERCLOCKWISE}


preprocess = contract.orientation_input


def turn(img, k):
    return img if k == 0 else cv2.rotate(img, TURN[k])


def page_damage(rng, img):
    """Slight tilt, as a scan; the rest is applied to the small crops."""
    if rng.random() < 0.2:
        h, w = img.shape[:2]
        M = cv2.getRotationMatrix2D((w / 2, h / 2), rng.uniform(-3, 3), 1.0)
        img = cv2.warpAffine(img, M, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    return img


def crop_damage(rng, x):
    """x float32 [3, 224, 224] in 0..1."""
    if rng.random() < 0.15:
        g = x.mean(0, keepdims=True)
        x = np.repeat(g, 3, 0)
    if rng.random() < 0.2:
        a = rng.uniform(0.4, 0.85)
        x = (x - x.mean()) * a + x.mean() + rng.uniform(-0.1, 0.1)
    if rng.random() < 0.2:
        gx = np.linspace(rng.uniform(-1, 1), rng.uniform(-1, 1), 224, dtype=np.float32)
        gy = np.linspace(rng.uniform(-1, 1), rng.uniform(-1, 1), 224, dtype=np.float32)
        x = x * (1 - rng.uniform(0.05, 0.3) * (0.5 + 0.25 * (gx[None, :] + gy[:, None])))[None]
    if rng.random() < 0.2:
        x = x + np.random.default_rng(rng.randrange(1 << 30)).normal(0, rng.uniform(0.01, 0.04), (1, 224, 224))
    return np.clip(x, 0, 1).astype(np.float32)


def four_turns(img):
    """The page's four turns preprocessed: float32 [4, 3, 224, 224], labels 0..3."""
    return np.stack([preprocess(turn(img, k)) for k in range(4)])


def make_gen(split, smoke=False, contents=0.07):
    if smoke:
        from ardux_train.data import fixed    # the same texts and fonts on every machine
        fs, pools, keys = fixed.inputs()
    else:
        fs, pools, keys = inputs()
    return pages.PageGenerator(fs, pools, keys, split, contents=contents)


def heldout_set(path, n, smoke=False):
    def build():
        gen = make_gen('heldout', smoke)
        rng = random.Random(20261216)
        X = [four_turns(page_damage(rng, gen.page(rng)[0])) for _ in range(n)]
        return np.concatenate(X), np.tile(np.arange(4), n)
    return cached(path, build, keep=not smoke)




def run_ori(a):
    net = new_net()
    tr = Trainer('ori', a, net, a.out, 'orientation')
    gen = make_gen('train', a.smoke, a.contents)
    held = heldout_set(os.path.join(a.data_dir, f'ori_heldout_{a.heldout}.pkl'), a.heldout, a.smoke)
    pool = []

    def add_page(step):
        rng = random.Random(a.seed * 7919 + step)
        t = four_turns(page_damage(rng, gen.page(rng)[0]))
        if len(pool) < a.pool:
            pool.append(t)
        else:
            pool[rng.randrange(len(pool))] = t

    # start from a small pool drawn for the step we (re)start at
    for k in range(a.start_pages):
        add_page(-1 - k - 1000 * tr.step)

    def next_batch(step):
        rng = random.Random(a.seed * 1000003 + step)
        for _ in range(a.pages_per_step):
            add_page(step)
        xs, ys = [], []
        for _ in range(a.batch):
            k = rng.randrange(4)
            xs.append(crop_damage(rng, pool[rng.randrange(len(pool))][k]))
            ys.append(k)
        return torch.from_numpy(np.stack(xs)), torch.tensor(ys)

    tr.run(next_batch, held)


def score_dir(model, directory):
    """Accuracy of an exported model over the four turns of every PNG in directory
    (through ONNX Runtime). Prints the wrong answers."""
    from ardux_train.export import ort_run_many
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
    common_args(ap, 1500, 2e-3, 250, 'ori')
    ap.add_argument('--batch', type=int, default=32)
    ap.add_argument('--pool', type=int, default=3000, help='pages kept (each in four turns)')
    ap.add_argument('--start-pages', type=int, default=48)
    ap.add_argument('--pages-per-step', type=int, default=1)
    ap.add_argument('--heldout', type=int, default=100, help='held-out pages (each in four turns)')
    ap.add_argument('--contents', type=float, default=0.07, help='share of the documents that are contents pages')
    ap.add_argument('--out', default=os.path.join(ROOT, 'models', 'ori', 'ori_model'))
    ap.add_argument('--score-dir', help='only score an exported model on the PNG pages of this folder')
    ap.add_argument('--model', default=os.path.join(ROOT, 'models', 'ori', 'ori_model'))
    ap.add_argument('--export-from', metavar='CKPT',
                    help='only export the weights of a checkpoint (e.g. checkpoints/ori_latest.pt) to --out')
    a = parse_args(ap, argv)
    torch.set_num_threads(1)
    if a.export_from:
        X, _ = heldout_set(os.path.join(a.data_dir, f'ori_heldout_{a.heldout}.pkl'), a.heldout)
        export_checkpoint(new_net(), a.export_from, a.out, 'orientation', X[:8])
    elif a.score_dir:
        score_dir(a.model, a.score_dir)
    elif a.smoke:
        a.batch, a.heldout, a.start_pages = 8, 2, 2
        smoke_wrap(a, run_ori, 'ori', 3)
    else:
        run_ori(a)


if __name__ == '__main__':
    main()
