#!/usr/bin/env python3
"""Real page conditions: what pages look like when they are not clean renders.

One function per condition, each seeded by the `random.Random` it is given
and each working on a whole page (uint8 BGR image plus its line dicts with
'box' and 'text'; lines moved by a warp get their corners as 'quad') or on
the piece of page a line crop is cut from. They compose: every page function
returns a new (image, lines) that the next one takes.

    size     display text: titles, slides, signs, posters, headings, text 6-400 px
             tall on small and large canvases (4-250 px at the detector's scale)
    bilevel  1-bit scans at 150-300 dpi: thresholds at several levels, dilation
             and erosion, fax-like noise, dropped pixels and scan lines
    photo    photographed pages: perspective, mild curl, uneven light and
             shadow, blur, JPEG
    tilt     lines turned by up to 15 degrees, dense tables
    colour   white on dark, coloured and textured backgrounds, low contrast
    screen   small screen text (8-11 px), greyscale or subpixel antialiasing,
             hinted or unhinted

`Conditions(mix)` draws them for the trainers: `mix` maps a condition to the
share of the pages or lines that get it (the rest stays as the generator drew
it), e.g. {"bilevel": 0.15, "photo": 0.1}. The renderers and the page
generator are the existing ones (render.py, pages.py); the conditions only
choose their sizes and damage their output:

    damage.py           the pixel damage itself (light, blur, noise, JPEG, 1-bit, colour, subpixel)
    line_conditions.py  a line's size under a condition and the damage of its piece of page
    page_conditions.py  the warps, and a whole page drawn and damaged under each condition
    conditions.py       the names, the mix (`Conditions`) and a trainer's --conditions value

A line renderer draws under the mix it holds as `conditions` (render.py asks
it which condition a line gets); a trainer's page stream asks
`Conditions.page`.

    /usr/bin/python3 -m ardux_train.data.conditions --out /tmp/cond --seed 1   # a page and lines per condition
"""
import json
import os
import random

import cv2
import numpy as np
from PIL import Image

from ardux_train.data import page_conditions
from ardux_train.data import pages
from ardux_train.data import render

NAMES = ('size', 'bilevel', 'photo', 'tilt', 'colour', 'screen')

# Latin faces no trainer draws from (fonts.SKIP_FAMILY leaves the Chinese
# families out of the Latin font list): the held-out condition sets are set
# in them, besides the fonts of the held-out text split.
HELDOUT_FAMILIES = ('Noto Sans CJK SC', 'Noto Serif CJK SC', 'Noto Sans Mono CJK SC',
                    'WenQuanYi Micro Hei', 'WenQuanYi Zen Hei')


def parse_mix(text):
    """A trainer's --conditions value: a JSON object of shares (a dict from a
    config file passes through)."""
    mix = json.loads(text) if isinstance(text, str) else dict(text)
    Conditions(mix)                                   # the same checks as the trainers'
    return mix


class Conditions:
    """Draws the conditions of a training stream. `mix` maps condition names to
    the share of the items that get them (shares sum to at most 1; the rest
    stays clean). For whole pages a photo or colour condition is now and then
    added on top of another (`compose` of the conditioned pages)."""

    def __init__(self, mix, compose=0.15):
        mix = dict(mix or {})
        unknown = sorted(set(mix) - set(NAMES))
        if unknown:
            raise ValueError(f'unknown conditions {", ".join(unknown)} (known: {", ".join(NAMES)})')
        if any(v < 0 for v in mix.values()) or sum(mix.values()) > 1 + 1e-9:
            raise ValueError(f'condition shares must be >= 0 and sum to at most 1: {mix}')
        self.mix = mix
        self.compose = compose

    def __bool__(self):
        return any(v > 0 for v in self.mix.values())

    def pick(self, rng):
        r = rng.random()
        for name in NAMES:
            r -= self.mix.get(name, 0.0)
            if r < 0:
                return name
        return None

    def page(self, rng, gen):
        """(BGR page, lines, kind): the generator's page, or one with a condition."""
        name = self.pick(rng)
        if name is None:
            return gen.page(rng)
        return page_conditions.conditioned_page(rng, gen, name, self.compose)


def _demo(out, seed):
    gen = pages.load_default('heldout')
    os.makedirs(out, exist_ok=True)
    for name in NAMES:
        rng = random.Random(seed)
        img, lines, kind = page_conditions.conditioned_page(rng, gen, name)
        for l in lines:
            cv2.polylines(img, [np.round(pages.line_quad(l)).astype(np.int32)], True, (0, 0, 255), 1)
        cv2.imwrite(os.path.join(out, f'page-{name}.png'), img)
        print(name, kind, img.shape, len(lines), 'lines')
    R = render.load_default('heldout')
    for name in NAMES:
        R.conditions = Conditions({name: 1.0})
        rng = random.Random(seed)
        Image.fromarray(render.grid([R.sample(rng) for _ in range(8)])).save(os.path.join(out, f'lines-{name}.png'))


if __name__ == '__main__':
    import argparse
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--out', default='/tmp/conditions')
    ap.add_argument('--seed', type=int, default=1)
    a = ap.parse_args()
    _demo(a.out, a.seed)
