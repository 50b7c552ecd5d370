#!/usr/bin/env python3
"""Synthetic document pages and screenshots with one box per text line.

A page is laid out at its native resolution (a 100-200 dpi print page or a
screen) from blocks: headings, paragraphs (ragged or justified), lists, code
blocks, tables with and without rules, table-of-contents lines with dot
leaders, page headers, footers and page numbers, figures, plots and rules that
are not text, coloured UI panels, menus, buttons and fields. Text comes from
the recogniser's corpus samplers (textgen.py) and fonts (fonts.py), so it has
real language statistics.

Every drawn line yields one box: words of a line joined, table cells, menu
items and columns apart. A box spans the line's ink horizontally plus
LINE_PAD of its height at each end, and vertically the line's font band (from
0.82 em above the baseline to 0.28 em below, widened to the ink when glyphs
reach further) -- the same band the recogniser's crops are cut around. No two
lines' detector targets touch: a line whose shrunk band would come within
BAND_GAP detector pixels of another's is not drawn (Canvas.place).

    /usr/bin/python3 -m ardux_train.data.pages --out /tmp/page.png [--seed 3] [--boxes]
"""
import math
import re
import random

import cv2
import numpy as np
from PIL import Image, ImageDraw

from ardux_train import contract
from ardux_train.data import det_target
from ardux_train.data import textgen
from ardux_train.data.render import LineRenderer

CJK_TOKEN = re.compile(r'[A-Za-z0-9_.@/+-]+| |[^ ]')

LINE_PAD = 0.2          # horizontal margin of a line box, in box heights
ASCENT, DESCENT = 0.82, 0.28
BAND_GAP = 2.0          # detector pixels kept free between two lines' bands

MONO_HINT = ('Mono', 'Hack', 'Inconsolata', 'Fira Code', 'FreeMono', 'TeX Gyre Cursor', 'Courier')


def lum(c):
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]


def contrasting(rng, bg, min_diff=100):
    for _ in range(30):
        fg = tuple(rng.randint(0, 255) for _ in range(3))
        if abs(lum(fg) - lum(bg)) > min_diff:
            return fg
    return (0, 0, 0) if lum(bg) > 128 else (255, 255, 255)


class Canvas:
    """A PIL page plus the boxes of the lines drawn on it.

    Every line's shrunk band (the detector's target, det_target.py) is
    measured before the line is drawn: a line whose band would come within
    BAND_GAP detector pixels of a line already drawn is left out, whatever the
    fonts' metrics and the text, so two lines never become one region."""

    def __init__(self, w, h, bg):
        self.img = Image.new('RGB', (w, h), bg)
        self.d = ImageDraw.Draw(self.img)
        self.w, self.h = w, h
        self.bg = bg
        self.lines = []              # dicts: box (x0, y0, x1, y1), text
        self.scale = contract.detector_size(w, h)[2:]
        self.bands = []              # the drawn lines' bands, detector pixels (x0, y0, x1, y1)

    def measure(self, x, base, text, font, S, gap=None):
        """The line box (x0, y0, x1, y1) of text drawn with its baseline at
        base, or None when it has no ink; gap as for text()."""
        if not text.strip():
            return None
        if gap is None:
            ix0, iy0, ix1, iy1 = self.d.textbbox((x, base), text, font=font, anchor='ls')
        else:
            ix0 = iy0 = 1e9
            ix1 = iy1 = -1e9
            cx = x
            for w in text.split(' '):
                bb = self.d.textbbox((cx, base), w, font=font, anchor='ls')
                if bb[2] > bb[0]:
                    ix0, iy0, ix1, iy1 = min(ix0, bb[0]), min(iy0, bb[1]), max(ix1, bb[2]), max(iy1, bb[3])
                cx += font.getlength(w) + gap
        if ix1 <= ix0 or iy1 <= iy0:
            return None
        top = min(base - ASCENT * S, iy0)
        bot = max(base + DESCENT * S, iy1)
        pad = LINE_PAD * (bot - top)
        return ix0 - pad, top, ix1 + pad, bot

    def draw(self, x, base, text, font, fill, gap=None):
        if gap is None:
            self.d.text((x, base), text, font=font, fill=fill, anchor='ls')
            return
        cx = x
        for w in text.split(' '):
            self.d.text((cx, base), w, font=font, fill=fill, anchor='ls')
            cx += font.getlength(w) + gap

    def place(self, box):
        """Takes the room of a line box when its band keeps BAND_GAP from every
        band placed before; False (nothing taken) when it does not."""
        b = band(box, self.scale)
        if b is None:
            return True
        x0, y0, x1, y1 = b[0] - BAND_GAP, b[1] - BAND_GAP, b[2] + BAND_GAP, b[3] + BAND_GAP
        for o in self.bands:
            if o[0] < x1 and x0 < o[2] and o[1] < y1 and y0 < o[3]:
                return False
        self.bands.append(b)
        return True

    def text(self, x, base, text, font, S, fill, gap=None):
        """Draws text with its baseline at base; gap (pixels) replaces the
        natural word space (justified lines). Returns (x0, y0, x1, y1) of the
        line box, or None when nothing was drawn (no ink, or no room)."""
        box = self.measure(x, base, text, font, S, gap)
        if box is None or not self.place(box):
            return None
        self.draw(x, base, text, font, fill, gap)
        self.lines.append({'box': box, 'text': text})
        return box


