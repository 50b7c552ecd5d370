"""Damage done to pixels, the same on a whole page and on the piece of page a
line crop is cut from: light and shadow, blur, sensor noise, JPEG, 1-bit
scanning, new ink and paper colours, subpixel antialiasing, and the light scan
and screen damage the detector's pages get (degrade). Each function takes the
`random.Random` that seeds it and a uint8 BGR image, and returns a new one.

The conditions of lines (line_conditions.py) and of pages
(page_conditions.py) are made of these.
"""
import math

import cv2
import numpy as np


def _np_rng(rng):
    return np.random.default_rng(rng.randrange(1 << 30))


def _lum(img):
    return cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float32)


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


# -- the detector's pages -------------------------------------------------------------------------

def degrade(rng, img):
    """Scan and screen damage on a detector-scale image (uint8 BGR)."""
    p = img.astype(np.float32)
    h, w = p.shape[:2]
    if rng.random() < 0.15:                                   # grey scan
        p = np.repeat(cv2.cvtColor(p, cv2.COLOR_BGR2GRAY)[:, :, None], 3, 2)
    if rng.random() < 0.25:                                   # shading
        gx = np.linspace(rng.uniform(-1, 1), rng.uniform(-1, 1), w, dtype=np.float32)
        gy = np.linspace(rng.uniform(-1, 1), rng.uniform(-1, 1), h, dtype=np.float32)
        p *= (1 - rng.uniform(0.05, 0.35) * (0.5 + 0.25 * (gx[None, :] + gy[:, None])))[:, :, None]
    if rng.random() < 0.2:                                    # low contrast
        a = rng.uniform(0.35, 0.8)
        p = (p - p.mean()) * a + p.mean() + rng.uniform(-30, 30)
    if rng.random() < 0.3:
        p = cv2.GaussianBlur(p, (0, 0), rng.uniform(0.3, 1.1))
    if rng.random() < 0.3:
        p += np.random.default_rng(rng.randrange(1 << 30)).normal(0, rng.uniform(2, 12), (h, w, 1)).astype(np.float32)
    out = np.clip(p, 0, 255).astype(np.uint8)
    if rng.random() < 0.2:
        out = cv2.imdecode(cv2.imencode('.jpg', out, [cv2.IMWRITE_JPEG_QUALITY, rng.randint(25, 90)])[1],
                           cv2.IMREAD_COLOR)
    return out
