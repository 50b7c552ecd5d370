#!/usr/bin/env python3
"""Renders text-line crops as the library hands them to the recogniser.

A line is drawn on a small piece of "page" at its native resolution (body text
of a 150 dpi page, small anti-aliased screen text, headings), sometimes with
neighbouring lines above and below. Then the detector's box is imitated: the
line's band grown to about the full line height (from slightly cut to +30 %),
0.1-0.6 line heights of white beyond each end, a small rotation and
perspective, corners off by a few pixels. The crop is cut exactly like the
library does (perspective warp of the four corners, bilinear, black border;
tall crops turned 90 degrees counter-clockwise) and scaled to height 48.

Output: uint8 array [48, W, 3] in blue-green-red order, and the label text.

    /usr/bin/python3 -m ardux_train.data.render --grid /tmp/grid.png      # eyeball a few
"""
import math
import os
import random

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

from ardux_train import contract
from ardux_train.contract import cut_crop, model_width, to_model_height  # noqa: F401
from ardux_train.data import line_conditions
from ardux_train.data import textgen
from ardux_train.data import textgen_zh

HEIGHT = contract.REC_HEIGHT


def _lum(c):
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]


class LineRenderer:
    STYLE_W = {'regular': 4, 'book': 4, 'roman': 4, 'medium': 2, 'italic': 1.2, 'oblique': 1.2,
               'bold': 1.5}

    def __init__(self, fonts, pools, keys, split='train', max_width=1024, families=None,
                 text=None, cjk_fonts=()):
        """`text`: the line-text sampler (default: the Latin one over `pools`).
        `cjk_fonts`: Chinese faces; a line with CJK characters is drawn in one
        of them, other lines in any face."""
        self.keys = keys
        self.keyset = set(keys)
        self.text = text or textgen.TextSampler(pools, keys, split)
        self.max_width = max_width
        self.cjk_families = sorted({f['family'] for f in cjk_fonts
                                    if not families or f['family'] in families})
        fonts = list(fonts) + list(cjk_fonts)
        fams = {}
        for f in fonts:
            if families and f['family'] not in families:
                continue
            fams.setdefault(f['family'], []).append(f)
        self.families = sorted(fams)
        self.fam_w = [fams[k][0]['weight'] for k in self.families]
        self.fam_fonts = fams
        self.charsets = {(f['path'], f['index']): set(f['chars']) for f in fonts}
        self._cache = {}
        # conditions.Conditions (anything with pick(rng) -> a condition's name
        # or None): the share of the lines drawn under real page conditions
        # (display sizes, 1-bit scans, photos, ...); None: none
        self.conditions = None

    # -- fonts ---------------------------------------------------------------
    def _style_weight(self, style):
        s = style.lower()
        if any(t in s for t in ('hairline', 'thin', 'extralight')):
            return 0.15
        w = 1.0
        for k, v in self.STYLE_W.items():
            if k in s:
                w = max(w, v) if k in ('regular', 'book', 'roman', 'medium') else w * v
        return w

    def pick_font(self, rng, bold_bias=False, family=None):
        fam = family or rng.choices(self.families, self.fam_w)[0]
        fs = self.fam_fonts[fam]
        ws = [self._style_weight(f['style']) * (3 if bold_bias and 'bold' in f['style'].lower() else 1)
              for f in fs]
        return rng.choices(fs, ws)[0]

    def font(self, rec, size):
        key = (rec['path'], rec['index'], size)
        f = self._cache.get(key)
        if f is None:
            if len(self._cache) > 250:          # a Chinese face at one size holds ~4 MB
                self._cache.clear()
            f = ImageFont.truetype(rec['path'], size, index=rec['index'],
                                   layout_engine=ImageFont.Layout.RAQM)
            self._cache[key] = f
        return f

    # -- the line --------------------------------------------------------------
    def sample(self, rng, kind=None, family=None, clean=False):
        """Returns (uint8 [48, W, 3] BGR image, label, info dict)."""
        for _ in range(20):
            out = self._sample(rng, kind, family, clean)
            if out is not None:
                return out
        raise RuntimeError('could not render a line')

    def _sample(self, rng, kind, family, clean):
        kind, text = self.text.sample(rng, kind)
        r = rng.random()
        scene = 'doc' if r < 0.72 else ('screen' if r < 0.9 else 'heading')
        if kind == 'heading' and rng.random() < 0.6:
            scene = 'heading'
        if kind == 'ui' and rng.random() < 0.7:
            scene = 'screen'
        if clean:
            scene = 'doc'
        cjk = bool(self.cjk_families) and textgen_zh.is_cjk(text)
        if cjk and family is None:
            family = rng.choices(self.cjk_families, [self.fam_w[self.families.index(f)]
                                                     for f in self.cjk_families])[0]
        rec = self.pick_font(rng, bold_bias=scene == 'heading', family=family)
        if kind == 'code' and family is None and rng.random() < 0.5:
            mono = [f for f in self.families if 'Mono' in f or f in ('Hack', 'Inconsolata', 'Fira Code',
                                                                     'FreeMono', 'TeX Gyre Cursor')]
            if mono:
                rec = self.pick_font(rng, family=rng.choice(mono))
        chars = self.charsets[(rec['path'], rec['index'])]
        text = ' '.join(''.join(c for c in text if c in chars or c == ' ').split())
        if not text:
            return None
        if scene == 'doc':
            size = int(round(math.exp(rng.uniform(math.log(13), math.log(36)))))
        elif scene == 'screen':
            size = rng.randint(11, 24) if cjk else rng.randint(9, 17)   # hanzi below 11 px are mush
        else:
            size = rng.randint(24, 80)
        if clean:
            size = rng.randint(20, 32)
        cond = None
        if self.conditions and not clean:
            cond = self.conditions.pick(rng)
        if cond == 'size':
            size = line_conditions.line_size(rng)
        elif cond == 'bilevel':
            scene, size = 'doc', line_conditions.line_bilevel_size(rng)
        elif cond == 'screen':
            scene, size = 'screen', rng.randint(8, 11)
        # PDF viewers and rasterisers draw unhinted outlines; FreeType here hints
        # them. Drawing at three times the size and averaging down gives the
        # unhinted look for a share of the document lines.
        ss = 3 if scene != 'screen' and not clean and size <= 28 and rng.random() < 0.4 else 1
        if cond == 'screen':                     # small screen text, hinted or not
            ss = 3 if rng.random() < 0.4 else 1
        font = self.font(rec, size * ss)
        S = size * ss

        # word spacing: natural, or stretched/shrunk like justified text
        spacing = 1.0
        if kind in ('prose', 'bullet', 'words', 'toc') and rng.random() < 0.45 and not clean:
            # TeX shrinks a justified line's spaces to about two thirds
            spacing = rng.uniform(0.8, 2.0) if rng.random() < 0.75 else rng.uniform(0.62, 0.85)
        # keep the crop within max_width at height 48
        box_h_est = S * 1.05
        budget = self.max_width * box_h_est / HEIGHT - 1.3 * S
        text_len = font.getlength(text) + (spacing - 1) * font.getlength(' ') * text.count(' ')
        if text_len > budget:
            keep = max(1, int(len(text) * budget / text_len))
            cut = text[:keep]
            if ' ' in cut and not cut.endswith(' ') and keep < len(text) and text[keep] != ' ':
                cut = cut[:cut.rfind(' ')]
            text = cut.strip()
            if not text:
                return None

        # colours (RGB)
        if scene == 'screen' or (not clean and rng.random() < 0.12):
            bg = tuple(rng.randint(0, 255) for _ in range(3))
            for _ in range(20):
                fg = tuple(rng.randint(0, 255) for _ in range(3))
                if abs(_lum(fg) - _lum(bg)) > 90:
                    break
            else:
                fg = (0, 0, 0) if _lum(bg) > 128 else (255, 255, 255)
        else:
            g = rng.randint(205, 255) if not clean else 255
            bg = (g, g - rng.randint(0, 8), g - rng.randint(0, 15)) if rng.random() < .3 else (g, g, g)
            t = rng.randint(0, 110) if not clean else rng.randint(0, 40)
            fg = (t, t, t) if rng.random() < 0.85 else tuple(min(255, t + rng.randint(0, 120)) for _ in range(3))

        # page piece: main line + maybe neighbours. A share of the boxes is
        # as loose as the detector draws them on tightly set pages: taller than
        # the line, slightly tilted, with the neighbours' ascenders and
        # descenders inside.
        loose = not clean and scene != 'heading' and (rng.random() < 0.2 or cond == 'tilt')
        pitch = S * (rng.uniform(1.05, 1.35) if loose else rng.uniform(1.1, 1.7))
        pad_x = int(1.2 * S) + 8
        pad_y = int(1.6 * S) + 8
        words = text.split(' ')
        wfonts = [font] * len(words)
        if kind in ('prose', 'bullet') and scene == 'doc' and not clean and len(words) >= 3 \
                and rng.random() < 0.3:
            # a few words in another face: code in typewriter, emphasis in italic or bold
            if rng.random() < 0.5:
                mono = [f for f in self.families if 'Mono' in f or f in ('Inconsolata', 'Hack', 'FreeMono')]
                alt = self.pick_font(rng, family=rng.choice(mono)) if mono else rec
            else:
                alt = rng.choice(self.fam_fonts[rec['family']])
            alt_chars = self.charsets[(alt['path'], alt['index'])]
            alt_font = self.font(alt, size)
            for _ in range(rng.randint(1, 2)):
                i = rng.randrange(len(words))
                for j in range(i, min(len(words), i + rng.randint(1, 3))):
                    if all(c in alt_chars for c in words[j]):
                        wfonts[j] = alt_font
        per_word = spacing != 1.0 or any(f is not font for f in wfonts)
        sp = font.getlength(' ') * spacing
        wl = [f.getlength(w) for f, w in zip(wfonts, words)]
        width = int(sum(wl) + sp * (len(words) - 1)) + 2 * pad_x + 2
        height = int(2 * pad_y + S)
        img = Image.new('RGB', (width, height), bg)
        d = ImageDraw.Draw(img)
        if scene == 'screen' and rng.random() < 0.07:
            d.fontmode = '1'
        base = pad_y + int(0.78 * S)
        if not per_word:
            d.text((pad_x, base), text, font=font, fill=fg, anchor='ls')
            bb = d.textbbox((pad_x, base), text, font=font, anchor='ls')
            ink_x0, ink_x1 = bb[0], bb[2]
        else:
            x = pad_x
            for f, w, l in zip(wfonts, words, wl):
                d.text((x, base), w, font=f, fill=fg, anchor='ls')
                x += l + sp
            ink_x0 = d.textbbox((pad_x, base), words[0], font=wfonts[0], anchor='ls')[0]
            ink_x1 = x - sp
        if not clean:
            for sgn in (-1, 1):
                if rng.random() < (0.7 if loose else 0.25):
                    _, other = self.text.sample(rng, 'prose')
                    other = ''.join(c for c in other if c in chars or c == ' ')
                    d.text((pad_x + rng.uniform(-S, 3 * S), base + sgn * pitch), other, font=font,
                           fill=fg, anchor='ls')
        page = np.asarray(img)[:, :, ::-1].copy()        # BGR
        if ss > 1:
            page = cv2.resize(page, (round(width / ss), round(height / ss)), interpolation=cv2.INTER_AREA)
            S, base, ink_x0, ink_x1 = S / ss, base / ss, ink_x0 / ss, ink_x1 / ss

        # page-level degradations (before the cut, as on a scan or screenshot)
        if cond in ('bilevel', 'photo', 'colour', 'screen'):
            page = line_conditions.damage_piece(rng, cond, page, S)
        elif not clean:
            page = self._degrade_page(rng, page, S, scene)

        # the detector's box, grown and imprecise
        h = S * 1.1                       # ascender top to descender bottom
        cy = base - 0.27 * S + rng.uniform(-0.07, 0.07) * h
        if loose:
            bh = h * rng.uniform(1.3, 1.9)
            cy += rng.uniform(-0.15, 0.15) * h
        else:
            bh = h * (rng.uniform(0.85, 1.3) if not clean else rng.uniform(1.0, 1.2))
        left = ink_x0 - rng.uniform(0.1, 0.6) * h
        right = ink_x1 + rng.uniform(0.1, 0.6) * h
        cx = (left + right) / 2
        hw = (right - left) / 2
        pts = np.array([[-hw, -bh / 2], [hw, -bh / 2], [hw, bh / 2], [-hw, bh / 2]])
        if not clean:
            # a line turned on the page is cut along its own box: what remains is
            # the box's error, larger on turned and tightly set lines
            lim = 4 if cond == 'tilt' else 2
            ang = math.radians(max(-lim, min(lim, rng.gauss(0, 2.0 if cond == 'tilt' else 1.1 if loose else 0.7))))
            ca, sa = math.cos(ang), math.sin(ang)
            pts = pts @ np.array([[ca, sa], [-sa, ca]])
            pts += np.array([[rng.uniform(-1, 1), rng.uniform(-1, 1)] for _ in range(4)]) * 0.04 * h
            pts += np.array([[rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5)] for _ in range(4)])
        pts += [cx, cy]
        crop = cut_crop(page, pts)
        if crop is None:
            return None
        out = to_model_height(crop)
        if out.shape[1] > self.max_width:
            return None
        if not clean and rng.random() < 0.15:
            q = rng.randint(25, 90)
            out = cv2.imdecode(cv2.imencode('.jpg', out, [cv2.IMWRITE_JPEG_QUALITY, q])[1], cv2.IMREAD_COLOR)
        return out, text, {'family': rec['family'], 'style': rec['style'], 'size': size,
                           'scene': scene, 'kind': kind, 'loose': loose, 'condition': cond}

    def _degrade_page(self, rng, page, S, scene):
        p = page.astype(np.float32)
        if scene == 'screen' and rng.random() < 0.8:              # screenshots are sharp
            return page
        if rng.random() < 0.25:                                   # scan-like shading
            h, w = p.shape[:2]
            gx = np.linspace(rng.uniform(-1, 1), rng.uniform(-1, 1), w, dtype=np.float32)
            gy = np.linspace(rng.uniform(-1, 1), rng.uniform(-1, 1), h, dtype=np.float32)
            shade = 1 - rng.uniform(0.05, 0.3) * (0.5 + 0.5 * (gx[None, :] + gy[:, None]) / 2)
            p *= shade[:, :, None]
        if rng.random() < 0.2:                                    # low contrast
            a = rng.uniform(0.45, 0.85)
            m = p.mean()
            p = (p - m) * a + m + rng.uniform(-20, 20)
        if rng.random() < 0.3:                                    # blur (defocus, scanner)
            sig = rng.uniform(0.3, 1.0 if S < 16 else 1.6)
            p = cv2.GaussianBlur(p, (0, 0), sig)
        if rng.random() < 0.3:                                    # sensor noise
            p += np.random.default_rng(rng.randrange(1 << 30)).normal(0, rng.uniform(2, 14), p.shape[:2])[:, :, None]
        return np.clip(p, 0, 255).astype(np.uint8)


