#!/usr/bin/env python3
"""Writes rendered held-out pages as NAME.png + NAME.gt.txt, for reading them
through the whole library (ardux_train.eval det --pages DIR / --turns DIR).

The pages come from the page generator's held-out split (text never trained
on), at the size the generator draws them (documents and screenshots of
several sizes, not scaled for the detector), half of them with the
detector's scan and screen damage. The truth file holds the text of every recorded line.
These are the pages to choose models by: the word F1 they give upright and
upside down is measured without looking at any real sample page.

    /usr/bin/python3 -m ardux_train.data.heldout_pages [--n 24] [--out data/heldout_pages]
    /usr/bin/python3 -m ardux_train.data.heldout_pages --lang zh --n 24     # Chinese pages
    /usr/bin/python3 -m ardux_train.eval det --turns data/heldout_pages
"""
import argparse
import os
import random

import cv2

from ardux_train.paths import TRAINING as HERE
from ardux_train.data import pages
from ardux_train.data.damage import degrade

SEED = 20261216     # not the detector's held-out seed: different pages


def held_out_pages(n, seed=SEED, lang='en'):
    """Yields (name, BGR page, line dicts with 'box' and 'text') for n pages."""
    gen = pages.load_default('heldout', lang)
    rng = random.Random(seed)
    prefix = 'heldout-zh' if lang == 'zh' else 'heldout'
    for i in range(n):
        page, lines, kind = gen.page(rng)
        if rng.random() < 0.5:
            page = degrade(rng, page)
        yield f'{prefix}-{i:03d}-{kind}', page, lines


def write_pages(out, n, seed=SEED, lang='en'):
    os.makedirs(out, exist_ok=True)
    for base, page, lines in held_out_pages(n, seed, lang):
        name = os.path.join(out, base)
        cv2.imwrite(name + '.png', page)
        with open(name + '.gt.txt', 'w', encoding='utf-8') as f:
            f.write(''.join(l['text'] + '\n' for l in lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--n', type=int, default=24)
    ap.add_argument('--lang', choices=('en', 'zh'), default='en',
                    help='zh: Chinese pages (Chinese faces, text from the Chinese held-out pools)')
    ap.add_argument('--out', help='default training/data/heldout_pages (en), training/data/heldout_pages_zh (zh)')
    a = ap.parse_args()
    a.out = a.out or os.path.join(HERE, 'data', 'heldout_pages_zh' if a.lang == 'zh' else 'heldout_pages')
    write_pages(a.out, a.n, lang=a.lang)
    print(f'{a.n} pages in {a.out}')


if __name__ == '__main__':
    main()
