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
    /usr/bin/python3 -m ardux_train.eval rec-heldout --lang zh       # the Chinese pack: models/zh/rec/rec_model

With --lang zh the sets are the Chinese trainer's (Chinese lines, some with
Latin inside, and Latin lines, each drawn in one of the Chinese faces in turn:
training/data/heldout_2000_zh_2048.pkl, clean_500_zh_2048.pkl). Each run also
prints the recogniser's milliseconds per line (ONNX Runtime, one thread) at
48 x 320 and at the held-out lines' mean width.
"""
import argparse
import collections
import os

import numpy as np

from ardux_train.paths import ROOT, TRAINING as HERE
from ardux_train.data import corpus
from ardux_train.data import fonts as fontlib
from ardux_train.data.heldout_lines import make_eval_set
from ardux_train.keys import DEFAULT_OUT as KEYS_PATH, ZH_OUT as ZH_KEYS_PATH, read_keys
from ardux_train.models.recogniser import edit_distance
from ardux_train.evals.recognise import Recogniser
from ardux_train.data.render import LineRenderer
from ardux_train.loop import cached


def table(title, groups):
    rows = [f'| {title} | lines | CER | line accuracy |', '| --- | ---: | ---: | ---: |']
    for name, (e, c, r, n) in sorted(groups.items(), key=lambda kv: kv[1][0] / max(1, kv[1][1])):
        rows.append(f'| {name} | {n} | {e / max(1, c):.4f} | {r / max(1, n):.4f} |')
    return '\n'.join(rows)


def eval_sets(a, keys):
    """The held-out sets of the trainer of the pack a.lang ({name: [(img, text, info)]}),
    rendered with the trainer's seeds when not cached."""
    pools = corpus.load(os.path.join(a.data, 'corpus.json'))
    fonts = fontlib.load(os.path.join(a.data, 'fonts.json'))
    text, cjk_fonts, tag = None, (), f'{a.max_width}'
    if a.lang == 'zh':
        from ardux_train.data import corpus_zh
        from ardux_train.data.textgen_zh import TextSamplerZh
        text = TextSamplerZh(corpus_zh.load(os.path.join(a.data, 'corpus_zh.json')), pools, keys, 'heldout')
        cjk_fonts = fontlib.load(os.path.join(a.data, 'fonts_zh.json'), cjk=True)
        tag = f'zh_{a.max_width}'
    r = LineRenderer(fonts, pools, keys, 'heldout', a.max_width, text=text, cjk_fonts=cjk_fonts)
    families = r.cjk_families if a.lang == 'zh' else None     # Chinese lines: every Chinese face in turn
    return {
        'held-out mix': cached(os.path.join(a.data, f'heldout_{a.lines}_{tag}.pkl'),
                               lambda: make_eval_set(r, a.lines, 7, families=families)),
        'clean document lines': cached(os.path.join(a.data, f'clean_{a.clean_lines}_{tag}.pkl'),
                                       lambda: make_eval_set(r, a.clean_lines, 8, clean=True, families=families)),
    }


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--lang', choices=('en', 'zh'), default='en', help='the language pack')
    ap.add_argument('--model', help='default models/rec/rec_model (en), models/zh/rec/rec_model (zh)')
    ap.add_argument('--keys', help='default models/keys.txt (en), models/zh/keys.txt (zh)')
    ap.add_argument('--engine', choices=('ort', 'torch'), default='ort')
    ap.add_argument('--ckpt', default=os.path.join(HERE, 'checkpoints', 'rec_best.pt'))
    ap.add_argument('--data', default=os.path.join(HERE, 'data'))
    ap.add_argument('--lines', type=int, default=2000)
    ap.add_argument('--clean-lines', type=int, default=500)
    ap.add_argument('--max-width', type=int, default=2048)
    ap.add_argument('--out', help='default eval/heldout.md (en), eval/heldout_zh.md (zh)')
    ap.add_argument('--errors', type=int, default=25, help='list this many wrong lines')
    a = ap.parse_args(argv)
    zh = a.lang == 'zh'
    a.model = a.model or os.path.join(ROOT, 'models', *(['zh'] if zh else []), 'rec', 'rec_model')
    a.keys = a.keys or (ZH_KEYS_PATH if zh else KEYS_PATH)
    a.out = a.out or os.path.join(HERE, 'eval', 'heldout_zh.md' if zh else 'heldout.md')

    keys = read_keys(a.keys)
    sets = eval_sets(a, keys)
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
        print(table('family', by['family']), flush=True)
        if a.errors:
            report += ['Some wrong lines (truth → read):', '']
            report += [f'- `{t}` → `{p}` ({f})' for t, p, f in wrong[:a.errors]] + ['']
    if a.engine == 'ort':
        from ardux_train.exporter import bench
        mean_w = int(round(np.mean([img.shape[1] for img, _, _ in sets['held-out mix']])))
        line = (f'**speed** (ONNX Runtime, one thread): {bench(a.model, 320, 50):.2f} ms per 48x320 line, '
                f'{bench(a.model, mean_w, 50):.2f} ms per line of the held-out mean width ({mean_w} pixels)')
        print(line, flush=True)
        report += [line, '']
    os.makedirs(os.path.dirname(a.out), exist_ok=True)
    with open(a.out, 'w', encoding='utf-8') as f:
        f.write('# Held-out rendered lines\n\n' + '\n'.join(report))
    print(f'report: {a.out}')


if __name__ == '__main__':
    main()
