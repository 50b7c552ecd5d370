#!/usr/bin/env python3
"""Trains the text-line recogniser from random initialisation on rendered lines.

    /usr/bin/python3 -m ardux_train.train rec              # from nothing, or resume rec_latest.pt
    /usr/bin/python3 -m ardux_train.train rec --fresh      # ignore an existing checkpoint
    /usr/bin/python3 -m ardux_train.train rec --smoke      # a few steps on tiny data, export included

Lines are rendered on the fly (data/render.py), grouped by width into
fixed-size buckets (one tensor shape per bucket), and learnt with CTC.
Everything runs on one thread, or with --threads 0 on the cores the rest of
the machine leaves idle; --precision, --channels-last and --fused-head set the
pace (pace.py). The run writes, under --work (default
training/):
  checkpoints/rec_latest.pt  weights, optimiser, step (every --ckpt-minutes)
  checkpoints/rec_best.pt    weights of the best held-out character error rate
  logs/rec_train.log         losses, speed, held-out figures
and exports the best model to --export (default models/rec/rec_model), each
export checked with onnx.checker and against ONNX Runtime.
"""
import argparse
import os
import random
import time

from ardux_train.paths import ROOT, TRAINING as HERE

os.environ.setdefault('OMP_NUM_THREADS', '1')
os.environ.setdefault('MKL_NUM_THREADS', '1')
os.environ.setdefault('OMP_WAIT_POLICY', 'PASSIVE')     # idle threads sleep: --threads 0 shares the machine

import cv2  # noqa: E402
import numpy as np  # noqa: E402
import torch  # noqa: E402

cv2.setNumThreads(1)

from ardux_train.data import conditions as cond
from ardux_train.data import corpus
from ardux_train.data.heldout_lines import make_eval_set
from ardux_train import ckpt as ckpts
from ardux_train import exporter
from ardux_train import pace
from ardux_train.loop import Cores, Log, Loop, cached, cosine_lr, ema_update, parse_args, save_torch
from ardux_train.data import fonts as fontlib
from ardux_train.keys import DEFAULT_OUT as KEYS_PATH, ZH_OUT as ZH_KEYS_PATH, read_keys
from ardux_train.models.recogniser import Codec, Recogniser, STRIDE, edit_distance, to_input
from ardux_train.data.render import LineRenderer

BUCKETS = (128, 192, 256, 320, 384, 512, 640, 768, 896, 1024, 1280, 1536, 1792, 2048)
# Network sizes per language pack. Chinese needs a wider CNN to tell 6,763
# hanzi apart; the stride stays 4 so narrow Latin letters keep their steps.
ARCH = {'en': {}, 'zh': {'ch': (32, 64, 128, 192), 'feat': 256, 'hidden': 128}}


def bucket_of(w, buckets):
    for b in buckets:
        if w <= b:
            return b
    return None


def pad_to(img, width, white):
    w = img.shape[1]
    if w == width:
        return img
    if white:
        return cv2.copyMakeBorder(img, 0, 0, 0, width - w, cv2.BORDER_CONSTANT, value=(255, 255, 255))
    return cv2.copyMakeBorder(img, 0, 0, 0, width - w, cv2.BORDER_REPLICATE)


