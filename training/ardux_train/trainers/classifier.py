#!/usr/bin/env python3
"""Trains the two whole-image classifiers, from random initialisation: the
line direction classifier (task `cls`: upright / turned 180 degrees, on line
crops) and the page orientation model (task `ori`: 0, 90, 180 or 270 degrees,
on whole pages). Both are the small CNN of models/classifier.py and share
the loop here: checkpoint, resume (or fine-tune with --init), held-out
accuracy, export of the best model and its check against ONNX Runtime; each
task has its own data, options and smoke settings (TASKS).

    /usr/bin/python3 -m ardux_train.train cls [...]      # main(argv, task='cls')
    /usr/bin/python3 -m ardux_train.train ori [...]      # main(argv, task='ori')
"""
import argparse
import collections
import os
import random
import shutil
import tempfile

import cv2
import numpy as np
import torch
import torch.nn.functional as F

from ardux_train import contract
from ardux_train import exporter
from ardux_train.data import fixed
from ardux_train.data import pages
from ardux_train.data.cls_crops import PageCrops, crops, inputs, make_renderer
from ardux_train.evals.ori import score_dir
from ardux_train.loop import Log, Loop, cached, cosine_lr, fingerprint, parse_args, save_torch
from ardux_train.models.classifier import Classifier, n_params
from ardux_train.models.orientation import four_turns, new_net
from ardux_train.models.recogniser import Codec
from ardux_train.paths import ROOT, TRAINING as HERE

CLS_ABOUT = """Trains the line direction classifier (upright / upside down) from random
initialisation.

Data: line crops cut exactly as the library cuts them (render.py: the
detector's grown box, perspective warp, tall crops turned 90 degrees
counter-clockwise), from all the recogniser's line kinds plus short words,
numbers and single characters; each crop stretched to 192 x 48 (INTER_LINEAR,
aspect not kept) like the library does, and the same crop turned 180 degrees
as class 1. Input value = pixel / 127.5 - 1, B, G, R planes.

Rendered crops go to a pool (--pool) that takes --new-per-step new ones a
step; batches are drawn from the pool.

Held-out: crops whose text comes from the held-out corpus split, both ways up.
The best model (accuracy) is exported to models/det/cls_model and checked
against ONNX Runtime.

    OMP_NUM_THREADS=1 nohup /usr/bin/python3 -m ardux_train.train cls --steps 1500 > logs/cls_train.out 2>&1 &
    /usr/bin/python3 -m ardux_train.train cls --smoke        # CI
"""

