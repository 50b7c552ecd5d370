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
generator are the existing ones (render.py, pages.py); this module only
chooses their sizes and damages their output.

    /usr/bin/python3 -m ardux_train.data.conditions --out /tmp/cond --seed 1   # a page and lines per condition
"""
import math
import random

import cv2
import numpy as np
from PIL import Image

from ardux_train import contract
from ardux_train.data import pages as pagegen

NAMES = ('size', 'bilevel', 'photo', 'tilt', 'colour', 'screen')

# Latin faces no trainer draws from (fonts.SKIP_FAMILY leaves the Chinese
# families out of the Latin font list): the held-out condition sets are set
# in them, besides the fonts of the held-out text split.
HELDOUT_FAMILIES = ('Noto Sans CJK SC', 'Noto Serif CJK SC', 'Noto Sans Mono CJK SC',
                    'WenQuanYi Micro Hei', 'WenQuanYi Zen Hei')


def _np_rng(rng):
    return np.random.default_rng(rng.randrange(1 << 30))


def _lum(img):
    return cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float32)


# -- geometry shared by the warps -----------------------------------------------------------------

def warp_lines(lines, fn):
    """Lines with their corners mapped by fn ([N, 2] float -> [N, 2]); the box
    becomes the corners' bounding rectangle."""
    out = []
    for l in lines:
        q = fn(pagegen.line_quad(l).astype(np.float64)).astype(np.float32)
        x0, y0 = q.min(0)
        x1, y1 = q.max(0)
        out.append(dict(l, quad=q, box=(float(x0), float(y0), float(x1), float(y1))))
    return out


def _affine_pts(M):
    return lambda p: p @ M[:, :2].T + M[:, 2]


def rotate(rng, img, lines, max_deg=15.0, angle=None):
    """The page turned by up to max_deg degrees (canvas grown to hold it, the
    corners filled with the page's background)."""
    a = rng.uniform(-max_deg, max_deg) if angle is None else angle
    h, w = img.shape[:2]
    c, s = abs(math.cos(math.radians(a))), abs(math.sin(math.radians(a)))
    W, H = int(w * c + h * s + 0.5), int(w * s + h * c + 0.5)
    M = cv2.getRotationMatrix2D((w / 2, h / 2), a, 1.0)
    M[0, 2] += (W - w) / 2
    M[1, 2] += (H - h) / 2
    bg = tuple(int(v) for v in np.median(img.reshape(-1, 3), 0))
    out = cv2.warpAffine(img, M, (W, H), flags=cv2.INTER_LINEAR, borderValue=bg)
    return out, warp_lines(lines, _affine_pts(M))


def perspective(rng, img, lines, strength=0.08):
    """A camera's view of the page: each corner moved inwards by up to
    `strength` of the page's side, the page set on a darker surround."""
    h, w = img.shape[:2]
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    d = np.float32([[rng.uniform(0, strength) * w, rng.uniform(0, strength) * h] for _ in range(4)])
    sign = np.float32([[1, 1], [-1, 1], [-1, -1], [1, -1]])
    margin = np.float32([w, h]) * rng.uniform(0.0, 0.06)
    dst = src + d * sign + margin
    W, H = int(w + 2 * margin[0]), int(h + 2 * margin[1])
    M = cv2.getPerspectiveTransform(src, dst)
    g = rng.randint(20, 140)
    out = cv2.warpPerspective(img, M, (W, H), flags=cv2.INTER_LINEAR,
                              borderValue=(g, g + rng.randint(-10, 10), g + rng.randint(-10, 10)))

    def fn(p):
        q = np.concatenate([p, np.ones((len(p), 1))], 1) @ M.T
        return q[:, :2] / q[:, 2:3]
    return out, warp_lines(lines, fn)


