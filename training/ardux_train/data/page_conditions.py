"""The real page conditions of whole pages (see conditions.py): the warps
that move a page's lines with its ink (turn, perspective, curl, a photograph),
and one function per condition that draws a page under it from the page
generator (pages.py) and damages it (damage.py). Each returns (uint8 BGR
page, lines, kind); a line moved by a warp carries its corners as 'quad'.
"""
import math

import cv2
import numpy as np

from ardux_train import contract
from ardux_train.data import damage
from ardux_train.data import pages as pagegen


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


def photograph(rng, img, lines):
    """A page photographed: perspective, sometimes mild curl, uneven light and
    shadow, blur, noise, JPEG."""
    if rng.random() < 0.4:
        img, lines = curl(rng, img, lines)
    img, lines = perspective(rng, img, lines, rng.uniform(0.02, 0.1))
    return damage.photo_light(rng, img, max(0.6, max(img.shape[:2]) / 1500)), lines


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
    return damage.bilevel(rng, img), lines, f'bilevel-{dpi}'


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
    return damage.recolour(rng, img), lines, 'colour-' + kind


def page_screen(rng, gen):
    """A screenshot whose text is 8-11 px, greyscale or subpixel antialiased."""
    c = gen.screen(rng, em=rng.randint(8, 11))
    img = np.asarray(c.img)[:, :, ::-1].copy()
    lines = [l for l in c.lines if l['box'][2] - l['box'][0] > 1]
    if rng.random() < 0.5:
        img = damage.subpixel(rng, img)
    return img, lines, 'screen-small'


PAGE_FUNCTIONS = {'size': display_page, 'bilevel': page_bilevel, 'photo': page_photo, 'tilt': page_tilt,
                  'colour': page_colour, 'screen': page_screen}


def conditioned_page(rng, gen, name, compose=0.0):
    img, lines, kind = PAGE_FUNCTIONS[name](rng, gen)
    if compose and rng.random() < compose and name in ('size', 'tilt', 'screen'):
        if rng.random() < 0.5:
            img, lines = photograph(rng, img, lines)
            kind += '+photo'
        else:
            img = damage.recolour(rng, img)
            kind += '+colour'
    return img, lines, kind
