#!/usr/bin/env python3
"""Trains the text detector from random initialisation on rendered pages.

Data: pages from pages.py (documents, screenshots, sparse pages), put through
the library's own border and resize (pages.to_detector), degraded (blur,
noise, JPEG, low contrast, shading, slight rotation, grey scans), cut into
fixed CROP x CROP crops. Target: each line box shrunk by exactly the distance
the library's growth adds back (det_target.py). A pool of POOL pages is kept
and one page replaced every REFRESH steps, so rendering costs a fraction of a
step.

Loss: binary cross-entropy with hard negatives (3 per positive) + dice.
Every EVAL_EVERY steps the held-out pages (text from the held-out corpus split)
are run whole, boxes are found with the library's findRsBoxes
(training/det_post.cpp) and matched to the truth at IoU >= 0.5: line recall,
precision, F1. On a better F1 the model is exported to models/det/det_model
and the export checked (onnx.checker, ONNX Runtime vs PyTorch).

    OMP_NUM_THREADS=1 nohup /usr/bin/python3 -m ardux_train.train det --steps 6000 > logs/det_train.out 2>&1 &
    /usr/bin/python3 -m ardux_train.train det --smoke       # CI: a few steps, export, check, resume
"""
import argparse
import os
import random
import shutil
import tempfile
import time

import cv2
import numpy as np
import torch
import torch.nn.functional as F

from ardux_train.paths import ROOT, TRAINING as HERE
from ardux_train.data import det_target as T
from ardux_train import exporter
from ardux_train.loop import Log, Loop, cached, cosine_lr, fingerprint, parse_args, save_torch
from ardux_train import contract
from ardux_train.data import conditions as cond
from ardux_train.data import pages
from ardux_train.data.damage import degrade
from ardux_train.data.det_heldout import evaluate, heldout_item, heldout_set, render_cond_heldout
from ardux_train.models.detector import DetNet, det_probability, n_params

normalise = contract.detector_input


# -- data ------------------------------------------------------------------------------

class Pool:
    """Detector-scale pages with their target maps; one replaced at a time."""

    def __init__(self, gen, size, seed, gen_zh=None, zh_share=0.0, conditions=None):
        self.gen = gen
        self.gen_zh = gen_zh             # Chinese pages, drawn for a share of the pool
        self.zh_share = zh_share if gen_zh else 0.0
        self.conditions = conditions     # conditions.Conditions: a share of the Latin pages damaged
        self.size = size
        self.seed = seed
        self.items = []
        self.n = 0

    def render(self, rng):
        gen = self.gen_zh if self.zh_share and rng.random() < self.zh_share else self.gen
        if self.conditions and gen is self.gen:
            page, lines, kind = self.conditions.page(rng, gen)
        else:
            page, lines, kind = gen.page(rng)
        img, quads, _ = pages.to_detector(page, lines)
        tgt = T.target_map(img.shape[:2], quads)
        boxes = [cv2.boundingRect(q.astype(np.float32)) for q in quads]
        return img, tgt, boxes

    def fill(self, step):
        rng = random.Random(self.seed * 1000003 + step)
        self.items = [self.render(rng) for _ in range(self.size)]

    def refresh(self, step):
        rng = random.Random(self.seed * 7919 + step)
        self.items[rng.randrange(len(self.items))] = self.render(rng)


