#!/usr/bin/env python3
"""Character error rate and line accuracy on rendered lines never seen in training.

The held-out lines come from corpus paragraphs and dictionary words of the
held-out split (a hash of the text decides; the trainer never draws from
them), rendered with every font family in turn: 2000 lines with the full mix
of line kinds, sizes and degradations, and 500 clean document lines. The
sets are the ones the training run scores itself on (training/data/*.pkl,
rebuilt with the same seeds when missing). Each line runs at its own width
through the replica of the library's path (recognise.py).

    /usr/bin/python3 -m ardux_train.eval rec-heldout                 # models/rec/rec_model through ONNX Runtime
    /usr/bin/python3 -m ardux_train.eval rec-heldout --engine torch --ckpt checkpoints/rec_best.pt
"""
import argparse
import collections
import os

from ardux_train.paths import ROOT, TRAINING as HERE
from ardux_train.data import corpus
from ardux_train.data import fonts as fontlib
from ardux_train.keys import DEFAULT_OUT as KEYS_PATH, read_keys
from ardux_train.models.recogniser import edit_distance
from ardux_train.evals.recognise import Recogniser
from ardux_train.data.render import LineRenderer
from ardux_train.trainers.rec import load_eval_set


def table(title, groups):
    rows = [f'| {title} | lines | CER | line accuracy |', '| --- | ---: | ---: | ---: |']
    for name, (e, c, r, n) in sorted(groups.items(), key=lambda kv: kv[1][0] / max(1, kv[1][1])):
        rows.append(f'| {name} | {n} | {e / max(1, c):.4f} | {r / max(1, n):.4f} |')
    return '\n'.join(rows)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--model', default=os.path.join(ROOT, 'models', 'rec', 'rec_model'))
    ap.add_argument('--keys', default=KEYS_PATH)
    ap.add_argument('--engine', choices=('ort', 'torch'), default='ort')
    ap.add_argument('--ckpt', default=os.path.join(HERE, 'checkpoints', 'rec_best.pt'))
    ap.add_argument('--data', default=os.path.join(HERE, 'data'))
    ap.add_argument('--lines', type=int, default=2000)
    ap.add_argument('--clean-lines', type=int, default=500)
    ap.add_argument('--max-width', type=int, default=2048)
    ap.add_argument('--out', default=os.path.join(HERE, 'eval', 'heldout.md'))
    ap.add_argument('--errors', type=int, default=25, help='list this many wrong lines')
    a = ap.parse_args(argv)

    keys = read_keys(a.keys)
    pools = corpus.load(os.path.join(a.data, 'corpus.json'))
    fonts = fontlib.load(os.path.join(a.data, 'fonts.json'))
    r = LineRenderer(fonts, pools, keys, 'heldout', a.max_width)
    sets = {
        'held-out mix': load_eval_set(os.path.join(a.data, f'heldout_{a.lines}_{a.max_width}.pkl'), r, a.lines, seed=7),
        'clean document lines': load_eval_set(os.path.join(a.data, f'clean_{a.clean_lines}_{a.max_width}.pkl'), r,
                                              a.clean_lines, seed=8, clean=True),
    }
    rec = Recogniser(keys, model=a.model, ckpt=a.ckpt, engine=a.engine)
    report = [f'Model: `{os.path.relpath(a.model, ROOT) if a.engine == "ort" else os.path.relpath(a.ckpt, ROOT)}` '
              f'({a.engine}); each line at its own width.', '']
    for name, items in sets.items():
        preds = rec.texts([img for img, _, _ in items])
        tot = [0, 0, 0, 0]
        by = {k: collections.defaultdict(lambda: [0, 0, 0, 0]) for k in ('family', 'scene', 'kind')}
        wrong = []
        for p, (_, t, info) in zip(preds, items):
            e = edit_distance(p, t)
            for g in [tot] + [by[k][info[k]] for k in by]:
                g[0] += e
                g[1] += len(t)
                g[2] += p == t
                g[3] += 1
            if p != t:
                wrong.append((t, p, info['family']))
        line = f'**{name}**: {tot[3]} lines, CER {tot[0] / tot[1]:.4f}, line accuracy {tot[2] / tot[3]:.4f}'
        print(line, flush=True)
        report += [f'## {name}', '', line, '']
        for k in ('scene', 'kind', 'family'):
            if len(by[k]) > 1:
                report += [table(k, by[k]), '']
        if a.errors:
            report += ['Some wrong lines (truth → read):', '']
            report += [f'- `{t}` → `{p}` ({f})' for t, p, f in wrong[:a.errors]] + ['']
    os.makedirs(os.path.dirname(a.out), exist_ok=True)
    with open(a.out, 'w', encoding='utf-8') as f:
        f.write('# Held-out rendered lines\n\n' + '\n'.join(report))
    print(f'report: {a.out}')


if __name__ == '__main__':
    main()
