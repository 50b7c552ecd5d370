#!/usr/bin/env python3
"""Writes the held-out page sets of the real page conditions, one folder per
set, each page as NAME.png with its truth text NAME.gt.txt (the text of every
recorded line), for `python -m ardux_train.eval conditions`.

The pages come from the held-out text split and are set in faces no trainer
draws from (conditions.HELDOUT_FAMILIES: the Latin letters of the Chinese
families, which the Latin font list leaves out), so neither their text nor
their fonts were trained on. Each set has its own fixed seed: the same
command writes the same pages.

    clean        letter and A4 documents at 150 dpi, undamaged
    skew2        the same kind of page turned by 2 degrees
    dpi100       documents at 100 dpi (body text 10-12 pt)
    jpeg         documents with sensor noise and JPEG at quality 20-40
    photo        photographed pages (perspective, curl, light, blur, JPEG)
    bilevel200   1-bit scans at 200 dpi
    display      display text: titles, slides, signs, posters, headings (6-400 px)
    tilt         pages and dense tables turned by up to 15 degrees
    colour       white on dark, coloured and textured backgrounds, low contrast
    screen       screenshots with 8-11 px text, greyscale or subpixel antialiased

    /usr/bin/python3 -m ardux_train.data.heldout_conditions [--n 10] [--out data/cond_heldout] [--sets a,b]
"""
import argparse
import os
import random

import cv2
import numpy as np

from ardux_train.paths import DATA
from ardux_train.data import damage
from ardux_train.data import page_conditions
from ardux_train.data.conditions import HELDOUT_FAMILIES

DEFAULT_OUT = os.path.join(DATA, 'cond_heldout')
SEED = 20261217           # no trainer's seed
SETS = ('clean', 'skew2', 'dpi100', 'jpeg', 'photo', 'bilevel200', 'display', 'tilt', 'colour', 'screen')


def heldout_generator():
    """The page generator over the held-out text split and the held-out faces."""
    from ardux_train.data import corpus, fonts
    from ardux_train.data.pages import PageGenerator
    from ardux_train.keys import read_keys, DEFAULT_OUT as KEYS
    faces = [f for f in fonts.load(fonts.DEFAULT_CJK_CACHE, cjk=True) if f['family'] in HELDOUT_FAMILIES]
    if not faces:
        raise SystemExit('none of the held-out faces is installed: ' + ', '.join(HELDOUT_FAMILIES))
    return PageGenerator(faces, corpus.load(), read_keys(KEYS), 'heldout')


def _letter(rng, gen, dpi, pt=(9, 12)):
    w_in, h_in = (8.5, 11) if rng.random() < 0.5 else (8.27, 11.69)
    c = gen.document(rng, em=rng.uniform(*pt) / 72 * dpi, size=(int(w_in * dpi), int(h_in * dpi)))
    img = np.asarray(c.img)[:, :, ::-1].copy()
    return img, [l for l in c.lines if l['box'][2] - l['box'][0] > 1]


def make_page(name, rng, gen):
    """(BGR page, lines) of set `name`."""
    if name == 'clean':
        return _letter(rng, gen, 150)
    if name == 'skew2':
        img, lines = _letter(rng, gen, 150)
        return page_conditions.rotate(rng, img, lines, angle=rng.choice((-2.0, 2.0)))
    if name == 'dpi100':
        return _letter(rng, gen, 100, (10, 12))
    if name == 'jpeg':
        img, lines = _letter(rng, gen, 150)
        return damage.jpeg(rng, damage.sensor_noise(rng, img, (6, 14)), (20, 40)), lines
    if name == 'photo':
        img, lines = _letter(rng, gen, 150)
        return page_conditions.photograph(rng, img, lines)
    if name == 'bilevel200':
        img, lines = _letter(rng, gen, 200)
        return damage.bilevel(rng, img), lines
    if name == 'display':
        img, lines, _ = page_conditions.display_page(rng, gen)
        return img, lines
    if name == 'tilt':
        img, lines, _ = page_conditions.page_tilt(rng, gen)
        return img, lines
    if name == 'colour':
        img, lines = _letter(rng, gen, 150) if rng.random() < 0.6 else gen.page(rng)[:2]
        return damage.recolour(rng, img), lines
    if name == 'screen':
        img, lines, _ = page_conditions.page_screen(rng, gen)
        return img, lines
    raise ValueError(f'unknown held-out set {name} (known: {", ".join(SETS)})')


def write_sets(out, n, sets=SETS, seed=SEED):
    gen = heldout_generator()
    for k, name in enumerate(sets):
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        rng = random.Random(seed + 1000 * SETS.index(name))
        for i in range(n):
            img, lines = make_page(name, rng, gen)
            base = os.path.join(folder, f'{name}-{i:03d}')
            cv2.imwrite(base + '.png', img)
            with open(base + '.gt.txt', 'w', encoding='utf-8') as f:
                f.write(''.join(l['text'] + '\n' for l in lines))
        print(f'{name}: {n} pages in {folder}', flush=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--n', type=int, default=10, help='pages per set')
    ap.add_argument('--out', default=DEFAULT_OUT)
    ap.add_argument('--sets', default=','.join(SETS))
    a = ap.parse_args(argv)
    write_sets(a.out, a.n, [s for s in a.sets.split(',') if s])


if __name__ == '__main__':
    main()