def sample_crop(rng, item, crop, turned=0.1):
    img, tgt, boxes = item
    H, W = img.shape[:2]
    if boxes and rng.random() < 0.8:
        bx, by, bw, bh = rng.choice(boxes)
        cx, cy = bx + rng.uniform(0, bw), by + rng.uniform(0, bh)
    else:
        cx, cy = rng.uniform(0, W), rng.uniform(0, H)
    x0 = int(min(max(cx - crop / 2 + rng.uniform(-crop / 3, crop / 3), 0), max(W - crop, 0)))
    y0 = int(min(max(cy - crop / 2 + rng.uniform(-crop / 3, crop / 3), 0), max(H - crop, 0)))
    im = np.full((crop, crop, 3), 255, np.uint8)
    tg = np.zeros((crop, crop), np.uint8)
    ci = img[y0:y0 + crop, x0:x0 + crop]
    im[:ci.shape[0], :ci.shape[1]] = ci
    tg[:ci.shape[0], :ci.shape[1]] = tgt[y0:y0 + crop, x0:x0 + crop]
    if rng.random() < 0.25:                                   # slight rotation
        M = cv2.getRotationMatrix2D((crop / 2, crop / 2), rng.uniform(-2.5, 2.5), 1.0)
        im = cv2.warpAffine(im, M, (crop, crop), flags=cv2.INTER_LINEAR, borderValue=(255, 255, 255))
        tg = cv2.warpAffine(tg, M, (crop, crop), flags=cv2.INTER_NEAREST, borderValue=0)
    if rng.random() < turned:                                 # pages fed upside down
        im = im[::-1, ::-1].copy()
        # the target sits half a pixel up-left of its box (see det_target.py);
        # turned, it would sit half a pixel down-right: move it back by one
        flipped = tg[::-1, ::-1]
        tg = np.zeros_like(tg)
        tg[:-1, :-1] = flipped[1:, 1:]
    if rng.random() < 0.05:                                   # inverted (dark themes, negatives)
        im = 255 - im
    return degrade(rng, im), tg


def batch(rng, pool, n, crop, turned=0.1):
    xs, ys = [], []
    for _ in range(n):
        im, tg = sample_crop(rng, rng.choice(pool.items), crop, turned)
        xs.append(normalise(im))
        ys.append(tg[None].astype(np.float32))
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ys))


# -- loss --------------------------------------------------------------------------------

def det_loss(logits, y, neg_ratio=3.0):
    bce = F.binary_cross_entropy_with_logits(logits, y, reduction='none')
    pos = y > 0.5
    npos = int(pos.sum())
    nneg = min(int((~pos).sum()), max(int(npos * neg_ratio), 1000))
    neg_loss = bce[~pos]
    if nneg < neg_loss.numel():
        neg_loss = torch.topk(neg_loss, nneg).values
    l_bce = (bce[pos].sum() + neg_loss.sum()) / (npos + neg_loss.numel() + 1e-6)
    p = torch.sigmoid(logits)
    dice = 1 - (2 * (p * y).sum() + 1) / (p.sum() + y.sum() + 1)
    return l_bce + dice, float(l_bce), float(dice)


# -- held-out evaluation (the sets and their score: data/det_heldout.py) -----------------------

def torch_prob_fn(net):
    def fn(img):
        with torch.no_grad():
            return det_probability(net(torch.from_numpy(normalise(img))[None]))[0, 0].numpy()
    return fn


# -- training ---------------------------------------------------------------------------------