class Batches:
    """Endless stream of (x, targets, target_lengths) batches of one bucket width each."""

    def __init__(self, renderer, codec, seed, batch_pixels, buckets):
        self.r = renderer
        self.codec = codec
        self.rng = random.Random(seed)
        self.buckets = [b for b in buckets if b <= renderer.max_width]
        self.size = {b: max(4, batch_pixels // b) for b in self.buckets}
        self.pending = {b: [] for b in self.buckets}
        self.lines = 0

    def __iter__(self):
        return self

    def __next__(self):
        while True:
            img, text, _ = self.r.sample(self.rng)
            self.lines += 1
            ids = self.codec.encode(text)
            b = bucket_of(img.shape[1], self.buckets)
            if b is None or not ids or len(ids) > b // STRIDE:
                continue
            self.pending[b].append((pad_to(img, b, self.rng.random() < 0.5), ids))
            if len(self.pending[b]) >= self.size[b]:
                items, self.pending[b] = self.pending[b], []
                x = torch.from_numpy(np.stack([to_input(i) for i, _ in items]))
                tg = torch.tensor([c for _, ids in items for c in ids], dtype=torch.long)
                tl = torch.tensor([len(ids) for _, ids in items], dtype=torch.long)
                return x, tg, tl


def recognise(net, codec, imgs, batch_pixels=16384, exact=False):
    """Greedy decoding of uint8 BGR line images. exact=True runs each line at its own width."""
    net.eval()
    order = sorted(range(len(imgs)), key=lambda i: imgs[i].shape[1])
    out = [None] * len(imgs)
    with torch.no_grad():
        i = 0
        while i < len(order):
            if exact:
                group = [order[i]]
                width = imgs[order[i]].shape[1]
            else:
                width = max(BUCKETS[0], imgs[order[i]].shape[1])
                width = bucket_of(width, BUCKETS) or ((width + 127) // 128 * 128)
                group = []
                while i + len(group) < len(order) and imgs[order[i + len(group)]].shape[1] <= width \
                        and len(group) * width < batch_pixels:
                    group.append(order[i + len(group)])
            x = torch.from_numpy(np.stack([to_input(pad_to(imgs[j], width, True)) for j in group]))
            if exact:
                x = torch.nn.functional.pad(x, (0, STRIDE - 1, 0, 0), mode='replicate')
            ids = net(x).argmax(2).numpy()
            for j, row in zip(group, ids):
                out[j] = codec.decode(row)
            i += len(group)
    return out


def score(preds, items):
    errs = chars = right = 0
    for p, (_, t, _) in zip(preds, items):
        errs += edit_distance(p, t)
        chars += len(t)
        right += p == t
    return errs / max(1, chars), right / max(1, len(items))


class _CtcOnUsedClasses(torch.autograd.Function):
    """CTC (mean over the batch of loss / target length, infeasible lines
    zeroed) on log probabilities that hold only some of the classes.

    PyTorch's CTC backward gives exp(lp) - posterior, the gradient with respect
    to the logits when lp is a full log-softmax. On a subset of the classes
    exp(lp) no longer sums to one, so the true gradient with respect to lp,
    -posterior, is formed here and the log-softmax's own backward does the rest."""

    @staticmethod
    def forward(ctx, lp, targets, input_lengths, target_lengths):
        with torch.enable_grad():
            x = lp.detach().requires_grad_()
            losses = torch.nn.functional.ctc_loss(x, targets, input_lengths, target_lengths, blank=0,
                                                  reduction='none', zero_infinity=True)
            g, = torch.autograd.grad(losses.sum(), x)
        feasible = (g.abs().sum((0, 2)) > 0).to(lp.dtype)            # zeroed lines have no gradient
        scale = 1.0 / (target_lengths.clamp(min=1).to(lp.dtype) * lp.shape[1])
        ctx.save_for_backward((g - x.detach().exp() * feasible[None, :, None]) * scale[None, :, None])
        return (losses * scale).sum()

    @staticmethod
    def backward(ctx, grad_out):
        grad, = ctx.saved_tensors
        return grad * grad_out, None, None, None


def used_classes(targets):
    """The classes a batch's targets use, blank first (class 0), and the
    targets renumbered into that list."""
    used, inv = torch.unique(torch.cat([targets.new_zeros(1), targets]), return_inverse=True)
    return used, inv[1:]


def _ctc_used(lp, targets, target_lengths):
    """lp [B,T,K]: log probabilities of the used classes."""
    il = torch.full((lp.shape[0],), lp.shape[1], dtype=torch.long)
    return _CtcOnUsedClasses.apply(lp.permute(1, 0, 2), targets, il, target_lengths)


def ctc_loss(logits, targets, target_lengths):
    """CTC over the classes the batch uses. The loss only reads the log
    probabilities of the blank and of the targets' classes, so they are picked
    out of the full log-softmax first: the same loss and gradients, but the
    loss's own work no longer grows with the size of the character list
    (7,185 classes for Chinese against a few hundred a batch uses)."""
    used, inv = used_classes(targets)
    return _ctc_used(logits.float().log_softmax(2).index_select(2, used), inv, target_lengths)


def ctc_loss_fused(features, fc, targets, target_lengths):
    """ctc_loss(fc(features), ...) with the classifier layer fused into the
    loss (pace.head_log_probs): the same value and gradients, in float32."""
    used, inv = used_classes(targets)
    return _ctc_used(pace.head_log_probs(features, fc.weight, fc.bias, used), inv, target_lengths)


class Stepper:
    """One training step's arithmetic at given pace settings: forward (under
    autocast for bf16), loss, backward, clipping, Adam and the weight average.
    The trainer and the speed benchmark run the same code."""

    def __init__(self, net, ema, opt, precision='fp32', channels_last=False, fused_head=False):
        self.net, self.ema, self.opt = net, ema, opt
        self.precision, self.channels_last, self.fused_head = precision, channels_last, fused_head

    def __call__(self, x, tg, tl, lr, decay):
        net = self.net
        if self.channels_last:
            x = x.contiguous(memory_format=torch.channels_last)
        for g in self.opt.param_groups:
            g['lr'] = lr
        with pace.autocast(self.precision):
            out = net.features(x) if self.fused_head else net(x)
        loss = ctc_loss_fused(out, net.fc, tg, tl) if self.fused_head else ctc_loss(out, tg, tl)
        self.opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 5.0)
        self.opt.step()
        ema_update(self.ema, net, decay)
        return float(loss)


def renderers(a, datadir):
    """The character list, its codec, the Latin fonts, and the training and
    held-out line renderers of the run's settings `a`."""
    zh = a.lang == 'zh'
    keys = read_keys(a.keys)
    codec = Codec(keys)
    if a.tiny_data:                 # the checks' fixed texts and fonts, the same on every machine
        from ardux_train.data import fixed
        pools, fonts = fixed.pools(), fixed.fonts()
    else:
        pools = corpus.load(os.path.join(datadir, 'corpus.json'))
        fonts = fontlib.load(os.path.join(datadir, 'fonts.json'))
    cjk_fonts, samplers = [], {}
    if zh:
        from ardux_train.data import corpus_zh
        from ardux_train.data.textgen_zh import TextSamplerZh
        if a.tiny_data:
            pools_zh, cjk_fonts = fixed.pools_zh(), fixed.cjk_fonts()
        else:
            pools_zh = corpus_zh.load(os.path.join(datadir, 'corpus_zh.json'))
            cjk_fonts = fontlib.load(os.path.join(datadir, 'fonts_zh.json'), cjk=True)
        samplers = {s: TextSamplerZh(pools_zh, pools, keys, s) for s in ('train', 'heldout')}
    train_r = LineRenderer(fonts, pools, keys, 'train', a.max_width, text=samplers.get('train'),
                           cjk_fonts=cjk_fonts)
    held_r = LineRenderer(fonts, pools, keys, 'heldout', a.max_width, text=samplers.get('heldout'),
                          cjk_fonts=cjk_fonts)
    return keys, codec, fonts, train_r, held_r


def lr_at(step, a):
    return cosine_lr(step, a.steps, a.lr, a.warmup, a.lr_min)


def ema_decay(step, a):
    return min(a.ema, (1 + step) / (10 + step))


def make_nets(nclass, arch, lr, channels_last=False):
    """The network, its weight average (what is scored and exported: float32,
    NCHW) and Adam over the network's weights."""
    net = Recogniser(nclass, **arch)
    if channels_last:
        pace.to_channels_last(net)
    opt = torch.optim.Adam(net.parameters(), lr=lr)
    ema = Recogniser(nclass, **arch)
    ema.load_state_dict(net.state_dict())
    ema.eval()
    return net, ema, opt


def restore(net, ema, opt, ck):
    """A checkpoint's weights, average and optimiser, in the layout of `net`."""
    net.load_state_dict(ck['model'])
    ema.load_state_dict(ck.get('ema', ck['model']))
    opt.load_state_dict(ck['opt'])
    pace.match_layout(opt)


def plain_state(net):
    """net's weights as checkpoints hold them, whatever layout it trains in."""
    return {k: v.contiguous() for k, v in net.state_dict().items()}


def parser():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--work', default=HERE, help='folder for checkpoints/, logs/, data/')
    ap.add_argument('--lang', choices=sorted(ARCH), default='en',
                    help='language pack: en (Latin, models/rec) or zh (Chinese and Latin, models/zh/rec)')
    ap.add_argument('--export', help='default models/rec/rec_model (en), models/zh/rec/rec_model (zh); '
                                     'runs/NAME/rec_model for a run given another --name')
    ap.add_argument('--keys', help='default models/keys.txt (en), models/zh/keys.txt (zh)')
    ap.add_argument('--steps', type=int, default=60000, help='length of the learning-rate schedule')
    ap.add_argument('--until', type=int, default=0,
                    help='stop at this step (0: --steps), the schedule still that of --steps; e.g. an A/B arm')
    ap.add_argument('--stop-after', type=float, default=0, help='stop after this many minutes (0: run to --steps)')
    ap.add_argument('--lr', type=float, default=1e-3)
    ap.add_argument('--lr-min', type=float, default=2e-5)
    ap.add_argument('--warmup', type=int, default=500)
    ap.add_argument('--batch-pixels', type=int, default=32 * 320, help='batch size x bucket width')
    ap.add_argument('--max-width', type=int, default=2048)
    ap.add_argument('--seed', type=int, default=20261215)
    ap.add_argument('--ema', type=float, default=0.999, help='decay of the weight average that is exported')
    ap.add_argument('--eval-every', type=int, default=500)
    ap.add_argument('--eval-lines', type=int, default=2000)
    ap.add_argument('--clean-lines', type=int, default=500)
    ap.add_argument('--eval-subset', type=int, default=800,
                    help='held-out lines scored during training (eval rec-heldout scores them all)')
    ap.add_argument('--ckpt-minutes', type=float, default=5)
    ap.add_argument('--log-every', type=int, default=50)
    ap.add_argument('--data-dir', help='caches: corpus, fonts, held-out lines (default WORK/data)')
    ap.add_argument('--conditions', type=cond.parse_mix, default={},
                    help='JSON object: share of the lines drawn under each real page condition, '
                         'e.g. \'{"bilevel": 0.1, "screen": 0.1}\' (see data/conditions.py)')
    ap.add_argument('--cond-lines', type=int, default=600,
                    help='held-out lines drawn under the conditions of --conditions; the best model is '
                         'then chosen on the mean of their CER and the held-out CER')
    ap.add_argument('--init', metavar='CKPT',
                    help='start from the weights (and weight average) of this checkpoint when WORK has none')
    ap.add_argument('--fresh', action='store_true', help='start over even if a checkpoint exists')
    ap.add_argument('--name', help='run name: checkpoints/NAME_latest.pt, logs/NAME_train.log '
                                   '(default rec, rec_zh)')
    ap.add_argument('--fork', metavar='CKPT',
                    help='when NAME has no checkpoint yet, go on from the whole state of CKPT (step, '
                         'optimiser, average), e.g. an A/B arm beside the run it comes from')
    ap.add_argument('--threads', type=int, default=1,
                    help='threads of the network\'s arithmetic; 0: the cores the rest of the machine leaves idle, '
                         'looked at every 20 s')
    ap.add_argument('--smoke', action='store_true', help='a few steps on tiny data, export and check included')
    ap.add_argument('--tiny-data', action='store_true', help='the fixed texts and fonts of the checks (smoke mode)')
    pace.add_options(ap, channels_last=True, fused_head=False)
    return ap


def default_export(name, zh):
    """Where a run's best model goes when --export names no file: the shipped
    model for the pack's own run (rec, rec_zh), runs/NAME/rec_model for any
    other, so an A/B arm or a trial never writes over what ships."""
    if name in (None, 'rec_zh' if zh else 'rec'):
        return os.path.join(ROOT, 'models', *(['zh'] if zh else []), 'rec', 'rec_model')
    return os.path.join(HERE, 'runs', name, 'rec_model')


def main(argv=None):
    a = parse_args(parser(), argv)

    if a.smoke:
        import tempfile
        a.work = a.work if a.work != HERE else tempfile.mkdtemp(prefix='rec_smoke_')
        a.export = os.path.join(a.work, 'rec_model')
        a.steps, a.warmup, a.batch_pixels, a.max_width = 6, 2, 4 * 256, 384
        a.eval_every, a.eval_lines, a.clean_lines, a.log_every = 3, 24, 8, 1
        a.fresh = a.tiny_data = True
    zh = a.lang == 'zh'
    a.keys = a.keys or (ZH_KEYS_PATH if zh else KEYS_PATH)
    a.export = a.export or default_export(a.name, zh)
    cores = Cores(a.threads)
    ckdir = os.path.join(a.work, 'checkpoints')
    logdir = os.path.join(a.work, 'logs')
    datadir = a.data_dir or os.path.join(a.work, 'data')
    for d in (ckdir, logdir, datadir):
        os.makedirs(d, exist_ok=True)
    name = a.name or ('rec_zh' if zh else 'rec')
    say = Log(os.path.join(logdir, f'{name}_train.log'), '%Y-%m-%d %H:%M:%S')
    latest = os.path.join(ckdir, f'{name}_latest.pt')
    best = os.path.join(ckdir, f'{name}_best.pt')

    t0 = time.time()
    keys, codec, fonts, train_r, held_r = renderers(a, datadir)
    tag = ('zh_' if zh else '') + ('tiny' if a.tiny_data else f'{a.max_width}')
    # Chinese held-out lines are drawn in the Chinese faces, every one equally often
    eval_fams = held_r.cjk_families if zh else None
    sets_rendered_now = not os.path.exists(os.path.join(datadir, f'heldout_{a.eval_lines}_{tag}.pkl'))
    heldout = cached(os.path.join(datadir, f'heldout_{a.eval_lines}_{tag}.pkl'),
                     lambda: make_eval_set(held_r, a.eval_lines, 7, families=eval_fams))
    clean = cached(os.path.join(datadir, f'clean_{a.clean_lines}_{tag}.pkl'),
                   lambda: make_eval_set(held_r, a.clean_lines, 8, clean=True, families=eval_fams))
    mix = cond.Conditions(a.conditions)
    train_r.conditions = mix or None
    names = [n for n in cond.NAMES if a.conditions.get(n)]
    cond_set = cached(os.path.join(datadir, f'cond_{a.cond_lines}_{"-".join(names)}_{tag}.pkl'),
                      lambda: make_eval_set(held_r, a.cond_lines, 9, families=eval_fams, conditions=names)) \
        if names and a.cond_lines else []
    import hashlib
    eval_id = hashlib.md5(''.join(t + '\n' for _, t, _ in heldout[:a.eval_subset] + clean + cond_set).encode()
                          + b''.join(i[:, :8].tobytes() for i, _, _ in heldout[:a.eval_subset] + cond_set)).hexdigest()
    say(f'data ready in {time.time() - t0:.0f}s: {len(fonts)} fonts, {len(keys)} keys, '
              f'{len(heldout)} held-out + {len(clean)} clean lines')

    torch.manual_seed(a.seed)
    arch = ARCH[a.lang]
    precision = pace.resolve_precision(a.precision)
    if a.channels_last or a.fused_head:
        pace.big_buffers()
    net, ema, opt = make_nets(codec.n, arch, a.lr, a.channels_last)
    say(f'pace: {precision}, {"channels-last" if a.channels_last else "NCHW"}, '
        f'{"fused" if a.fused_head else "plain"} head')
    step, best_cer, trained_s = 0, float('inf'), 0.0
    source = latest if os.path.exists(latest) and not a.fresh else a.fork if a.fork and not a.fresh else None
    if source:
        ck = ckpts.load(source)
        restore(net, ema, opt, ck)
        step, best_cer, trained_s = ck['step'], ck['best_cer'], ck.get('trained_s', 0.0)
        if ck.get('eval_id') != eval_id and ('eval_id' in ck or sets_rendered_now):
            # the held-out lines were rendered anew (another machine, a changed renderer):
            # the old best figure does not compare, the next evaluation sets it again
            say(f'held-out set differs from the checkpoint\'s (best CER {best_cer:.4f} dropped)')
            best_cer = float('inf')
        torch.set_rng_state(ck['torch_rng'])
        say(f'resumed from {source} at step {step} (best CER {best_cer:.4f}, '
                  f'{trained_s / 3600:.2f} h trained)')
    elif a.init:
        ck = ckpts.load(a.init)
        net.load_state_dict(ck['model'])
        ema.load_state_dict(ck.get('ema', ck['model']))
        say(f'fine-tune from the weights of {a.init} (its step {ck.get("step")}), seed {a.seed}, '
            f'conditions {a.conditions}')
    else:
        say(f'fresh start, seed {a.seed}, {sum(p.numel() for p in net.parameters())} parameters')
    # the data stream is seeded by (seed, step) so a resumed run is reproducible too
    batches = Batches(train_r, codec, a.seed * 1000003 + step, a.batch_pixels, BUCKETS)

    def checkpoint(step):
        save_torch(ckpts.pack({'model': plain_state(net), 'ema': ema.state_dict(), 'opt': opt.state_dict(),
                               'step': step, 'best_cer': best_cer, 'trained_s': state['trained_s'],
                               'torch_rng': torch.get_rng_state(), 'nclass': codec.n, 'arch': arch,
                               'args': vars(a), 'eval_id': eval_id}), latest)

    def evaluate(step):
        nonlocal best_cer
        te = time.time()
        sub = heldout[:a.eval_subset]
        cer, acc = score(recognise(ema, codec, [i for i, _, _ in sub]), sub)
        ccer, cacc = score(recognise(ema, codec, [i for i, _, _ in clean]), clean)
        msg = (f'eval step {step}: {len(sub)} held-out CER {cer:.4f} line acc {acc:.4f} | clean CER {ccer:.4f} '
               f'line acc {cacc:.4f}')
        if cond_set:
            kcer, kacc = score(recognise(ema, codec, [i for i, _, _ in cond_set]), cond_set)
            msg += f' | {len(cond_set)} condition lines CER {kcer:.4f} line acc {kacc:.4f}'
            cer = (cer + kcer) / 2                   # what the best model is chosen by
        msg += f' ({time.time() - te:.0f}s)'
        if cer < best_cer:
            best_cer = cer
            save_torch({'model': ema.state_dict(), 'step': step, 'cer': cer, 'clean_cer': ccer,
                         'nclass': codec.n, 'arch': arch}, best)
            try:
                exporter.export(ema, a.export, a.keys, trained_with=f'{name} step {step}')
                diff = exporter.check(a.export, ema)
                msg += f' | new best, exported {a.export}, ORT max diff {diff:.1e}'
            except Exception as e:       # keep training; the log says what went wrong
                msg += f' | new best, EXPORT FAILED: {e}'
        say(msg)
        ema.eval()

    state = {'trained_s': trained_s}

    stepper = Stepper(net, ema, opt, precision, a.channels_last, a.fused_head)

    def train_step(at):
        ts = time.time()
        n = cores.check()
        if n:
            say(f'threads: {n}')
        x, tg, tl = next(batches)
        loss = stepper(x, tg, tl, lr_at(at, a), ema_decay(at, a))
        state['trained_s'] += time.time() - ts
        return {'loss': loss, 'lines': x.shape[0]}

    def progress(at, sums, n, dt):
        return (f'step {at} loss {sums["loss"] / n:.4f} lr {lr_at(at, a):.2e} '
                f'{sums["lines"] / dt:.1f} lines/s {dt / n:.2f} s/step')

    net.train()
    last = min(a.steps, a.until) if a.until else a.steps
    loop = Loop(say, last, a.eval_every, a.log_every, a.ckpt_minutes, a.stop_after)
    step = loop.run(step, train_step, progress, evaluate, checkpoint)
    if a.smoke:
        assert os.path.exists(a.export) and os.path.exists(latest), 'smoke run left no model/checkpoint'
        # the same folder again: the run must resume from the checkpoint and go on
        more = main(['--tiny-data', '--lang', a.lang, '--work', a.work, '--export', a.export, '--steps', str(step + 2),
                     '--warmup', '2', '--batch-pixels', str(a.batch_pixels), '--max-width', str(a.max_width),
                     '--eval-every', '1000', '--eval-lines', str(a.eval_lines),
                     '--clean-lines', str(a.clean_lines), '--log-every', '1'])
        assert more == step + 2, 'resumed smoke run did not continue from the checkpoint'
        say(f'smoke run passed in {time.time() - t0:.0f}s; files in {a.work}')
    return step


if __name__ == '__main__':
    main()