def load_default(split='train', max_width=1024, families=None, lang='en'):
    from ardux_train.data import corpus
    from ardux_train.data import fonts
    from ardux_train.keys import read_keys, DEFAULT_OUT, ZH_OUT
    if lang == 'zh':
        from ardux_train.data import corpus_zh
        keys = read_keys(ZH_OUT)
        text = textgen_zh.TextSamplerZh(corpus_zh.load(), corpus.load(), keys, split)
        return LineRenderer(fonts.load(), corpus.load(), keys, split, max_width, families, text,
                            fonts.load(fonts.DEFAULT_CJK_CACHE, cjk=True))
    return LineRenderer(fonts.load(), corpus.load(), read_keys(DEFAULT_OUT), split, max_width, families)


LABEL_FONT = next((p for p in ('/usr/share/fonts/truetype/wqy/wqy-microhei.ttc',
                               '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf') if os.path.exists(p)))


def grid(samples, width=1024):
    rows = []
    for img, label, info in samples:
        row = np.full((HEIGHT + 18, width, 3), 255, np.uint8)
        w = min(width, img.shape[1])
        row[:HEIGHT, :w] = img[:, :w]
        pil = Image.fromarray(row[:, :, ::-1].copy())
        ImageDraw.Draw(pil).text((2, HEIGHT + 2), f'{label}   [{info["family"]} {info["style"]} {info["size"]}px {info["scene"]}]'[:170],
                                 fill=(200, 0, 0), font=ImageFont.truetype(LABEL_FONT, 12))
        rows.append(np.asarray(pil))
    return np.concatenate(rows, 0)


if __name__ == '__main__':
    import argparse
    import time
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--grid', help='write a PNG grid of samples here')
    ap.add_argument('-n', type=int, default=24)
    ap.add_argument('--seed', type=int, default=0)
    ap.add_argument('--bench', type=int, default=0, help='time this many renders')
    ap.add_argument('--lang', choices=('en', 'zh'), default='en')
    a = ap.parse_args()
    R = load_default(lang=a.lang)
    rng = random.Random(a.seed)
    if a.grid:
        s = [R.sample(rng) for _ in range(a.n)]
        Image.fromarray(grid(s)).save(a.grid)
    if a.bench:
        t = time.time()
        ws = [R.sample(rng)[0].shape[1] for _ in range(a.bench)]
        dt = time.time() - t
        print(f'{a.bench / dt:.1f} lines/s, mean width {np.mean(ws):.0f}')
