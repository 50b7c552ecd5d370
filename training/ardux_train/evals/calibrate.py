#!/usr/bin/env python3
"""Score calibration of the recogniser: how often a word is right at each word
score, at several softmax temperatures, on held-out lines of its own (the
held-out text split, seeds 11 and 12: not the lines the trainer scores itself
on, and not the condition pages the library is judged on).

A word's score is the library's: the mean over its characters of the highest
probability at the first step of each character. The temperature T divides the
model's logits before its softmax; the decoded text does not change, only how
sure the scores are. The chosen T is the lowest at which words scored 0.9 or
more are right at least --target of the time; `python -m ardux_train.export
temperature MODEL --temperature T` writes it into the model.

    /usr/bin/python3 -m ardux_train.eval calibrate                     # models/rec/rec_model
    /usr/bin/python3 -m ardux_train.eval calibrate --temperatures 1,1.5,1.7 --lines 600
"""
import argparse
import difflib
import os

import numpy as np

from ardux_train.paths import ROOT, TRAINING as HERE
from ardux_train.data import conditions as cond
from ardux_train.data import corpus
from ardux_train.data import fonts as fontlib
from ardux_train.data.heldout_lines import make_eval_set
from ardux_train.data.render import LineRenderer
from ardux_train.evals.recognise import Recogniser
from ardux_train.keys import DEFAULT_OUT as KEYS_PATH, read_keys
from ardux_train.loop import cached


def untempered(probs, t_model):
    """Log probabilities as the model would give them at temperature 1 (up to a constant)."""
    return np.log(np.maximum(probs, 1e-30)) * t_model


def words_of(logits, keys, t):
    """[(word, score)] of one line decoded greedily, scores at temperature t."""
    z = logits / t
    q = np.exp(z - z.max(1, keepdims=True))
    q /= q.sum(1, keepdims=True)
    ids = logits.argmax(1)
    space = logits.shape[1] - 1
    words, cur, prev = [], [], 0
    for step, c in list(enumerate(ids)) + [(None, space)]:
        if c != prev and c != 0:
            if c == space:
                if cur:
                    words.append((''.join(ch for ch, _ in cur), float(np.mean([s for _, s in cur]))))
                cur = []
            else:
                cur.append((keys[c - 1], float(q[step, c])))
        prev = c
    return words


def judged(lines, texts, keys, t):
    """[(score, right?)] of every word read, aligned with the truth line."""
    out = []
    for logits, text in zip(lines, texts):
        ws = words_of(logits, keys, t)
        ok = set()
        sm = difflib.SequenceMatcher(None, [w for w, _ in ws], text.split(), autojunk=False)
        for tag, i0, i1, _, _ in sm.get_opcodes():
            if tag == 'equal':
                ok.update(range(i0, i1))
        out += [(s, i in ok) for i, (_, s) in enumerate(ws)]
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--model', default=os.path.join(ROOT, 'models', 'rec', 'rec_model'))
    ap.add_argument('--keys', default=KEYS_PATH)
    ap.add_argument('--data', default=os.path.join(HERE, 'data'))
    ap.add_argument('--lines', type=int, default=600, help='ordinary held-out lines (half as many again under conditions)')
    ap.add_argument('--temperatures', default='1,1.2,1.4,1.5,1.6,1.7,1.8,2')
    ap.add_argument('--target', type=float, default=0.975, help='share right of the words scored >= 0.9')
    a = ap.parse_args(argv)
    import onnx
    from ardux_train.exporter import TEMPERATURE_KEY
    meta = {p.key: p.value for p in onnx.load(a.model, load_external_data=False).metadata_props}
    t_model = float(meta.get(TEMPERATURE_KEY, 1))
    keys = read_keys(a.keys)
    r = LineRenderer(fontlib.load(os.path.join(a.data, 'fonts.json')),
                     corpus.load(os.path.join(a.data, 'corpus.json')), keys, 'heldout', 2048)
    items = cached(os.path.join(a.data, f'calibration_{a.lines}.pkl'),
                   lambda: make_eval_set(r, a.lines, 11) + make_eval_set(r, a.lines // 2, 12, conditions=cond.NAMES))
    rec = Recogniser(keys, model=a.model)
    lines = [untempered(p, t_model) for p in rec.probs([img for img, _, _ in items])]
    texts = [t for _, t, _ in items]
    print(f'{os.path.relpath(a.model, ROOT)} (temperature now {t_model:g}), {len(items)} held-out lines')
    print('| T | words | scored >= 0.9 | right of those |\n| --- | --- | --- | --- |')
    chosen = None
    for t in [float(v) for v in a.temperatures.split(',')]:
        ws = judged(lines, texts, keys, t)
        above = [ok for s, ok in ws if s >= 0.9]
        share = sum(above) / len(above) if above else float('nan')
        print(f'| {t:g} | {len(ws)} | {len(above)} ({len(above) / len(ws):.3f}) | {share:.4f} |', flush=True)
        if chosen is None and above and share >= a.target:
            chosen = t
    print(f'lowest temperature with >= {a.target} right above 0.9: {chosen}')


if __name__ == '__main__':
    main()
