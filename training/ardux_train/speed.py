"""Training speed per core, old settings against new, in one run:

    /usr/bin/python3 -m ardux_train.speed rec --lang zh     # Chinese recogniser
    /usr/bin/python3 -m ardux_train.speed rec               # Latin recogniser

Two worker processes of one thread each start from the run's checkpoint
(checkpoints/NAME_latest.pt, only read) and draw the same batches from the
trainer's own stream (seeded by the checkpoint's step). Each times whole
training steps as the trainer runs them: drawing the lines, forward,
backward, clipping, Adam and the weight average. Arm `old` has the settings
the trainer ran before the pace options (float32, NCHW, the plain classifier
layer); arm `new` has the run's settings now (its config and the trainer's
defaults). The workers take turns, a few steps each, one at a time, in
alternating order, and count CPU seconds (time.process_time), so other work
on the machine matters little. The last line reads

    lines/s per core: OLD -> NEW (xRATIO)
"""
import argparse
import json
import os
import subprocess
import sys
import time

from ardux_train.paths import TRAINING

OLD = {'precision': 'fp32', 'channels_last': False, 'fused_head': False, 'big_buffers': False}
ONE_THREAD = {'OMP_NUM_THREADS': '1', 'MKL_NUM_THREADS': '1', 'OPENBLAS_NUM_THREADS': '1'}


def run_settings(lang, extra=()):
    """The recogniser run's settings: its config file, then `extra` options."""
    from ardux_train.loop import parse_args
    from ardux_train.train import default_config
    from ardux_train.trainers import rec
    argv = ['--lang', lang, *extra]
    return parse_args(rec.parser(), default_config('rec', argv) + argv)


def new_settings(a):
    from ardux_train import pace
    return {'precision': pace.resolve_precision(a.precision), 'channels_last': bool(a.channels_last),
            'fused_head': bool(a.fused_head), 'big_buffers': bool(a.channels_last or a.fused_head)}


def worker(lang, arm, checkpoint, extra):
    """Serves `steps K` requests on stdin with one JSON line each on stdout."""
    import torch
    import cv2
    torch.set_num_threads(1)
    cv2.setNumThreads(1)
    from ardux_train import ckpt as ckpts
    from ardux_train import pace
    from ardux_train.data import conditions as cond
    from ardux_train.keys import DEFAULT_OUT, ZH_OUT
    from ardux_train.trainers import rec
    a = run_settings(lang, extra)
    a.keys = a.keys or (ZH_OUT if lang == 'zh' else DEFAULT_OUT)
    keys, codec, _, train_r, _ = rec.renderers(a, a.data_dir or os.path.join(a.work, 'data'))
    train_r.conditions = cond.Conditions(a.conditions) or None
    if arm['big_buffers']:
        pace.big_buffers()
    torch.manual_seed(a.seed)
    net, ema, opt = rec.make_nets(codec.n, rec.ARCH[lang], a.lr, arm['channels_last'])
    ck = ckpts.load(checkpoint)
    rec.restore(net, ema, opt, ck)
    net.train()
    step = ck['step']
    batches = rec.Batches(train_r, codec, a.seed * 1000003 + step, a.batch_pixels, rec.BUCKETS)
    stepper = rec.Stepper(net, ema, opt, arm['precision'], arm['channels_last'], arm['fused_head'])
    print(json.dumps({'ready': step}), flush=True)
    for line in sys.stdin:
        k = int(line.split()[1])
        out = {'lines': 0, 'data_s': 0.0, 'step_s': 0.0, 'loss': 0.0, 'steps': k}
        for _ in range(k):
            t0 = time.process_time()
            x, tg, tl = next(batches)
            t1 = time.process_time()
            torch.manual_seed(step)                  # the same dropout in both arms
            out['loss'] += stepper(x, tg, tl, rec.lr_at(step, a), rec.ema_decay(step, a))
            t2 = time.process_time()
            out['lines'] += x.shape[0]
            out['data_s'] += t1 - t0
            out['step_s'] += t2 - t1
            step += 1
        print(json.dumps(out), flush=True)