def curl(rng, img, lines, amount=0.006):
    """Mild page curl: rows bent by a smooth vertical displacement of up to
    `amount` of the page's height, strongest towards one edge."""
    h, w = img.shape[:2]
    amp = rng.uniform(0.3, 1.0) * amount * h * rng.choice((-1, 1))
    edge = rng.choice((0, 1))
    xs = np.arange(w, dtype=np.float32) / max(1, w - 1)
    t = xs if edge else 1 - xs
    dy = (amp * t ** 2).astype(np.float32)                         # [w]
    mx = np.tile(np.arange(w, dtype=np.float32), (h, 1))
    my = np.arange(h, dtype=np.float32)[:, None] - dy[None, :]
    out = cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)

    def fn(p):
        x = np.clip(p[:, 0], 0, w - 1) / max(1, w - 1)
        tt = x if edge else 1 - x
        return np.stack([p[:, 0], p[:, 1] + amp * tt ** 2], 1)
    return out, warp_lines(lines, fn)


# -- photometric damage (pages and line pieces alike) ---------------------------------------------

def uneven_light(rng, img):
    """A light falling off across the page and, now and then, a soft shadow edge."""
    h, w = img.shape[:2]
    p = img.astype(np.float32)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    cx, cy = rng.uniform(-0.3, 1.3) * w, rng.uniform(-0.3, 1.3) * h
    r = np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2) / max(w, h)
    light = 1 - rng.uniform(0.1, 0.45) * np.clip(r, 0, 1.5) / 1.5
    if rng.random() < 0.5:                                        # a shadow cast across it
        ang = rng.uniform(0, math.pi)
        d = (xx - rng.uniform(0, w)) * math.cos(ang) + (yy - rng.uniform(0, h)) * math.sin(ang)
        soft = rng.uniform(0.01, 0.08) * max(w, h)
        light *= 1 - rng.uniform(0.2, 0.5) * (1 / (1 + np.exp(-d / soft)))
    p *= light[:, :, None]
    tint = np.float32([rng.uniform(0.85, 1.0), rng.uniform(0.9, 1.0), rng.uniform(0.9, 1.05)])
    return np.clip(p * tint, 0, 255).astype(np.uint8)