def band(box, scale, padding=contract.DET_PADDING):
    """The shrunk band of a line box (x0, y0, x1, y1) on a page the detector
    scales by `scale` (ratio_w, ratio_h): (x0, y0, x1, y1) in detector pixels,
    as target_map draws it; None for an empty box."""
    x0, y0, x1, y1 = box
    rw, rh = scale
    q = np.float64([[x0, y0], [x1, y0], [x1, y1], [x0, y1]])
    k = det_target.shrink_quad((q + padding) * [rw, rh], extra=det_target.FILL_INSET)
    if k is None:
        return None
    return k[0, 0], k[0, 1], k[2, 0], k[2, 1]


class PageGenerator:
    def __init__(self, fonts, pools, keys, split='train', families=None, contents=0.07, text=None,
                 cjk_fonts=()):
        """With `text` a Chinese sampler (textgen_zh) and `cjk_fonts`, pages are
        Chinese: body text in the Chinese faces, set without word spaces."""
        self.contents = contents         # share of the documents that are contents pages
        self.R = LineRenderer(fonts, pools, keys, split, families=families, text=text, cjk_fonts=cjk_fonts)
        self.text = self.R.text
        self.zh = bool(self.R.cjk_families) and hasattr(self.text, 'hanzi')
        self.mono = [f for f in self.R.families if any(m in f for m in MONO_HINT)]
        self.sep = '' if self.zh else ' '          # what joins the words of a line

    # -- text helpers ----------------------------------------------------------
    def _font(self, rng, S, bold=False, mono=False, family=None):
        if mono and self.mono and family is None:
            family = rng.choice(self.mono)
        if self.zh and family is None:
            family = self._cjk_family(rng)
        rec = self.R.pick_font(rng, bold_bias=bold, family=family)
        return rec, self.R.font(rec, max(4, int(round(S))))

    def _clean(self, rec, t):
        chars = self.R.charsets[(rec['path'], rec['index'])]
        return ' '.join(''.join(c for c in t if c in chars or c == ' ').split())

    def _cjk_family(self, rng):
        fams = self.R.cjk_families
        return rng.choices(fams, [self.R.fam_w[self.R.families.index(f)] for f in fams])[0]

    def _join(self, words):
        return ' '.join(self.sep.join(words).split())

    def _ui_word(self, rng, rec):
        if self.zh:
            short = [self._clean(rec, self.text.p['ui'][rng.randrange(len(self.text.p['ui']))]) for _ in range(8)]
            short = [t for t in short if t and len(t) <= 6]
            if short:
                return short[0]
        return self._clean(rec, rng.choice(textgen.UI_WORDS))

    def _words(self, rng, rec, n):
        if self.zh:
            # Chinese prose, one token per hanzi (Latin words, numbers and paths whole)
            out = []
            while len(out) < n:
                pool = self.text.p['prose'] if rng.random() < 0.8 else self.text.p['ui']
                t = self._clean(rec, self.text._fullwidth(rng, rng.choice(pool)))
                out += CJK_TOKEN.findall(t) + [' ']
            out = out[:n]
            while out and out[-1] == ' ':
                out.pop()
            return out or ['中']
        out = []
        while len(out) < n:
            lang = rng.choices(self.text.langs, self.text.lang_w)[0]
            out += self._clean(rec, ' '.join(self.text._words(rng, lang, rng.randint(20, 60)))).split()
        return out[:n]

    def _short(self, rng, rec, kinds=('cells', 'measure', 'words', 'ui')):
        for _ in range(5):
            _, t = self.text.sample(rng, rng.choice(kinds))
            t = self._clean(rec, t)
            if t:
                return t
        return 'x'

    def _fit(self, font, t, width):
        if font.getlength(t) <= width:
            return t
        ws = t.split(' ')
        while len(ws) > 1 and font.getlength(' '.join(ws)) > width:
            ws.pop()
        t = ' '.join(ws)
        while len(t) > 1 and font.getlength(t) > width:
            t = t[:-1]
        return t.strip()

    # -- blocks (each returns the y after it) ------------------------------------
    def paragraph(self, c, rng, x, y, width, S, style):
        rec, font = style['body']
        pitch = S * style['leading']
        n = rng.randint(8, 140)
        words = self._words(rng, rec, n)
        sp = font.getlength(self.sep) if self.sep else 0.0
        indent = S * rng.uniform(1, 3) if style['indent'] else 0
        justify = style['justify'] and not self.zh
        i = 0
        first = True
        while i < len(words):
            base = y + ASCENT * S
            if base + DESCENT * S > style['bottom']:
                return math.inf               # the column is full
            x0 = x + (indent if first else 0)
            avail = width - (indent if first else 0)
            line = [words[i]]
            lw = font.getlength(words[i])
            j = i + 1
            while j < len(words):
                wl = font.getlength(words[j])
                if lw + sp + wl > avail:
                    break
                line.append(words[j])
                lw += sp + wl
                j += 1
            t = self._join(line)
            if lw > avail:                     # a single long word
                t = self._fit(font, t, avail)
            gap = None
            if justify and j < len(words) and len(line) > 1:
                g = sp + (avail - lw) / (len(line) - 1)
                if g < 2.6 * sp:
                    gap = g
            if t:
                c.text(x0, base, t, font, S, style['fg'], gap=gap)
            y += pitch
            i = j
            first = False
        return y + pitch * style['para_gap']

    def heading(self, c, rng, x, y, width, S, style):
        HS = S * rng.choice([1.1, 1.25, 1.5, 1.8, 2.2, 2.8])
        rec, font = self._font(rng, HS, bold=True, family=style['head_family'])
        _, t = self.text.sample(rng, 'heading')
        t = self._fit(font, self._clean(rec, t), width)
        y += HS * rng.uniform(0.3, 1.0)
        base = y + ASCENT * HS
        if base + DESCENT * HS > style['bottom']:
            return None
        if style['center_heads'] and rng.random() < 0.5:
            x = x + (width - font.getlength(t)) / 2
        c.text(x, base, t, font, HS, style['head_fg'])
        y = base + DESCENT * HS + HS * rng.uniform(0.3, 0.8)
        if rng.random() < 0.15:
            c.d.line([(x, y - HS * 0.15), (x + width, y - HS * 0.15)], fill=style['rule'], width=rng.randint(1, 3))
        return y

    def bullets(self, c, rng, x, y, width, S, style):
        rec, font = style['body']
        pitch = S * style['leading']
        mark_kind = rng.random()
        for k in range(rng.randint(2, 7)):
            if mark_kind < 0.5:
                mark = rng.choice(textgen.BULLETS)
            elif mark_kind < 0.8:
                mark = f'{k + 1}.'
            else:
                mark = f'({"abcdefgh"[k]})'
            mark = self._clean(rec, mark) or '-'
            words = self._words(rng, rec, rng.randint(2, 40))
            ind = S * rng.uniform(1.2, 2.0)
            lines, cur = [], [mark + ' ' if self.zh else mark]
            for w in words:
                cand = self._join(cur + [w])
                if font.getlength(cand) > width - ind - (ind if lines else 0) and len(cur) > 1:
                    lines.append(self._join(cur))
                    cur = [w]
                else:
                    cur.append(w)
            lines.append(self._join(cur))
            for n, t in enumerate(lines):
                base = y + ASCENT * S
                if base + DESCENT * S > style['bottom']:
                    return math.inf
                xx = x + ind + (font.getlength(mark + ' ') if n else 0)
                t = self._fit(font, t, width - (xx - x))
                if t:
                    c.text(xx, base, t, font, S, style['fg'])
                y += pitch
            y += pitch * rng.uniform(0, 0.4)
        return y + pitch * 0.5

    def code(self, c, rng, x, y, width, S, style):
        CS = S * rng.uniform(0.85, 1.0)
        rec, font = self._font(rng, CS, mono=True)
        pitch = CS * rng.uniform(1.15, 1.4)
        n = rng.randint(2, 14)
        hgt = n * pitch + CS
        if y + hgt > style['bottom']:
            return None
        if rng.random() < 0.6:
            g = rng.randint(225, 250)
            shade = (g, g, g) if rng.random() < 0.6 else (g, rng.randint(225, 250), rng.randint(225, 255))
            c.d.rectangle([x, y, x + width, y + hgt], fill=shade,
                          outline=style['rule'] if rng.random() < 0.5 else None)
        ind0 = x + CS * 0.6
        # listings are often set lighter than the body text (thin typewriter faces in grey)
        fg = style['fg']
        if rng.random() < 0.3:
            g = rng.randint(60, 130)
            fg = (g, g, g)
        for k in range(n):
            _, t = self.text.sample(rng, 'code')
            t = self._clean(rec, t)
            lead = font.getlength(' ') * rng.choice([0, 0, 0, 2, 4, 8])
            t = self._fit(font, t, width - lead - CS * 1.2)
            if t:
                c.text(ind0 + lead, y + CS * 0.5 + k * pitch + ASCENT * CS, t, font, CS, fg)
        return y + hgt + S * 0.8

    def toc(self, c, rng, x, y, width, S, style):
        rec, font = style['body']
        pitch = S * rng.uniform(1.3, 1.9)
        dot = self._clean(rec, '.') or '.'
        spaced = rng.random() < 0.6
        for k in range(rng.randint(3, 40 if style.get('long_toc') else 14)):
            base = y + ASCENT * S
            if base + DESCENT * S > style['bottom']:
                return math.inf               # the column is full
            _, t = self.text.sample(rng, 'heading')
            ind = S * rng.choice([0, 0, 1.5, 3])
            t = self._fit(font, self._clean(rec, t), width * 0.6)
            num = str(rng.randint(1, 400))
            tw, nw = font.getlength(t), font.getlength(num)
            unit = font.getlength(dot + (' ' if spaced else ''))
            room = width - ind - tw - nw - S
            if room < 4 * unit or not t:
                y += pitch
                continue
            leader = (dot + ' ') * int(room / unit) if spaced else dot * int(room / unit)
            full = f'{t} {leader.strip()}'
            # one line box: title, leader and page number together
            b1 = c.measure(x + ind, base, full, font, S)
            b2 = c.measure(x + width - nw, base, num, font, S)
            if b1 and b2:
                box = (b1[0], min(b1[1], b2[1]), b2[2], max(b1[3], b2[3]))
                if c.place(box):
                    c.draw(x + ind, base, full, font, style['fg'])
                    c.draw(x + width - nw, base, num, font, style['fg'])
                    c.lines.append({'box': box, 'text': f'{full} {num}'})
            y += pitch
        return y + pitch * 0.5

    def table(self, c, rng, x, y, width, S, style):
        TS = S * rng.uniform(0.8, 1.0)
        rec, font = self._font(rng, TS, family=style['body'][0]['family'])
        hrec, hfont = self._font(rng, TS, bold=True, family=style['body'][0]['family'])
        ncol = rng.randint(2, 6)
        nrow = rng.randint(2, 14)
        kinds = rng.sample(['cells', 'measure', 'words', 'ui', 'url'], 3)
        cells = [[self._short(rng, rec, (rng.choice(kinds),)) for _ in range(ncol)] for _ in range(nrow)]
        head = [self._clean(hrec, self._short(rng, hrec, ('words', 'heading'))) for _ in range(ncol)]
        gap = TS * rng.uniform(1.5, 3.5)
        maxw = (width - gap * ncol) / ncol
        if maxw < 2 * TS:
            return None                        # too many columns for the width
        # heads and cells fit the same column, so the columns together never pass the width
        head = [self._fit(hfont, t, maxw) for t in head]
        cells = [[self._fit(font, t, maxw) for t in row] for row in cells]
        colw = [max([font.getlength(r[k]) for r in cells] + [hfont.getlength(head[k])]) + gap for k in range(ncol)]
        pitch = TS * rng.uniform(1.4, 2.2)
        if y + (nrow + 1) * pitch + TS > style['bottom']:
            return None
        rules = rng.choice(['grid', 'hlines', 'none', 'zebra', 'head'])
        rc = style['rule']
        xs = [x]
        for w in colw:
            xs.append(xs[-1] + w)
        y0 = y
        for r in range(nrow + 1):
            ry = y + r * pitch
            if rules == 'zebra' and r % 2 == 1:
                g = rng.randint(228, 245) if lum(c.bg) > 128 else 60
                c.d.rectangle([xs[0], ry, xs[-1], ry + pitch], fill=(g, g, g))
            row = head if r == 0 else cells[r - 1]
            f = hfont if r == 0 else font
            base = ry + pitch / 2 + 0.27 * TS
            right = [rng.random() < 0.3 for _ in range(ncol)] if r == 0 else right
            for k, t in enumerate(row):
                if not t:
                    continue
                tx = xs[k] + gap / 2 if not right[k] else xs[k + 1] - gap / 2 - f.getlength(t)
                c.text(tx, base, t, f, TS, style['fg'])
            if rules in ('grid', 'hlines') or (rules == 'head' and r in (0, nrow)):
                c.d.line([(xs[0], ry + pitch), (xs[-1], ry + pitch)], fill=rc, width=1 if rng.random() < .7 else 2)
        if rules == 'grid':
            for xx in xs:
                c.d.line([(xx, y0), (xx, y0 + (nrow + 1) * pitch)], fill=rc, width=1)
            c.d.line([(xs[0], y0), (xs[-1], y0)], fill=rc, width=1)
        if rules in ('head', 'hlines'):
            c.d.line([(xs[0], y0), (xs[-1], y0)], fill=rc, width=rng.randint(1, 2))
        return y0 + (nrow + 1) * pitch + S

    def figure(self, c, rng, x, y, width, S, style):
        fw = width * rng.uniform(0.4, 1.0)
        fh = min(fw * rng.uniform(0.4, 0.9), style['bottom'] - y - 2 * S)
        if fh < 6 * S:
            return None
        fx = x + (width - fw) / 2
        d = c.d
        kind = rng.choice(['plot', 'bars', 'shapes', 'photo', 'diagram', 'lines'])
        col = lambda: tuple(rng.randint(0, 230) for _ in range(3))
        if rng.random() < 0.4:
            d.rectangle([fx, y, fx + fw, y + fh], outline=style['rule'])
        if kind == 'plot' or kind == 'bars':
            ax0, ay1 = fx + fw * 0.12, y + fh * 0.88
            d.line([(ax0, y + fh * 0.05), (ax0, ay1), (fx + fw * 0.97, ay1)], fill=(0, 0, 0), width=rng.randint(1, 2))
            for k in range(rng.randint(3, 8)):              # ticks
                tx = ax0 + (fx + fw * 0.97 - ax0) * k / 8
                d.line([(tx, ay1), (tx, ay1 + 4)], fill=(0, 0, 0))
            if rng.random() < 0.5:                            # tick labels are text too
                rec, font = self._font(rng, S * 0.8)
                for k in range(0, 9, 2):
                    tx = ax0 + (fx + fw * 0.97 - ax0) * k / 8
                    c.text(tx - font.getlength(str(k)) / 2, ay1 + S * 1.1, str(k * rng.choice([1, 5, 10])),
                           font, S * 0.8, (0, 0, 0))
            if kind == 'plot':
                for _ in range(rng.randint(1, 4)):
                    pts = []
                    a, b, ph = rng.uniform(0.5, 4), rng.uniform(0.1, 0.4), rng.uniform(0, 6)
                    for k in range(60):
                        t = k / 59
                        pts.append((ax0 + t * (fx + fw * 0.95 - ax0),
                                    y + fh * (0.5 + b * math.sin(a * 6 * t + ph) + rng.uniform(-0.02, 0.02))))
                    d.line(pts, fill=col(), width=rng.randint(1, 3))
                    if rng.random() < 0.3:
                        for p in pts[::6]:
                            d.rectangle([p[0] - 2, p[1] - 2, p[0] + 2, p[1] + 2], outline=(0, 0, 0))
            else:
                n = rng.randint(3, 12)
                bw = (fx + fw * 0.95 - ax0) / n
                for k in range(n):
                    bh = (ay1 - y - fh * 0.1) * rng.uniform(0.1, 1)
                    d.rectangle([ax0 + k * bw + bw * 0.15, ay1 - bh, ax0 + (k + 1) * bw - bw * 0.15, ay1], fill=col())
        elif kind == 'shapes':
            for _ in range(rng.randint(3, 15)):
                px, py = fx + rng.uniform(0, fw * 0.8), y + rng.uniform(0, fh * 0.8)
                sz = rng.uniform(0.05, 0.3) * fw
                box = [px, py, min(px + sz, fx + fw), min(py + sz * rng.uniform(0.3, 1.5), y + fh)]
                f = col() if rng.random() < 0.6 else None
                (d.ellipse if rng.random() < 0.5 else d.rectangle)(box, fill=f, outline=col(), width=rng.randint(1, 3))
        elif kind == 'photo':
            gh, gw = rng.randint(3, 9), rng.randint(3, 9)
            small = np.uint8(np.random.default_rng(rng.randrange(1 << 30)).integers(0, 255, (gh, gw, 3)))
            big = cv2.resize(small, (int(fw), int(fh)), interpolation=cv2.INTER_CUBIC)
            c.img.paste(Image.fromarray(big), (int(fx), int(y)))
        elif kind == 'diagram':
            n = rng.randint(2, 5)
            bw = fw / (n * 1.6)
            rec, font = self._font(rng, S * 0.9)
            for k in range(n):
                bx = fx + k * bw * 1.6 + bw * 0.3
                by = y + fh * rng.uniform(0.2, 0.5)
                d.rectangle([bx, by, bx + bw, by + fh * 0.3], outline=(0, 0, 0), width=rng.randint(1, 2),
                            fill=(255, 255, 255) if rng.random() < 0.6 else col())
                if k:
                    d.line([(bx - bw * 0.6, by + fh * 0.15), (bx, by + fh * 0.15)], fill=(0, 0, 0), width=2)
                if rng.random() < 0.7:
                    t = self._fit(font, self._short(rng, rec, ('ui', 'words')), bw * 0.8)
                    if t:
                        c.text(bx + bw * 0.1, by + fh * 0.15 + 0.27 * S * 0.9, t, font, S * 0.9,
                               contrasting(rng, c.img.getpixel((int(bx + 2), int(by + 2)))))
        else:                                               # line art, hatching
            for _ in range(rng.randint(5, 40)):
                d.line([(fx + rng.uniform(0, fw), y + rng.uniform(0, fh)),
                        (fx + rng.uniform(0, fw), y + rng.uniform(0, fh))], fill=col(), width=rng.randint(1, 3))
        y += fh + S * 0.6
        if rng.random() < 0.7:                              # caption
            rec, font = style['body']
            t = f'{rng.choice(["Figure", "Fig.", "Table", "Abbildung"])} {rng.randint(1, 40)}: ' + ' '.join(
                self._words(rng, rec, rng.randint(2, 12)))
            t = self._fit(font, t, width)
            c.text(x + (width - font.getlength(t)) / 2 if rng.random() < 0.6 else x, y + ASCENT * S, t,
                   font, S, style['fg'])
            y += S * 1.6
        return y + S

    def rule(self, c, rng, x, y, width, S, style):
        c.d.line([(x, y + S * 0.5), (x + width * rng.uniform(0.3, 1), y + S * 0.5)], fill=style['rule'],
                 width=rng.randint(1, 4))
        return y + S * 1.2

    # -- whole pages -------------------------------------------------------------
    def document(self, rng, sparse=False, em=None, size=None):
        """A document page; `em` (pixels) sets the body text's size on the page
        instead of drawing it from the detector-scale range, `size` (W, H) the
        page's."""
        if rng.random() < 0.85:
            W = rng.randint(850, 2000)
            H = int(W * rng.choice([1.294, 1.414, 1.3, 1.5]))
        else:
            H = rng.randint(850, 1800)
            W = int(H * rng.uniform(1.2, 1.6))
        if size:
            W, H = size
        f = library_ratio(W, H)
        t = math.exp(rng.uniform(math.log(6.5), math.log(22)))    # body em at the detector's scale
        S = em or max(7.0, t / f)
        g = rng.randint(232, 255)
        bg = (g, g, g) if rng.random() < 0.7 else (g, g - rng.randint(0, 10), g - rng.randint(0, 20))
        c = Canvas(W, H, bg)
        tv = rng.randint(0, 70)
        fg = (tv, tv, tv) if rng.random() < 0.85 else tuple(rng.randint(0, 110) for _ in range(3))
        body = self._font(rng, S)
        style = {'body': body, 'fg': fg, 'head_fg': fg if rng.random() < 0.7 else tuple(rng.randint(0, 150) for _ in range(3)),
                 'leading': rng.uniform(1.12, 1.5), 'justify': rng.random() < 0.5, 'indent': rng.random() < 0.3,
                 'para_gap': rng.choice([0, 0.3, 0.6, 1.0]), 'rule': tuple(rng.randint(0, 140) for _ in range(3)),
                 'head_family': body[0]['family'] if rng.random() < 0.5 else None, 'center_heads': rng.random() < 0.3}
        mx = W * rng.uniform(0.04, 0.14)
        my = H * rng.uniform(0.04, 0.1)
        top, bottom = my, H - my
        if rng.random() < 0.5:                                   # running header
            rec, font = self._font(rng, S * rng.uniform(0.8, 1.0), family=body[0]['family'])
            base = my + ASCENT * S
            left = self._clean(rec, self.text.sample(rng, rng.choice(['heading', 'pageno']))[1])
            left = self._fit(font, left, (W - 2 * mx) * 0.45)
            c.text(mx, base, left, font, S, fg)
            if rng.random() < 0.6:
                right = self._fit(font, self._clean(rec, self.text.sample(rng, 'pageno')[1]), (W - 2 * mx) * 0.4)
                if right:
                    c.text(W - mx - font.getlength(right), base, right, font, S, fg)
            top = base + S * rng.uniform(0.8, 2.5)
            if rng.random() < 0.5:
                c.d.line([(mx, top - S * 0.4), (W - mx, top - S * 0.4)], fill=style['rule'], width=rng.randint(1, 2))
        if rng.random() < 0.65:                                  # page number / footer
            rec, font = self._font(rng, S * rng.uniform(0.8, 1.0), family=body[0]['family'])
            t = self._fit(font, self._clean(rec, self.text.sample(rng, 'pageno')[1]), (W - 2 * mx) * 0.5)
            pos = rng.random()
            tx = (W - font.getlength(t)) / 2 if pos < 0.5 else (mx if pos < 0.75 else W - mx - font.getlength(t))
            c.text(tx, H - my, t, font, S, fg)
            bottom = H - my - S * rng.uniform(1.5, 3)
        style['bottom'] = bottom
        ncol = 1 if sparse else rng.choices([1, 2, 3], [0.58, 0.36, 0.06])[0]
        gap = max(1.5 * S, W * rng.uniform(0.02, 0.06))
        colw = (W - 2 * mx - gap * (ncol - 1)) / ncol
        if ncol > 1 and rng.random() < 0.2:
            for k in range(1, ncol):
                xx = mx + k * (colw + gap) - gap / 2
                c.d.line([(xx, top), (xx, bottom)], fill=style['rule'], width=1)
        blocks = ['paragraph', 'heading', 'bullets', 'code', 'table', 'toc', 'figure', 'rule']
        bw = [40, 12, 9, 7, 9, 4, 7, 2]
        if sparse:
            bw = [10, 8, 3, 2, 2, 1, 14, 3]
        elif rng.random() < self.contents:
            # a contents page: leaders and page numbers from top to bottom, a heading now and then
            bw = [1, 5, 0, 0, 0, 60, 0, 1]
            style['long_toc'] = True
        for k in range(ncol):
            x = mx + k * (colw + gap)
            y = top
            if k == 0 and rng.random() < 0.3:
                y = self.heading(c, rng, x, y, colw, S * 1.2, style) or y
            fails = 0
            while y < bottom and fails < 3:
                b = rng.choices(blocks, bw)[0]
                ny = getattr(self, b)(c, rng, x, y, colw, S, style)
                if ny is None:
                    fails += 1
                    continue
                y = ny
                if sparse:
                    y += rng.uniform(0, H * 0.3)
        return c

    def screen(self, rng, em=None):
        W, H = rng.choice([(1280, 800), (1366, 768), (1440, 900), (1920, 1080), (1024, 768), (800, 600),
                           (1280, 1024), (1600, 900), (720, 1280), (1080, 1920), (900, 700), (640, 480)])
        if rng.random() < 0.3:
            W, H = int(W * rng.uniform(0.5, 1)), int(H * rng.uniform(0.5, 1))
        dark = rng.random() < 0.3
        bg = tuple(rng.randint(15, 60) for _ in range(3)) if dark else tuple(rng.randint(225, 255) for _ in range(3))
        c = Canvas(W, H, bg)
        f = library_ratio(W, H)
        S = max(9.0, math.exp(rng.uniform(math.log(6.5), math.log(15))) / f)
        if em:
            S = em
        fam = self._cjk_family(rng) if self.zh else self.R.pick_font(rng)['family']
        font = lambda s, bold=False: self._font(rng, s, bold=bold, family=fam)
        fg = contrasting(rng, bg, 120)
        panel_col = lambda: tuple(rng.randint(0, 255) for _ in range(3))
        y = 0
        if rng.random() < 0.8:                                    # menu / title bar
            bh = S * rng.uniform(1.8, 2.8)
            pc = panel_col()
            c.d.rectangle([0, 0, W, bh], fill=pc)
            rec, fnt = font(S)
            tc = contrasting(rng, pc, 110)
            x = S
            for _ in range(rng.randint(2, 9)):
                t = self._ui_word(rng, rec)
                if not t or x + fnt.getlength(t) > W - S:
                    break
                c.text(x, bh / 2 + 0.3 * S, t, fnt, S, tc)
                x += fnt.getlength(t) + S * rng.uniform(1.6, 3)
            y = bh
        x0 = 0
        if rng.random() < 0.6 and W > 500:                          # sidebar
            sw = W * rng.uniform(0.15, 0.3)
            pc = panel_col()
            c.d.rectangle([0, y, sw, H], fill=pc)
            rec, fnt = font(S)
            tc = contrasting(rng, pc, 110)
            pitch = S * rng.uniform(1.8, 2.6)
            yy = y + S
            sel = rng.randint(0, 8)
            for k in range(rng.randint(3, 20)):
                if yy + pitch > H:
                    break
                if k == sel:
                    hc = panel_col()
                    c.d.rectangle([0, yy, sw, yy + pitch], fill=hc)
                    tcol = contrasting(rng, hc, 110)
                else:
                    tcol = tc
                if rng.random() < 0.4:                              # icon
                    c.d.ellipse([S * 0.5, yy + pitch * 0.25, S * 0.5 + pitch * 0.5, yy + pitch * 0.75], fill=panel_col())
                t = self._fit(fnt, self._short(rng, rec, ('ui', 'words')), sw - 3 * S)
                c.text(S * 1.8, yy + pitch / 2 + 0.3 * S, t, fnt, S, tcol)
                yy += pitch
            x0 = sw
        # main area: a mix of document blocks, fields and buttons
        body = font(S)
        style = {'body': body, 'fg': fg, 'head_fg': fg, 'leading': rng.uniform(1.3, 1.7), 'justify': False,
                 'indent': False, 'para_gap': 0.8, 'rule': contrasting(rng, bg, 60), 'head_family': fam,
                 'center_heads': False, 'bottom': H - S}
        x = x0 + S * rng.uniform(1, 3)
        width = W - x - S * rng.uniform(1, 3)
        yy = y + S * rng.uniform(1, 2)
        fails = 0
        while yy < H - 2 * S and fails < 4 and width > 6 * S:
            r = rng.random()
            if r < 0.25:
                ny = self.form(c, rng, x, yy, width, S, style, body)
            elif r < 0.4:
                ny = self.buttons(c, rng, x, yy, width, S, style, body)
            elif r < 0.6:
                ny = self.paragraph(c, rng, x, yy, width, S, style)
            elif r < 0.72:
                ny = self.heading(c, rng, x, yy, width, S, style)
            elif r < 0.85:
                ny = self.table(c, rng, x, yy, width, S, style)
            elif r < 0.92:
                ny = self.panel(c, rng, x, yy, width, S, style, body)
            else:
                ny = self.figure(c, rng, x, yy, width, S, style)
            if ny is None:
                fails += 1
                continue
            yy = ny
        return c

    def form(self, c, rng, x, y, width, S, style, body):
        rec, fnt = body
        pitch = S * rng.uniform(2.2, 3.2)
        n = rng.randint(1, 6)
        if y + n * pitch > style['bottom']:
            return None
        lw = S * rng.uniform(6, 12)
        fw = min(width - lw - S, S * rng.uniform(10, 30))
        if fw < 4 * S:
            return None
        for k in range(n):
            yy = y + k * pitch
            t = self._fit(fnt, self._clean(rec, self.text.sample(rng, 'ui')[1]), lw - S)
            c.text(x, yy + pitch / 2 + 0.3 * S, t, fnt, S, style['fg'])
            fc = (255, 255, 255) if rng.random() < 0.6 else tuple(rng.randint(180, 255) for _ in range(3))
            c.d.rounded_rectangle([x + lw, yy + pitch * 0.15, x + lw + fw, yy + pitch * 0.85], radius=int(S * 0.3),
                                  fill=fc, outline=contrasting(rng, fc, 40))
            if rng.random() < 0.7:
                v = self._fit(fnt, self._short(rng, rec), fw - S)
                c.text(x + lw + S * 0.5, yy + pitch / 2 + 0.3 * S, v, fnt, S, contrasting(rng, fc, 90))
        return y + n * pitch + S

    def buttons(self, c, rng, x, y, width, S, style, body):
        rec, fnt = body
        bh = S * rng.uniform(1.8, 2.6)
        if y + bh > style['bottom']:
            return None
        xx = x
        for _ in range(rng.randint(1, 5)):
            t = self._ui_word(rng, rec) or 'OK'
            tw = fnt.getlength(t)
            bw = tw + S * rng.uniform(1.5, 4)
            if xx + bw > x + width:
                break
            fc = tuple(rng.randint(0, 255) for _ in range(3))
            c.d.rounded_rectangle([xx, y, xx + bw, y + bh], radius=int(S * rng.uniform(0, 0.8)), fill=fc,
                                  outline=None if rng.random() < 0.6 else contrasting(rng, fc, 50))
            c.text(xx + (bw - tw) / 2, y + bh / 2 + 0.3 * S, t, fnt, S, contrasting(rng, fc, 110))
            xx += bw + S * rng.uniform(0.8, 2.5)
        return y + bh + S * rng.uniform(0.8, 2)

    def panel(self, c, rng, x, y, width, S, style, body):
        ph = S * rng.uniform(4, 12)
        pw = width * rng.uniform(0.3, 1)
        if y + ph > style['bottom']:
            return None
        pc = tuple(rng.randint(0, 255) for _ in range(3))
        c.d.rounded_rectangle([x, y, x + pw, y + ph], radius=int(S * rng.uniform(0, 1)), fill=pc)
        sub = dict(style, fg=contrasting(rng, pc, 110), bottom=y + ph - S * 0.5)
        self.paragraph(c, rng, x + S, y + S * 0.5, pw - 2 * S, S, sub)
        return y + ph + S

    def page(self, rng):
        """(BGR uint8 page, list of line dicts with 'box' (x0, y0, x1, y1) and 'text', kind)."""
        r = rng.random()
        if r < 0.68:
            c, kind = self.document(rng), 'doc'
        elif r < 0.9:
            c, kind = self.screen(rng), 'screen'
        else:
            c, kind = self.document(rng, sparse=True), 'sparse'
        img = np.asarray(c.img)[:, :, ::-1].copy()
        lines = [l for l in c.lines if l['box'][2] - l['box'][0] > 1]
        return img, lines, kind


