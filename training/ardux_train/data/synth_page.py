"""A synthetic document page with known line boxes, for checking the
evaluation's line finder (never for training: the recogniser learns from
render.py's crops)."""
import random

import numpy as np
from PIL import Image, ImageDraw, ImageFont


def page(texts, font_path, size=20, columns=2, width=1275, height=1650, margin=110, seed=0):
    """Returns (BGR uint8 page, list of (ink box x0,y0,x1,y1, text))."""
    rng = random.Random(seed)
    img = Image.new('RGB', (width, height), (255, 255, 255))
    d = ImageDraw.Draw(img)
    font = ImageFont.truetype(font_path, size)
    head = ImageFont.truetype(font_path, int(size * 1.6))
    lines = []
    y = margin
    d.text((margin, y), texts[0][:40], font=head, fill=(0, 0, 0), anchor='lt')
    bb = d.textbbox((margin, y), texts[0][:40], font=head, anchor='lt')
    lines.append((bb, texts[0][:40]))
    y0 = bb[3] + size * 2
    colw = (width - 2 * margin - 40 * (columns - 1)) // columns
    it = iter(texts[1:])
    for c in range(columns):
        x = margin + c * (colw + 40)
        y = y0
        while y < height - margin - size * 2:
            words = next(it).split()
            t = ''
            for w in words:
                if d.textlength((t + ' ' + w).strip(), font=font) > colw:
                    break
                t = (t + ' ' + w).strip()
            if not t:
                continue
            d.text((x, y), t, font=font, fill=(0, 0, 0), anchor='ls')
            bb = d.textbbox((x, y), t, font=font, anchor='ls')
            lines.append((bb, t))
            y += int(size * rng.uniform(1.2, 1.35))
    return np.asarray(img)[:, :, ::-1].copy(), lines