def blur(rng, img, scale=1.0):
    """Defocus or a little camera shake (sigma in pixels of a body-text-sized page)."""
    if rng.random() < 0.7:
        return cv2.GaussianBlur(img, (0, 0), rng.uniform(0.4, 1.4) * scale)
    n = max(3, int(rng.uniform(2, 6) * scale) | 1)
    k = np.zeros((n, n), np.float32)
    k[n // 2, :] = 1
    R = cv2.getRotationMatrix2D((n / 2 - 0.5, n / 2 - 0.5), rng.uniform(0, 180), 1.0)
    k = cv2.warpAffine(k, R, (n, n))
    return cv2.filter2D(img, -1, k / max(k.sum(), 1e-6))


def sensor_noise(rng, img, sigma=(2, 10)):
    n = _np_rng(rng).normal(0, rng.uniform(*sigma), img.shape[:2])[:, :, None]
    return np.clip(img.astype(np.float32) + n, 0, 255).astype(np.uint8)


def jpeg(rng, img, quality=(20, 85)):
    q = rng.randint(*quality)
    return cv2.imdecode(cv2.imencode('.jpg', img, [cv2.IMWRITE_JPEG_QUALITY, q])[1], cv2.IMREAD_COLOR)


def photo_light(rng, img, scale=1.0):
    """The photometric part of a photograph: light, blur, noise, JPEG."""
    img = uneven_light(rng, img)
    if rng.random() < 0.7:
        img = blur(rng, img, scale)
    img = sensor_noise(rng, img, (1, 8))
    return jpeg(rng, img, (30, 90))


def photograph(rng, img, lines):
    """A page photographed: perspective, sometimes mild curl, uneven light and
    shadow, blur, noise, JPEG."""
    if rng.random() < 0.4:
        img, lines = curl(rng, img, lines)
    img, lines = perspective(rng, img, lines, rng.uniform(0.02, 0.1))
    return photo_light(rng, img, max(0.6, max(img.shape[:2]) / 1500)), lines


# -- bilevel ---------------------------------------------------------------------------------------

def bilevel(rng, img, stroke=True, noise=True):
    """A 1-bit scan of the image: scanner blur, a threshold anywhere from light
    to heavy (thin strokes break or fill in), sometimes a dilation or erosion
    of one pixel, and fax damage: specks, dropped pixels, dropped or streaked
    scan lines. Returns a black-and-white BGR image."""
    g = _lum(img)
    if rng.random() < 0.7:
        g = cv2.GaussianBlur(g, (0, 0), rng.uniform(0.3, 0.9))
    g += _np_rng(rng).normal(0, rng.uniform(0, 8), g.shape).astype(np.float32)
    lo, hi = np.percentile(g, 1), np.percentile(g, 99)
    level = lo + (hi - lo) * rng.choice((rng.uniform(0.25, 0.4), rng.uniform(0.4, 0.6), rng.uniform(0.6, 0.8)))
    ink = (g < level).astype(np.uint8)
    if np.median(g) < level:                                      # dark page: the light strokes are ink
        ink = 1 - ink
    if stroke and rng.random() < 0.35:
        k = np.ones((2, 2), np.uint8) if rng.random() < 0.7 else np.ones((1, 2), np.uint8)
        ink = cv2.dilate(ink, k) if rng.random() < 0.5 else cv2.erode(ink, k)
    if noise:
        nr = _np_rng(rng)
        h, w = ink.shape
        if rng.random() < 0.6:                                    # specks
            ink[nr.random((h, w)) < rng.uniform(0.0002, 0.003)] = 1
        if rng.random() < 0.5:                                    # dropped pixels
            ink[nr.random((h, w)) < rng.uniform(0.01, 0.06)] = 0
        if rng.random() < 0.3:                                    # dropped or streaked scan lines
            rows = nr.random(h) < rng.uniform(0.003, 0.02)
            ink[rows] = 0 if rng.random() < 0.7 else ink[rows] | (nr.random((int(rows.sum()), w)) < 0.3)
    out = np.where(ink > 0, 0, 255).astype(np.uint8)
    return np.repeat(out[:, :, None], 3, 2)


# -- colour ----------------------------------------------------------------------------------------

def texture(rng, h, w, base):
    """A background of colour `base` (BGR) with a gradient, paper grain or a
    soft pattern."""
    nr = _np_rng(rng)
    p = np.ones((h, w, 3), np.float32) * np.float32(base)
    kind = rng.choice(('flat', 'gradient', 'grain', 'blotches', 'stripes'))
    if kind == 'gradient':
        t = np.linspace(0, 1, w if rng.random() < 0.5 else h, dtype=np.float32)
        other = np.float32([rng.randint(0, 255) for _ in range(3)])
        g = t[None, :, None] if len(t) == w else t[:, None, None]
        p = p * (1 - 0.5 * g) + other * 0.5 * g
    elif kind == 'grain':
        p += nr.normal(0, rng.uniform(4, 14), (h, w, 1)).astype(np.float32)
    elif kind == 'blotches':
        small = nr.normal(0, rng.uniform(10, 30), (max(2, h // 60), max(2, w // 60), 1)).astype(np.float32)
        p += cv2.resize(small, (w, h), interpolation=cv2.INTER_CUBIC).reshape(h, w, 1)
    elif kind == 'stripes':
        period = rng.uniform(6, 40)
        s = (np.sin(np.arange(w, dtype=np.float32) * 2 * math.pi / period) * rng.uniform(5, 15))
        p += s[None, :, None]
    return p


def recolour(rng, img, contrast=None):
    """The page's ink and paper given new colours: white (or light) on dark,
    coloured ink on coloured or textured paper, or low contrast. `contrast` is
    the luminance step between ink and paper (default: drawn, sometimes low)."""
    g = _lum(img)
    if np.median(g) < 128:
        g = 255 - g
    paper, ink_l = np.percentile(g, 90), np.percentile(g, 0.5)
    alpha = np.clip((paper - g) / max(paper - ink_l, 20.0), 0, 1)[:, :, None]
    if contrast is None:
        contrast = rng.uniform(35, 80) if rng.random() < 0.35 else rng.uniform(80, 230)
    style = rng.choice(('dark', 'colour', 'colour'))
    for _ in range(30):
        bg = np.float32([rng.randint(0, 255) for _ in range(3)])
        fg = np.float32([rng.randint(0, 255) for _ in range(3)])
        if style == 'dark':
            bg = bg * 0.3
            fg = 255 - (255 - fg) * 0.3
        lb, lf = 0.114 * bg[0] + 0.587 * bg[1] + 0.299 * bg[2], 0.114 * fg[0] + 0.587 * fg[1] + 0.299 * fg[2]
        if abs(abs(lb - lf) - contrast) < 25:
            break
    back = texture(rng, img.shape[0], img.shape[1], bg)
    out = back * (1 - alpha) + fg[None, None, :] * alpha
    return np.clip(out, 0, 255).astype(np.uint8)


# -- screen text -----------------------------------------------------------------------------------

def subpixel(rng, img):
    """Subpixel antialiasing as an LCD renders it: the red and blue channels a
    third of a pixel to either side of green, the colour fringes that gives."""
    h, w = img.shape[:2]
    out = img.copy()
    side = rng.choice((1, -1))                                    # RGB or BGR panel order
    mx = np.tile(np.arange(w, dtype=np.float32), (h, 1))
    my = np.tile(np.arange(h, dtype=np.float32)[:, None], (1, w))
    for ch, off in ((2, -1 / 3), (0, 1 / 3)):
        out[:, :, ch] = cv2.remap(img[:, :, ch], mx + side * off, my, cv2.INTER_LINEAR,
                                  borderMode=cv2.BORDER_REPLICATE)
    return out


# -- whole pages ---------------------------------------------------------------------------------

DISPLAY_KINDS = ('title', 'slide', 'sign', 'poster', 'heading')


def display_page(rng, gen, det_height=None, kind=None):
    """A page of display text: a title, slide, sign, poster or a heading over
    a little body text, on a canvas from 160 to 3000 pixels. The text's
    height at the detector's scale is `det_height` (default 4-250 px, log
    uniform); in the image it stays within 6-400 px. Returns (BGR image,
    lines, kind)."""
    kind = kind or rng.choice(DISPLAY_KINDS)
    long_side = int(math.exp(rng.uniform(math.log(160), math.log(3000))))
    aspect = rng.uniform(0.45, 1.0)
    W, H = (long_side, int(long_side * aspect)) if rng.random() < 0.6 else (int(long_side * aspect), long_side)
    W, H = max(W, 120), max(H, 80)
    f = contract.detector_ratio(W, H)
    dh = det_height or math.exp(rng.uniform(math.log(4), math.log(250)))
    # em (a line box is ~1.1 em tall), small enough for a word to fit the canvas
    S = float(np.clip(min(dh / f / 1.1, H / 1.4, W / 3), 6, 400))
    bgc = tuple(rng.randint(0, 255) for _ in range(3)) if rng.random() < 0.5 else (255, 255, 255)
    c = pagegen.Canvas(W, H, bgc)
    fg = pagegen.contrasting(rng, bgc, 110)
    if kind == 'sign' and rng.random() < 0.7:
        m = int(min(W, H) * rng.uniform(0.02, 0.08))
        c.d.rectangle([m, m, W - m, H - m], outline=fg, width=max(1, int(S * 0.12)))
    rec, font = gen._font(rng, S, bold=rng.random() < 0.6)
    n_lines = {'title': (1, 2), 'slide': (1, 5), 'sign': (1, 3), 'poster': (1, 4), 'heading': (1, 1)}[kind]
    pitch = S * rng.uniform(1.15, 1.6)
    y = rng.uniform(0.04, 0.3) * H
    for i in range(rng.randint(*n_lines)):
        if kind == 'slide' and i:                                 # bullet points under a slide title
            S2 = S * rng.uniform(0.45, 0.75)
            rec2, font2 = gen._font(rng, S2)
            k = rng.choice(('bullet', 'words', 'ui', 'measure'))
        else:
            S2, rec2, font2 = S, rec, font
            k = rng.choice(('heading', 'words', 'ui')) if kind != 'heading' else 'heading'
        _, t = gen.text.sample(rng, k)
        t = gen._fit(font2, gen._clean(rec2, t), W * 0.92)
        base = y + pagegen.ASCENT * S2
        if not t or base + pagegen.DESCENT * S2 > H:
            break
        tw = font2.getlength(t)
        x = (W - tw) / 2 if kind in ('title', 'sign', 'poster') and rng.random() < 0.7 else W * rng.uniform(0.03, 0.08)
        c.text(max(0.0, x), base, t, font2, S2, fg)
        y += S2 * rng.uniform(1.15, 1.6) if i else pitch
    if kind == 'heading':                                         # body text under the heading
        body_S = max(7.0, S * rng.uniform(0.3, 0.6))
        style = {'body': gen._font(rng, body_S), 'fg': fg, 'leading': 1.3, 'justify': False, 'indent': False,
                 'para_gap': 0.5, 'bottom': H - body_S}
        gen.paragraph(c, rng, W * 0.05, y + body_S, W * 0.9, body_S, style)
    img = np.asarray(c.img)[:, :, ::-1].copy()
    lines = [l for l in c.lines if l['box'][2] - l['box'][0] > 1]
    return img, lines, 'display-' + kind


def dense_table(rng, gen, em=None):
    """A page of tightly set tables: rows 1.15-1.4 em apart, cells 1.5-2.5 em
    apart (each cell its own line box), thin rules."""
    W = rng.randint(850, 1800)
    H = int(W * rng.uniform(1.0, 1.414))
    S = em or max(7.0, math.exp(rng.uniform(math.log(7), math.log(16))) / contract.detector_ratio(W, H))
    c = pagegen.Canvas(W, H, (255, 255, 255))
    rec, font = gen._font(rng, S)
    fg = (0, 0, 0)
    y = H * 0.05
    while y < H * 0.9:
        ncol = rng.randint(3, 8)
        pitch = S * rng.uniform(1.15, 1.4)
        gap = S * rng.uniform(1.5, 2.5)
        x0 = W * 0.05
        colw = (W * 0.9 - gap * ncol) / ncol
        kinds = rng.sample(['cells', 'measure', 'words', 'ui'], 2)
        rules = rng.random() < 0.5
        for r in range(rng.randint(4, 30)):
            base = y + pagegen.ASCENT * S
            if base + pagegen.DESCENT * S > H * 0.95:
                break
            x = x0
            for k in range(ncol):
                t = gen._fit(font, gen._short(rng, rec, (rng.choice(kinds),)), colw)
                if t:
                    c.text(x, base, t, font, S, fg)
                x += colw + gap
            if rules:
                c.d.line([(x0, y + pitch), (x0 + W * 0.9, y + pitch)], fill=(90, 90, 90), width=1)
            y += pitch
        y += S * rng.uniform(1.5, 4)
    img = np.asarray(c.img)[:, :, ::-1].copy()
    return img, [l for l in c.lines if l['box'][2] - l['box'][0] > 1], 'table'


def page_bilevel(rng, gen):
    """A letter or A4 page (body text 8-12 pt) scanned to 1 bit at 150-300 dpi."""
    dpi = rng.choice((150, 200, 200, 240, 300))
    em = rng.uniform(8, 12) / 72 * dpi
    if rng.random() < 0.85:
        w_in, h_in = (8.5, 11) if rng.random() < 0.5 else (8.27, 11.69)
        c = gen.document(rng, em=em, size=(int(w_in * dpi), int(h_in * dpi)))
        img = np.asarray(c.img)[:, :, ::-1].copy()
        lines = [l for l in c.lines if l['box'][2] - l['box'][0] > 1]
    else:
        img, lines, _ = dense_table(rng, gen, em=em)
    return bilevel(rng, img), lines, f'bilevel-{dpi}'


def page_photo(rng, gen):
    img, lines, kind = gen.page(rng)
    img, lines = photograph(rng, img, lines)
    return img, lines, 'photo-' + kind


def page_tilt(rng, gen):
    if rng.random() < 0.3:
        img, lines, kind = dense_table(rng, gen)
    else:
        img, lines, kind = gen.page(rng)
    img, lines = rotate(rng, img, lines, 15.0)
    return img, lines, 'tilt-' + kind


def page_colour(rng, gen):
    img, lines, kind = gen.page(rng)
    return recolour(rng, img), lines, 'colour-' + kind


def page_screen(rng, gen):
    """A screenshot whose text is 8-11 px, greyscale or subpixel antialiased."""
    c = gen.screen(rng, em=rng.randint(8, 11))
    img = np.asarray(c.img)[:, :, ::-1].copy()
    lines = [l for l in c.lines if l['box'][2] - l['box'][0] > 1]
    if rng.random() < 0.5:
        img = subpixel(rng, img)
    return img, lines, 'screen-small'


PAGE_FUNCTIONS = {'size': display_page, 'bilevel': page_bilevel, 'photo': page_photo, 'tilt': page_tilt,
                  'colour': page_colour, 'screen': page_screen}


# -- line pieces (render.py calls these on the piece of page a crop is cut from) -------------------

def line_size(rng):
    """Em of a display line: 6-96 px, log uniform. The crop is scaled to height
    48 whatever its size: above twice that, a larger line only costs more to
    draw (a 96 px line piece is already up to 4,000 x 400 pixels)."""
    return int(round(math.exp(rng.uniform(math.log(6), math.log(96)))))


def line_bilevel_size(rng):
    """Em of body text (8-12 pt) at a scan resolution of 150-300 dpi."""
    return max(6, int(round(rng.uniform(8, 12) / 72 * rng.choice((150, 200, 200, 240, 300)))))


def damage_piece(rng, name, piece, S):
    """The page piece of a line (BGR, em S pixels) with the condition `name`'s damage."""
    if name == 'bilevel':
        return bilevel(rng, piece)
    if name == 'photo':
        return photo_light(rng, piece, max(0.5, S / 30))
    if name == 'colour':
        return recolour(rng, piece)
    if name == 'screen':
        return subpixel(rng, piece) if rng.random() < 0.5 else piece
    return piece


def parse_mix(text):
    """A trainer's --conditions value: a JSON object of shares (a dict from a
    config file passes through)."""
    import json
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
        return conditioned_page(rng, gen, name, self.compose)


def conditioned_page(rng, gen, name, compose=0.0):
    img, lines, kind = PAGE_FUNCTIONS[name](rng, gen)
    if compose and rng.random() < compose and name in ('size', 'tilt', 'screen'):
        if rng.random() < 0.5:
            img, lines = photograph(rng, img, lines)
            kind += '+photo'
        else:
            img = recolour(rng, img)
            kind += '+colour'
    return img, lines, kind


def _demo(out, seed):
    import os
    gen = pagegen.load_default('heldout')
    os.makedirs(out, exist_ok=True)
    for name in NAMES:
        rng = random.Random(seed)
        img, lines, kind = conditioned_page(rng, gen, name)
        for l in lines:
            cv2.polylines(img, [np.round(pagegen.line_quad(l)).astype(np.int32)], True, (0, 0, 255), 1)
        cv2.imwrite(os.path.join(out, f'page-{name}.png'), img)
        print(name, kind, img.shape, len(lines), 'lines')
    from ardux_train.data.render import load_default, grid
    R = load_default('heldout')
    for name in NAMES:
        R.conditions = Conditions({name: 1.0})
        rng = random.Random(seed)
        Image.fromarray(grid([R.sample(rng) for _ in range(8)])).save(os.path.join(out, f'lines-{name}.png'))


if __name__ == '__main__':
    import argparse
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--out', default='/tmp/conditions')
    ap.add_argument('--seed', type=int, default=1)
    a = ap.parse_args()
    _demo(a.out, a.seed)
