"""The crops the line direction classifier learns from, as the library hands
them over: lines rendered and cut like the recogniser's (render.py), with a
share of very short and of page-wide texts besides the recogniser's line kinds
(ClassifierText, ClassifierTextZh), and lines cut from whole generated pages
(PageCrops). The classifier trainer draws from them; `python -m
ardux_train.eval cls` scores on the same held-out crops.
"""
import string

import cv2
import numpy as np

from ardux_train.contract import cut_crop
from ardux_train.data import corpus
from ardux_train.data import fixed
from ardux_train.data import fonts
from ardux_train.data import pages
from ardux_train.data import render
from ardux_train.data import textgen_zh
from ardux_train.data.damage import degrade
from ardux_train.data.render import LineRenderer
from ardux_train.keys import DEFAULT_OUT, read_keys


class ClassifierText:
    """Wraps the recogniser's text sampler for the classifier: a share of very
    short texts (single characters, two-letter words, small numbers, marks) and
    a share of long ones (several lines of one kind joined, 60 to 180
    characters), as the detector hands over whole page-wide lines and lines of
    two columns run together; the crop of such a line is squeezed ten to forty
    times when stretched to 192 x 48."""

    def __init__(self, inner, short=0.3, long=0.2):
        self.inner = inner
        self.short = short
        self.long = long
        self.alnum = [k for k in inner.keys if k.isalnum()]

    def sample(self, rng, kind=None):
        if kind is None:
            r = rng.random()
            if r < self.short:
                t = self.short_text(rng)
                if t.strip():
                    return 'short', t
            elif r < self.short + self.long:
                return self.long_text(rng)
        return self.inner.sample(rng, kind)

    def short_text(self, rng):
        r = rng.random()
        if r < 0.35:
            t = rng.choice(self.alnum)
        elif r < 0.55:
            t = ''.join(rng.choice(self.alnum) for _ in range(rng.randint(2, 3)))
        elif r < 0.75:
            t = str(rng.randint(0, 999))
        elif r < 0.9:
            w = self.inner.word(rng)
            t = w[:rng.randint(1, 4)]
        else:
            t = rng.choice(string.punctuation) + rng.choice(self.alnum)
        return ''.join(c for c in t if c in self.inner.keyset)

    def long_text(self, rng):
        kind, t = self.inner.sample(rng, rng.choice(LONG_KINDS))
        target = rng.randint(60, 180)
        while len(t) < target:
            t += ' ' + self.inner.sample(rng, kind)[1]
        cut = t[:target]
        return kind, cut[:cut.rfind(' ')] if ' ' in cut[20:] else cut

    def __getattr__(self, name):
        return getattr(self.inner, name)


# kinds that run on across a page
LONG_KINDS = ('prose', 'prose', 'prose', 'code', 'bullet', 'toc', 'cells', 'words')
LONG_KINDS_ZH = ('prose', 'prose', 'prose', 'ui', 'mixed', 'bullet', 'words')


class ClassifierTextZh(ClassifierText):
    """ClassifierText over the Chinese sampler (textgen_zh): short crops are one
    to three hanzi, a number with its unit or a hanzi after a mark (a table
    cell, a button, a heading number); long ones are Chinese lines joined
    without spaces, 30 to 90 characters, a page-wide line of Chinese text."""

    def short_text(self, rng):
        r = rng.random()
        if r < 0.3:
            t = rng.choice(self.inner.hanzi)
        elif r < 0.7:
            t = self.inner._word(rng)[:rng.randint(1, 3)]
        elif r < 0.85:
            t = f'{rng.randint(0, 99)}{rng.choice(textgen_zh.UNITS)}'
        else:
            t = rng.choice(self.inner.cjk_punct) + rng.choice(self.inner.hanzi)
        return ''.join(c for c in t if c in self.inner.keyset)

    def long_text(self, rng):
        kind, t = self.inner.sample(rng, rng.choice(LONG_KINDS_ZH))
        target = rng.randint(30, 90)
        while len(t) < target:
            t += self.inner.sample(rng, kind)[1]
        return kind, t[:target].strip()


# the widest rendered crop at height 48: long lines squeezed as on a page
MAX_WIDTH = 3072


class PageCrops:
    """(crop, text) pairs of lines cut from whole generated pages (documents and screenshots,
    half of them with the detector's scan and screen damage at page scale), each
    box grown as the detector's are (up to a quarter of the line's height on
    every side): small print on noisy, shaded or coloured pages as the library
    meets it, which single rendered lines show less of."""

    PER_PAGE = 40       # so that no one page fills the pool

    def __init__(self, split, lang='en'):
        self.gen = pages.load_default(split, lang)
        self.queue = []

    def take(self, rng, n):
        out = []
        while len(out) < n:
            if not self.queue:
                self.queue = self.cut_page(rng)
            else:
                out.append(self.queue.pop())
        return out

    def cut_page(self, rng):
        page, lines, _ = self.gen.page(rng)
        if rng.random() < 0.5:
            page = degrade(rng, page)
        padded = cv2.copyMakeBorder(page, 50, 50, 50, 50, cv2.BORDER_CONSTANT, value=(255, 255, 255))
        rng.shuffle(lines)
        out = []
        for line in lines[:self.PER_PAGE]:
            x0, y0, x1, y1 = line['box']
            d = rng.uniform(0.0, 0.25) * (y1 - y0)
            q = np.float32([[x0 - d, y0 - d], [x1 + d, y0 - d], [x1 + d, y1 + d], [x0 - d, y1 + d]]) + 50
            q += np.float32([[rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5)] for _ in range(4)])
            crop = cut_crop(padded, q)
            if crop is not None:
                out.append((crop, line['text']))
        return out


_INPUTS = {}


def inputs():
    """(fonts, corpus pools, keys), loaded once per process."""
    if not _INPUTS:
        _INPUTS['v'] = (fonts.load(), corpus.load(), read_keys(DEFAULT_OUT))
    return _INPUTS['v']


def make_renderer(split, smoke=False, lang='en'):
    """Crops of Latin lines (lang 'en') or of Chinese lines, some with Latin
    words inside and some all Latin, in the Chinese faces (lang 'zh')."""
    if lang == 'zh':
        R = render.load_default(split, max_width=MAX_WIDTH, lang='zh')
        R.text = ClassifierTextZh(R.text)
        return R
    if smoke:                               # the same texts and fonts on every machine
        fs, pools, keys = fixed.inputs()
    else:
        fs, pools, keys = inputs()
    R = LineRenderer(fs, pools, keys, split, max_width=MAX_WIDTH)
    R.text = ClassifierText(R.text)
    return R


def crops(R, rng, n, with_text=False):
    out = []
    while len(out) < n:
        img, text, info = R.sample(rng)
        out.append((img, text) if with_text else img)
    return out