class Worker:
    def __init__(self, name, lang, arm, checkpoint, extra):
        env = dict(os.environ, **ONE_THREAD)
        cmd = [sys.executable, '-m', 'ardux_train.speed', '--worker', json.dumps(arm), '--lang', lang,
               '--checkpoint', checkpoint, 'rec', *extra]
        self.name, self.arm = name, arm
        self.p = subprocess.Popen(cmd, cwd=TRAINING, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        self.total = {'lines': 0, 'data_s': 0.0, 'step_s': 0.0, 'loss': 0.0, 'steps': 0}

    def reply(self):
        line = self.p.stdout.readline()
        if not line:
            raise SystemExit(f'speed: worker {self.name} ended (exit {self.p.wait()})')
        return json.loads(line)

    def steps(self, k, count=True):
        self.p.stdin.write(f'steps {k}\n')
        self.p.stdin.flush()
        r = self.reply()
        if count:
            for key in self.total:
                self.total[key] += r[key]
        return r

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def describe(arm):
    return (f'{arm["precision"]}, {"channels-last" if arm["channels_last"] else "NCHW"}, '
            f'{"fused" if arm["fused_head"] else "plain"} head{", big buffers" if arm["big_buffers"] else ""}')


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('model', choices=['rec'])
    ap.add_argument('--lang', default='en', choices=['en', 'zh'])
    ap.add_argument('--checkpoint', help='default checkpoints/rec_latest.pt (en), rec_zh_latest.pt (zh)')
    ap.add_argument('--rounds', type=int, default=4, help='turns of each arm')
    ap.add_argument('--steps', type=int, default=3, help='steps an arm runs in one turn')
    ap.add_argument('--worker', help=argparse.SUPPRESS)
    a, extra = ap.parse_known_args(argv)
    checkpoint = a.checkpoint or os.path.join(TRAINING, 'checkpoints',
                                              'rec_zh_latest.pt' if a.lang == 'zh' else 'rec_latest.pt')
    if a.worker:
        return worker(a.lang, json.loads(a.worker), checkpoint, extra)
    if not os.path.exists(checkpoint):
        raise SystemExit(f'speed: no checkpoint {checkpoint}')
    new = new_settings(run_settings(a.lang, extra))
    arms = [Worker('old', a.lang, OLD, checkpoint, extra), Worker('new', a.lang, new, checkpoint, extra)]
    try:
        for w in arms:
            step = w.reply()['ready']
        print(f'from {checkpoint} at step {step}; one thread per arm; {a.rounds} turns of {a.steps} steps',
              flush=True)
        for w in arms:
            w.steps(1, count=False)                  # first step: allocations, lazy set-up
        for r in range(a.rounds):
            for w in (arms if r % 2 == 0 else arms[::-1]):
                got = w.steps(a.steps)
                print(f'turn {r + 1} {w.name}: {got["lines"]} lines, {got["step_s"] / got["steps"]:.2f} s/step '
                      f'+ {got["data_s"] / got["steps"]:.2f} s drawing, loss {got["loss"] / got["steps"]:.4f}',
                      flush=True)
    finally:
        for w in arms:
            w.close()
    rate = {}
    for w in arms:
        t = w.total
        rate[w.name] = t['lines'] / (t['step_s'] + t['data_s'])
        print(f'{w.name} ({describe(w.arm)}): {t["lines"]} lines in {t["step_s"] + t["data_s"]:.1f} CPU s '
              f'({t["step_s"] / t["steps"]:.2f} s/step + {t["data_s"] / t["steps"]:.2f} s drawing), '
              f'mean loss {t["loss"] / t["steps"]:.4f}')
    print(f'lines/s per core: {rate["old"]:.2f} -> {rate["new"]:.2f} (x{rate["new"] / rate["old"]:.2f})')
    return rate


if __name__ == '__main__':
    main()