def save_ckpt(path, net, opt, step, best, rng, args):
    save_torch({'model': net.state_dict(), 'opt': opt.state_dict(), 'step': step, 'best': best,
                'py_rng': rng.getstate(), 'torch_rng': torch.get_rng_state(), 'args': vars(args),
                'eval_id': args.eval_id}, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--steps', type=int, default=6000, help='length of the learning-rate schedule')
    ap.add_argument('--lr', type=float, default=2e-3)
    ap.add_argument('--batch', type=int, default=4)
    ap.add_argument('--crop', type=int, default=384)
    ap.add_argument('--pool', type=int, default=48)
    ap.add_argument('--refresh', type=int, default=2, help='replace one pool page every N steps')
    ap.add_argument('--eval-every', type=int, default=500)
    ap.add_argument('--eval-pages', type=int, default=40)
    ap.add_argument('--ckpt-minutes', type=float, default=5)
    ap.add_argument('--stop-after', type=float, default=0, help='minutes; stop with a checkpoint')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--turned', type=float, default=0.1, help='share of the crops fed upside down')
    ap.add_argument('--zh-share', type=float, default=0.0,
                    help='share of Chinese pages in the pool; the held-out pages then include Chinese ones')
    ap.add_argument('--conditions', type=cond.parse_mix, default={},
                    help='JSON object: share of the pages drawn under each real page condition, '
                         'e.g. \'{"bilevel": 0.1, "photo": 0.1}\' (see data/conditions.py)')
    ap.add_argument('--cond-eval-pages', type=int, default=6,
                    help='held-out pages per condition of --conditions, scored beside the clean ones')
    ap.add_argument('--init', metavar='CKPT',
                    help='start from the weights of this checkpoint (a fine-tune) when --ckpt-dir has none')
    ap.add_argument('--fresh', action='store_true')
    ap.add_argument('--smoke', action='store_true', help='tiny run in a temporary folder (CI)')
    ap.add_argument('--out', default=os.path.join(ROOT, 'models', 'det', 'det_model'))
    ap.add_argument('--ckpt-dir', default=os.path.join(HERE, 'checkpoints'))
    ap.add_argument('--log', default=os.path.join(HERE, 'logs', 'det_train.log'))
    ap.add_argument('--data-dir', default=os.path.join(HERE, 'data'))
    ap.add_argument('--export-from', metavar='CKPT',
                    help='only export the weights of a checkpoint (e.g. checkpoints/det_best.pt) to --out')
    a = parse_args(ap, argv)
    torch.set_num_threads(1)
    if a.export_from:
        net = DetNet()
        ck = torch.load(a.export_from, map_location='cpu')
        net.load_state_dict(ck['model'])
        exporter.export_detector(net, a.out, trained_with=f'det step {ck["step"]}')
        print(f'exported {a.out} from {a.export_from}, ORT vs PyTorch max diff '
              f'{exporter.check_detector(a.out, net):.1e}')
        return
    tmpdir = None
    if a.smoke:
        tmpdir = tempfile.mkdtemp(prefix='det_smoke_')
        a.steps, a.batch, a.crop, a.pool, a.refresh, a.eval_every, a.eval_pages = 4, 2, 128, 2, 2, 4, 1
        a.out = os.path.join(tmpdir, 'det_model')
        a.ckpt_dir = a.data_dir = tmpdir
        a.log = os.path.join(tmpdir, 'det_train.log')
    try:
        run(a)
        if a.smoke:                     # resume from the checkpoint just written
            a.steps = 6
            run(a)
            print('smoke ok')
    finally:
        if tmpdir:
            shutil.rmtree(tmpdir, ignore_errors=True)


def run(a):
    os.makedirs(a.ckpt_dir, exist_ok=True)
    os.makedirs(os.path.dirname(a.log), exist_ok=True)
    latest = os.path.join(a.ckpt_dir, 'det_latest.pt')
    best_path = os.path.join(a.ckpt_dir, 'det_best.pt')
    say = Log(a.log)

    torch.manual_seed(a.seed)
    rng = random.Random(a.seed)
    net = DetNet()
    opt = torch.optim.Adam(net.parameters(), lr=a.lr)
    step, best, ck_eval_id = 0, -1.0, None
    if os.path.exists(latest) and not a.fresh:
        ck = torch.load(latest, map_location='cpu')
        ck_eval_id = ck.get('eval_id')
        net.load_state_dict(ck['model'])
        opt.load_state_dict(ck['opt'])
        step, best = ck['step'], ck['best']
        rng.setstate(ck['py_rng'])
        torch.set_rng_state(ck['torch_rng'])
        say(f'resumed at step {step} (best F1 {best:.4f})')
    elif a.init:
        net.load_state_dict(torch.load(a.init, map_location='cpu')['model'])
        say(f'fine-tune from the weights of {a.init}: seed {a.seed}, {vars(a)}')
    else:
        say(f'fresh start: DetNet {n_params(net)} parameters, seed {a.seed}, {vars(a)}')
    a.fresh = False

    gen = pages.load_default('train') if not a.smoke else pages.PageGenerator(
        *_smoke_inputs(), split='train')
    zh = a.zh_share > 0 and not a.smoke
    mix = cond.Conditions(a.conditions)
    pool = Pool(gen, a.pool, a.seed, pages.load_default('train', 'zh') if zh else None, a.zh_share, mix)
    t0 = time.time()
    pool.fill(step)
    say(f'pool of {a.pool} pages in {time.time() - t0:.1f} s')
    if a.smoke:
        ev = _smoke_eval_items(gen)
    else:
        ev = heldout_set(os.path.join(a.data_dir, f'det_heldout_{a.eval_pages}.pkl'), a.eval_pages)
        if zh:    # one detector for every language: chosen on Latin and Chinese pages together
            ev_zh = heldout_set(os.path.join(a.data_dir, f'det_heldout_zh_{a.eval_pages}.pkl'), a.eval_pages,
                                lang='zh')
            ev = ev + [dict(item, kind='zh-' + item['kind']) for item in ev_zh]
        if mix and a.cond_eval_pages:   # chosen on clean and damaged pages together
            names = [n for n in cond.NAMES if a.conditions.get(n)]
            ev = ev + cached(os.path.join(a.data_dir, f'det_cond_heldout_{"-".join(names)}_{a.cond_eval_pages}.pkl'),
                             lambda: render_cond_heldout(names, a.cond_eval_pages))
    a.eval_id = fingerprint(ev)
    if ck_eval_id != a.eval_id and best >= 0:
        # the model being tuned sets the mark on the new set: only a better one is exported
        net.eval()
        best = evaluate(torch_prob_fn(net), ev)['f1']
        net.train()
        say(f'held-out set differs from the checkpoint\'s: best F1 {best:.4f} of the weights resumed, on it')

    def train_step(at):
        for g in opt.param_groups:
            g['lr'] = cosine_lr(at, a.steps, a.lr, warm=200, low=0.02 * a.lr)
        if at % a.refresh == 0:
            pool.refresh(at)
        x, y = batch(rng, pool, a.batch, a.crop, a.turned)
        loss, lb, ld = det_loss(net(x), y)
        opt.zero_grad()
        loss.backward()
        opt.step()
        return {'loss': float(loss), 'bce': lb, 'dice': ld}

    def progress(at, sums, n, dt):
        return (f'step {at} loss {sums["loss"] / n:.4f} bce {sums["bce"] / n:.4f} dice {sums["dice"] / n:.4f} '
                f'lr {opt.param_groups[0]["lr"]:.2e} {dt / n:.2f} s/step')

    def evaluate_and_export(at):
        nonlocal best
        net.eval()
        te = time.time()
        m = evaluate(torch_prob_fn(net), ev)
        kinds = ' '.join(f'{k}: R {v[0]:.3f} P {v[1]:.3f}' for k, v in sorted(m['kinds'].items()))
        say(f'eval step {at}: line recall {m["recall"]:.4f} precision {m["precision"]:.4f} '
            f'F1 {m["f1"]:.4f} IoU {m["iou"]:.3f} ({m["lines"]} lines; {kinds}) {time.time() - te:.0f} s')
        if m['f1'] > best:
            best = m['f1']
            save_ckpt(best_path, net, opt, at, best, rng, a)
            exporter.export_detector(net, a.out, trained_with=f'det step {at}')
            d = exporter.check_detector(a.out, net)
            say(f'exported {a.out} ({os.path.getsize(a.out) / 1e6:.2f} MB), ORT vs PyTorch max diff {d:.1e}')
        net.train()

    net.train()
    loop = Loop(say, a.steps, a.eval_every, 1 if a.smoke else 50, a.ckpt_minutes, a.stop_after)
    loop.run(step, train_step, progress, evaluate_and_export,
             lambda at: save_ckpt(latest, net, opt, at, best, rng, a))


def _smoke_inputs():
    from ardux_train.data import fixed        # the same texts and fonts on every machine
    return fixed.inputs()


def _smoke_eval_items(gen):
    rng = random.Random(5)
    page, lines, kind = gen.page(rng)
    img, quads, _ = pages.to_detector(page, lines)
    return [heldout_item(img, page, lines, kind)]


if __name__ == '__main__':
    main()