library_ratio = contract.detector_ratio
library_size = contract.detector_size


def line_quad(line):
    """The corners TL, TR, BR, BL of a line on its page (float32 [4, 2])."""
    if 'quad' in line:
        return np.asarray(line['quad'], np.float32)
    x0, y0, x1, y1 = line['box']
    return np.float32([[x0, y0], [x1, y0], [x1, y1], [x0, y1]])


def to_detector(page, lines, padding=50, max_side=1024):
    """The page as the detector sees it (white border, library resize) and the
    line boxes as four corners (TL, TR, BR, BL) in its coordinates. A line
    turned or warped on the page carries its corners as 'quad'."""
    img, (rw, rh) = contract.detector_image(page, padding, max_side)
    quads = []
    for l in lines:
        q = line_quad(l)
        q = (q + padding) * np.float32([rw, rh])
        quads.append(q)
    return img, quads, (rw, rh)


def load_default(split='train', lang='en'):
    from ardux_train.data import corpus
    from ardux_train.data import fonts
    from ardux_train.keys import read_keys, DEFAULT_OUT, ZH_OUT
    if lang == 'zh':
        from ardux_train.data import corpus_zh
        from ardux_train.data import textgen_zh
        keys = read_keys(ZH_OUT)
        text = textgen_zh.TextSamplerZh(corpus_zh.load(), corpus.load(), keys, split)
        return PageGenerator(fonts.load(), corpus.load(), keys, split, text=text,
                             cjk_fonts=fonts.load(fonts.DEFAULT_CJK_CACHE, cjk=True))
    return PageGenerator(fonts.load(), corpus.load(), read_keys(DEFAULT_OUT), split)


if __name__ == '__main__':
    import argparse
    import time
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--out', default='/tmp/page.png')
    ap.add_argument('--seed', type=int, default=0)
    ap.add_argument('--boxes', action='store_true', help='draw the line boxes')
    ap.add_argument('--bench', type=int, default=0)
    ap.add_argument('--lang', choices=('en', 'zh'), default='en')
    a = ap.parse_args()
    G = load_default(lang=a.lang)
    rng = random.Random(a.seed)
    if a.bench:
        t = time.time()
        for _ in range(a.bench):
            G.page(rng)
        print(f'{(time.time() - t) / a.bench * 1000:.0f} ms per page')
    img, lines, kind = G.page(rng)
    if a.boxes:
        for l in lines:
            x0, y0, x1, y1 = l['box']
            cv2.rectangle(img, (int(x0), int(y0)), (int(x1), int(y1)), (0, 0, 255), 1)
    cv2.imwrite(a.out, img)
    print(kind, img.shape, len(lines), 'lines')