ORI_ABOUT = """Trains the page orientation model (0, 90, 180, 270) from random initialisation.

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

W_IN, H_IN = contract.CLS_WIDTH, contract.CLS_HEIGHT

to_input = contract.classifier_input

# held-out crops of the direction classifier are cached per version of the data they are drawn from
HELDOUT_VERSION = 2


# -- the direction classifier's batches ------------------------------------------------------

def add_clutter(img, rng):
    """Draws what a crop cut from a table, a link or a screen carries besides
    its text: rules above or below it, cell borders at its ends, a button's
    frame. On a random side each, so that they tell nothing about which way up
    the text is. img: uint8 BGR at the classifier's 192 x 48."""
    h, w = img.shape[:2]
    px = img.reshape(-1, 3).astype(np.int32)
    bg = np.median(px, 0)
    ink = px[int(np.abs(px - bg).sum(1).argmax())]
    a = 1.0 if rng.random() < 0.6 else rng.uniform(0.3, 0.7)
    colour = tuple(int(round(v)) for v in a * ink + (1 - a) * bg)
    out = img.copy()

    def rule(top):
        y = rng.randint(0, 7)
        y = y if top else h - 1 - y
        x0 = 0 if rng.random() < 0.6 else rng.randint(0, w // 3)
        x1 = w - 1 if rng.random() < 0.6 else rng.randint(2 * w // 3, w - 1)
        cv2.line(out, (x0, y), (x1, y), colour, rng.randint(1, 3))

    def bar(left):
        x = rng.randint(0, 6)
        cv2.line(out, (x if left else w - 1 - x, 0), (x if left else w - 1 - x, h - 1), colour, rng.randint(1, 2))

    r = rng.random()
    if r < 0.55:
        rule(rng.random() < 0.5)
    elif r < 0.75:
        rule(True)
        rule(False)
    elif r < 0.9:
        for left in ((True, False) if rng.random() < 0.5 else (rng.random() < 0.5,)):
            bar(left)
    else:
        d = rng.randint(0, 5)
        cv2.rectangle(out, (d, d), (w - 1 - d, h - 1 - d), colour, rng.randint(1, 2))
    return out


def batch_from(imgs, rng, clutter=0.0):
    xs, ys = [], []
    for img in imgs:
        if rng.random() < 0.1:                      # grey scans
            img = cv2.cvtColor(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR)
        if clutter and rng.random() < clutter:
            img = add_clutter(cv2.resize(img, (W_IN, H_IN), interpolation=cv2.INTER_LINEAR), rng)
        x = to_input(img)
        xs += [x, x[:, ::-1, ::-1].copy()]          # upright, and turned 180 degrees
        ys += [0, 1]
    return torch.from_numpy(np.stack(xs)), torch.tensor(ys)


# -- shared by the classifiers ---------------------------------------------------------------

def export_checkpoint(net, ckpt, out, role, xs):
    """Exports the weights of one checkpoint (any step, not only the best) to
    out and checks the export against PyTorch on xs [N, 3, H, W]."""
    ck = torch.load(ckpt, map_location='cpu')
    net.load_state_dict(ck['model'])
    exporter.export_classifier(net, out, role, trained_with=f'{role} step {ck["step"]}')
    print(f'exported {out} from {ckpt} (step {ck["step"]}), ORT vs PyTorch max diff '
          f'{exporter.check_classifier(out, net, xs):.1e}')


def accuracy(net, X, Y, bs=256):
    net.eval()
    good = 0
    with torch.no_grad():
        for i in range(0, len(X), bs):
            good += int((net(torch.from_numpy(X[i:i + bs])).argmax(1).numpy() == Y[i:i + bs]).sum())
    return good / len(X)


class Trainer:
    """Checkpoint / resume / log / evaluate / export loop shared by the classifiers."""

    def __init__(self, name, a, net, out, role, aux=None):
        """aux: an optional training-only module with loss(net, batch) ->
        (logits, loss); saved and resumed with the network, never exported."""
        self.name, self.a, self.net, self.out, self.role = name, a, net, out, role
        self.aux = aux
        os.makedirs(a.ckpt_dir, exist_ok=True)
        os.makedirs(os.path.dirname(a.log), exist_ok=True)
        self.latest = os.path.join(a.ckpt_dir, f'{name}_latest.pt')
        self.best_path = os.path.join(a.ckpt_dir, f'{name}_best.pt')
        self.say = Log(a.log)
        torch.manual_seed(a.seed)
        self.rng = random.Random(a.seed)
        self.opt = torch.optim.Adam(net.parameters(), lr=a.lr, weight_decay=1e-5)
        self.step, self.best, self.extra = 0, -1.0, {}
        if os.path.exists(self.latest) and not a.fresh:
            ck = torch.load(self.latest, map_location='cpu')
            net.load_state_dict(ck['model'])
            # the head's parameters are the optimiser's second group: a checkpoint
            # saved without the head resumes the network's group and starts the head's
            if aux is not None and 'aux' in ck:
                aux.load_state_dict(ck['aux'])
                self.opt.add_param_group({'params': list(aux.parameters())})
            opt_state = ck['opt']
            if aux is None and 'aux' in ck:
                # resumed without the head the checkpoint was trained with: keep the network's group
                first = opt_state['param_groups'][:1]
                opt_state = {'state': {k: v for k, v in opt_state['state'].items() if k in first[0]['params']},
                             'param_groups': first}
                self.say('the checkpoint\'s training head is left out of this run')
            self.opt.load_state_dict(opt_state)
            if aux is not None and 'aux' not in ck:
                self.opt.add_param_group({'params': list(aux.parameters())})
                self.say('resuming without the training head\'s state: the head starts afresh')
            self.step, self.best, self.extra = ck['step'], ck['best'], ck.get('extra', {})
            self.rng.setstate(ck['py_rng'])
            torch.set_rng_state(ck['torch_rng'])
            self.say(f'resumed at step {self.step} (best accuracy {self.best:.4f})')
        else:
            if getattr(a, 'init', None):
                # a fine-tune: the weights of another run, a fresh optimiser and schedule from step 0
                ck = torch.load(a.init, map_location='cpu')
                net.load_state_dict(ck['model'])
                if aux is not None and 'aux' in ck:
                    aux.load_state_dict(ck['aux'])
                self.say(f'fine-tune from {a.init} (its step {ck["step"]}): {vars(a)}')
            else:
                self.say(f'fresh start: {n_params(net)} parameters, {vars(a)}')
            if aux is not None:
                self.opt.add_param_group({'params': list(aux.parameters())})

    def save(self, path=None):
        path = path or self.latest
        ck = {'model': self.net.state_dict(), 'opt': self.opt.state_dict(), 'step': self.step,
              'best': self.best, 'py_rng': self.rng.getstate(), 'torch_rng': torch.get_rng_state(),
              'extra': self.extra, 'args': vars(self.a)}
        if self.aux is not None:
            ck['aux'] = self.aux.state_dict()
        save_torch(ck, path)

    def run(self, next_batch, heldout, report=None):
        a, net, opt = self.a, self.net, self.opt
        X, Y = heldout
        eval_id = fingerprint(heldout)
        if self.extra.get('eval_id') != eval_id:
            if self.best >= 0:
                self.say(f'held-out set differs from the checkpoint\'s (best accuracy {self.best:.4f} dropped)')
            self.best, self.extra['eval_id'] = -1.0, eval_id
        net.train()
        if self.aux is not None:
            self.aux.train()

        def train_step(at):
            for g in opt.param_groups:
                g['lr'] = cosine_lr(at, a.steps, a.lr, warm=100, low=0.02 * a.lr)
            batch = next_batch(at)
            x, y = batch[:2]
            if self.aux is not None:
                logits, loss = self.aux.loss(net, batch)
            else:
                logits = net(x)
                loss = F.cross_entropy(logits, y, label_smoothing=0.05)
            opt.zero_grad()
            loss.backward()
            opt.step()
            self.step = at + 1
            return {'loss': float(loss) * len(y), 'n': len(y), 'good': int((logits.argmax(1) == y).sum())}

        def progress(at, sums, n, dt):
            return (f'step {at} loss {sums["loss"] / sums["n"]:.4f} train acc {sums["good"] / sums["n"]:.4f} '
                    f'lr {opt.param_groups[0]["lr"]:.2e} {dt / n:.2f} s/step')

        def evaluate(at):
            acc = accuracy(net, X, Y)
            extra = report(net) if report else ''
            self.say(f'eval step {at}: held-out accuracy {acc:.4f} ({len(Y)} samples){extra}')
            if acc > self.best:
                self.best = acc
                self.save(self.best_path)
                exporter.export_classifier(net, self.out, self.role, trained_with=f'{self.name} step {at}')
                d = exporter.check_classifier(self.out, net, X[:8])
                self.say(f'exported {self.out} ({os.path.getsize(self.out) / 1e6:.2f} MB), '
                         f'ORT vs PyTorch max diff {d:.1e}')
            net.train()

        def save(at):
            self.step = at
            self.save()

        loop = Loop(self.say, a.steps, a.eval_every, 1 if a.smoke else 50, a.ckpt_minutes, a.stop_after)
        self.step = loop.run(self.step, train_step, progress, evaluate, save)


def common_args(ap, steps, lr, eval_every, name):
    ap.add_argument('--steps', type=int, default=steps, help='length of the learning-rate schedule')
    ap.add_argument('--lr', type=float, default=lr)
    ap.add_argument('--eval-every', type=int, default=eval_every)
    ap.add_argument('--ckpt-minutes', type=float, default=5)
    ap.add_argument('--stop-after', type=float, default=0, help='minutes; stop with a checkpoint')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--fresh', action='store_true')
    ap.add_argument('--smoke', action='store_true', help='tiny run in a temporary folder (CI)')
    ap.add_argument('--ckpt-dir', default=os.path.join(HERE, 'checkpoints'))
    ap.add_argument('--log', default=os.path.join(HERE, 'logs', f'{name}_train.log'))
    ap.add_argument('--data-dir', default=os.path.join(HERE, 'data'))


def smoke_wrap(a, run, name, steps):
    """Runs `run(a)` in a temporary folder for a few steps, then resumes once."""
    tmp = tempfile.mkdtemp(prefix=f'{name}_smoke_')
    try:
        a.steps, a.eval_every = steps, steps
        a.out = os.path.join(tmp, f'{name}_model')
        a.ckpt_dir = a.data_dir = tmp
        a.log = os.path.join(tmp, f'{name}_train.log')
        run(a)
        a.steps += 2
        run(a)
        print('smoke ok')
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# -- the direction classifier (cls) -----------------------------------------------------------

def cls_heldout_set(path, n, smoke=False, lang='en'):
    def build():
        R = make_renderer('heldout', smoke, lang)
        X, Y = batch_from(crops(R, random.Random(20261215), n), random.Random(0))
        return X.numpy(), Y.numpy()
    return cached(path, build, keep=not smoke)


def checkpoint_widths(a):
    """The network's channel widths: --widths for a fresh run, else the ones the
    checkpoint being resumed (or, with --init, fine-tuned) was built with (so a
    resume never mixes shapes)."""
    latest = os.path.join(a.ckpt_dir, 'cls_latest.pt')
    source = latest if not a.fresh and os.path.exists(latest) else a.init
    if source:
        a.widths = torch.load(source, map_location='cpu').get('args', {}).get('widths', '24,48,64,96')
    return tuple(int(w) for w in a.widths.split(','))


class ReadingHead(torch.nn.Module):
    """Training only: reads the text of upright crops (CTC) from the
    classifier's stride-8 feature map, so that those features learn the shapes
    of letters and not only where ink sits in the box. Which way up a short
    word is, is much easier to tell for a network that can read it. The
    exported classifier does not contain the head."""

    SPLIT = 7           # body modules up to the stride-8 map (6 x 24 for a 48 x 192 input)
    MAX_LEN = 14        # texts longer than this are too squeezed at 24 steps to read

    def __init__(self, net, keys, weight):
        super().__init__()
        self.codec = Codec(keys)
        self.weight = weight
        c3 = [m for m in net.body[:self.SPLIT].modules() if isinstance(m, torch.nn.Conv2d)][-1].out_channels
        self.conv = torch.nn.Sequential(
            torch.nn.Conv2d(c3, 192, (H_IN // 8, 3), padding=(0, 1), bias=False),
            torch.nn.BatchNorm2d(192), torch.nn.ReLU(inplace=True))
        self.out = torch.nn.Conv1d(192, self.codec.n, 1)

    def targets(self, texts):
        """Class ids for the texts to read (None: not read). The head reads
        the Latin list only: a text with any character outside it (a Chinese
        line, or a Latin word inside one) is not read at all, since dropping
        the characters it cannot name would teach it that they are blank.
        Those crops train the direction alone."""
        out = []
        for t in texts:
            t = ' '.join(t.split()) if t else ''
            ok = t and all(c in self.codec.index for c in t)
            ids = self.codec.encode(t) if ok else []
            out.append(ids if 1 <= len(ids) <= self.MAX_LEN else None)
        return out

    def loss(self, net, batch):
        x, y, texts = batch
        f = net.body[:self.SPLIT](x)
        logits = net.classify(net.body[self.SPLIT:](f))
        loss = F.cross_entropy(logits, y, label_smoothing=0.05)
        tg = self.targets(texts)
        rows = [i for i, t in enumerate(tg) if t is not None]
        if rows:
            # batch rows alternate upright, turned: crop i is row 2 i
            r = self.out(self.conv(f[[2 * i for i in rows]]).squeeze(2))          # [n, C, T]
            lp = F.log_softmax(r, 1).permute(2, 0, 1)                             # [T, n, C]
            flat = torch.tensor([c for i in rows for c in tg[i]], dtype=torch.long)
            lens = torch.tensor([len(tg[i]) for i in rows], dtype=torch.long)
            ctc = F.ctc_loss(lp, flat, torch.full((len(rows),), lp.shape[0], dtype=torch.long), lens,
                             blank=0, reduction='mean', zero_infinity=True)
            loss = loss + self.weight * ctc
        return logits, loss


def export_cls(a):
    """--export-from: the network built with the checkpoint's own widths."""
    args = torch.load(a.export_from, map_location='cpu').get('args', {})
    net = Classifier(2, w=tuple(int(w) for w in args.get('widths', '24,48,64,96').split(',')), rows=H_IN // 16)
    X, _ = batch_from(crops(make_renderer('heldout'), random.Random(0), 4), random.Random(0))
    export_checkpoint(net, a.export_from, a.out, 'classifier', X.numpy())


def run_cls(a):
    net = Classifier(2, w=checkpoint_widths(a), rows=H_IN // 16)
    aux = ReadingHead(net, inputs()[2], a.read_weight) if a.read_weight > 0 else None
    tr = Trainer('cls', a, net, a.out, 'classifier', aux)
    zh = a.zh_share > 0 and not a.smoke
    # (renderer, page cutter) per language: Latin, and with --zh-share Chinese
    sources = {'en': (make_renderer('train', a.smoke), PageCrops('train') if a.page_share > 0 else None)}
    if zh:
        sources['zh'] = (make_renderer('train', lang='zh'), PageCrops('train', 'zh') if a.page_share > 0 else None)
    held = cls_heldout_set(os.path.join(a.data_dir, f'cls_heldout_{a.heldout}_v{HELDOUT_VERSION}.pkl'), a.heldout,
                           a.smoke)
    report = None
    if zh:
        # one classifier for every language: chosen on Latin and Chinese crops together
        held_zh = cls_heldout_set(os.path.join(a.data_dir, f'cls_heldout_zh_{a.heldout_zh}_v{HELDOUT_VERSION}.pkl'),
                                  a.heldout_zh, lang='zh')
        n_en = len(held[1])
        held = (np.concatenate([held[0], held_zh[0]]), np.concatenate([held[1], held_zh[1]]))

        def report(net):
            return (f'; Latin {accuracy(net, held[0][:n_en], held[1][:n_en]):.4f}, '
                    f'Chinese {accuracy(net, held[0][n_en:], held[1][n_en:]):.4f}')

    def new_crops(rng, n):
        """n new (crop, text): a share --zh-share of them Chinese; of each
        language a share --page-share cut from whole pages, the rest rendered."""
        n_zh = sum(rng.random() < a.zh_share for _ in range(n)) if zh else 0
        out = []
        for lang, k in (('en', n - n_zh), ('zh', n_zh)):
            if k:
                R, P = sources[lang]
                from_pages = sum(rng.random() < a.page_share for _ in range(k)) if P else 0
                out += crops(R, rng, k - from_pages, True) + (P.take(rng, from_pages) if from_pages else [])
        return out

    # Rendering (3-15 ms a crop) would be a good part of a step: keep a pool of (crop, text),
    # replace a few each step and draw the batch from the pool.
    pool = []

    def next_batch(step):
        rng = random.Random(a.seed * 1000003 + step)
        n = a.batch // 2 if len(pool) < a.batch // 2 else a.new_per_step
        for c in new_crops(rng, n):
            if len(pool) < a.pool:
                pool.append(c)
            else:
                pool[rng.randrange(len(pool))] = c
        drawn = [pool[rng.randrange(len(pool))] for _ in range(a.batch // 2)]
        X, Y = batch_from([img for img, _ in drawn], rng, a.clutter)
        return X, Y, [text for _, text in drawn]

    if a.pool > a.batch // 2:   # start from a full pool (drawn for the step we start at)
        rng = random.Random(a.seed * 7919 + tr.step)
        n_zh = int(a.pool // 4 * a.zh_share) if zh else 0
        pool.extend(crops(sources['en'][0], rng, a.pool // 4 - n_zh, True))
        if n_zh:
            pool.extend(crops(sources['zh'][0], rng, n_zh, True))
    tr.run(next_batch, held, report)


def cls_options(ap):
    ap.add_argument('--batch', type=int, default=64, help='crops per step (half upright, half turned)')
    ap.add_argument('--heldout', type=int, default=1500, help='held-out crops (each both ways up)')
    ap.add_argument('--pool', type=int, default=20000, help='rendered crops kept and drawn from')
    ap.add_argument('--new-per-step', type=int, default=8, help='new crops rendered per step')
    ap.add_argument('--page-share', type=float, default=0.0,
                    help='share of the new crops cut from whole generated pages')
    ap.add_argument('--read-weight', type=float, default=0.0,
                    help='weight of the training-only reading loss (0: no reading head)')
    ap.add_argument('--clutter', type=float, default=0.0,
                    help='share of the crops given rules, cell borders or a frame')
    ap.add_argument('--zh-share', type=float, default=0.0,
                    help='share of the new crops from Chinese lines and pages (also scored on Chinese held-out crops)')
    ap.add_argument('--heldout-zh', type=int, default=1000, help='Chinese held-out crops (each both ways up)')
    ap.add_argument('--init', metavar='CKPT',
                    help='a fine-tune: start from the weights of CKPT with a fresh optimiser and schedule '
                         '(when --ckpt-dir holds no cls_latest.pt to resume)')
    ap.add_argument('--out', default=os.path.join(ROOT, 'models', 'det', 'cls_model'))
    ap.add_argument('--widths', default='24,48,64,96', help='channels of the four stages (a fresh run)')
    ap.add_argument('--export-from', metavar='CKPT',
                    help='only export the weights of a checkpoint (e.g. checkpoints/cls_latest.pt) to --out')


def cls_smoke(a):
    a.batch, a.heldout, a.pool = 8, 16, 24


# -- the page orientation model (ori) ---------------------------------------------------------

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


def make_gen(split, smoke=False, contents=0.07):
    if smoke:                               # the same texts and fonts on every machine
        fs, pools, keys = fixed.inputs()
    else:
        fs, pools, keys = inputs()
    return pages.PageGenerator(fs, pools, keys, split, contents=contents)


def ori_heldout_set(path, n, smoke=False):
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
    held = ori_heldout_set(os.path.join(a.data_dir, f'ori_heldout_{a.heldout}.pkl'), a.heldout, a.smoke)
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


def export_ori(a):
    """--export-from: checked on a few held-out pages."""
    X, _ = ori_heldout_set(os.path.join(a.data_dir, f'ori_heldout_{a.heldout}.pkl'), a.heldout)
    export_checkpoint(new_net(), a.export_from, a.out, 'orientation', X[:8])


def ori_options(ap):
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


def ori_smoke(a):
    a.batch, a.heldout, a.start_pages = 8, 2, 2


# -- the tasks -----------------------------------------------------------------------------------

# about: the options' description; options(ap): the task's own options; run(a): a
# training run; export(a): --export-from; smoke(a): the sizes of a --smoke run
Task = collections.namedtuple('Task', 'about options run export smoke')

TASKS = {'cls': Task(CLS_ABOUT, cls_options, run_cls, export_cls, cls_smoke),
         'ori': Task(ORI_ABOUT, ori_options, run_ori, export_ori, ori_smoke)}


def main(argv=None, task='cls'):
    t = TASKS[task]
    ap = argparse.ArgumentParser(description=t.about, formatter_class=argparse.RawDescriptionHelpFormatter)
    common_args(ap, 1500, 2e-3, 250, task)
    t.options(ap)
    a = parse_args(ap, argv)
    torch.set_num_threads(1)
    if a.export_from:
        t.export(a)
    elif getattr(a, 'score_dir', None):             # ori only: score an exported model
        score_dir(a.model, a.score_dir)
    elif a.smoke:
        t.smoke(a)
        smoke_wrap(a, t.run, task, 3)
    else:
        t.run(a)
