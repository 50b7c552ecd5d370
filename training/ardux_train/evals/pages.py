#!/usr/bin/env python3
"""Reads whole pages with the recogniser, given line boxes found by classical means.

For each page image: binarise (Otsu), join the glyphs of a line by a
horizontal dilation (about one glyph height, so columns and table cells stay
apart), take connected components, attach accents and dots to their line,
split components that hold several touching lines by their row profile. Each
line box is then grown the way the library grows the detector's region (a
central band 0.38 h high, unclipped by d = area * r / perimeter, r = 1.6,
corners in a page scaled to long side 1024 and mapped back by truncation),
cut like the library, recognised, and written one line per box in reading
order. Finally the texts are scored with ../shared/eval/score.py.

This is evaluation only: the sample pages are never used for training or tuning.

    /usr/bin/python3 -m ardux_train.eval rec-pages                       # ONNX model through ONNX Runtime
    /usr/bin/python3 -m ardux_train.eval rec-pages --engine torch --ckpt checkpoints/rec_best.pt
    /usr/bin/python3 -m ardux_train.eval rec-pages --debug /tmp/boxes    # also draw the boxes found
"""
import argparse
import glob
import os
import subprocess
import sys

import cv2
import numpy as np

from ardux_train.paths import ROOT, TRAINING as HERE
from ardux_train.keys import DEFAULT_OUT as KEYS_PATH, read_keys
from ardux_train.evals.recognise import Recogniser
from ardux_train.data.render import cut_crop

SHARED = os.path.join(os.path.dirname(ROOT), 'shared')


def _line_height(boxes, gh):
    h = boxes[:, 3] - boxes[:, 1]
    w = boxes[:, 2] - boxes[:, 0]
    sel = (w >= 3 * h) & (h >= gh)
    return float(np.median(h[sel])) if sel.any() else 1.6 * gh


def _attach_marks(boxes, lh, gh):
    """Dots, accents and commas below join the line they belong to."""
    bh = boxes[:, 3] - boxes[:, 1]
    small = bh < 0.55 * lh
    big_idx = np.where(~small)[0]
    keep = np.ones(len(boxes), bool)
    for i in np.where(small)[0]:
        b = boxes[i]
        best, bestd = -1, None
        for j in big_idx:
            c = boxes[j]
            if min(b[2], c[2]) - max(b[0], c[0]) <= 0:
                continue
            d = max(c[1] - b[3], b[1] - c[3], 0)
            if d <= 0.4 * lh and (bestd is None or d < bestd):
                best, bestd = j, d
        if best >= 0:
            c = boxes[best]
            boxes[best] = [min(b[0], c[0]), min(b[1], c[1]), max(b[2], c[2]), max(b[3], c[3])]
            keep[i] = False
    return boxes[keep]


def _merge_rows(boxes, lh):
    """Pieces of one line: same row (vertical overlap) and a gap under 1.25 line heights."""
    merged = True
    while merged and len(boxes) > 1:
        merged = False
        boxes = boxes[np.argsort(boxes[:, 0])]
        keep = np.ones(len(boxes), bool)
        for i in range(len(boxes)):
            if not keep[i]:
                continue
            for j in range(i + 1, len(boxes)):
                if not keep[j]:
                    continue
                a, b = boxes[i], boxes[j]
                ha, hb = a[3] - a[1], b[3] - b[1]
                if b[0] - a[2] > 1.25 * max(lh, ha, hb):
                    continue
                ov = min(a[3], b[3]) - max(a[1], b[1])
                big, sm = (a, b) if ha >= hb else (b, a)
                hbig = big[3] - big[1]
                inside = sm[1] >= big[1] - 0.15 * hbig and sm[3] <= big[3] + 0.15 * hbig and hbig < 1.6 * lh
                if ov > 0.5 * min(ha, hb) and (max(ha, hb) < 1.8 * min(ha, hb) or inside):
                    boxes[i] = [min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3])]
                    keep[j] = False
                    merged = True
        boxes = boxes[keep]
    return boxes


def _ink_box(bw, x0, y0, x1, y1):
    sub = bw[y0:y1, x0:x1]
    cols, rows = np.where(sub.any(0))[0], np.where(sub.any(1))[0]
    if len(cols) == 0:
        return None
    return np.array([x0 + cols[0], y0 + rows[0], x0 + cols[-1] + 1, y0 + rows[-1] + 1], float)


def _split_tall(bw, boxes, lh):
    """Boxes holding several touching lines are cut at their emptiest rows."""
    out, stack = [], list(boxes)
    while stack:
        b = stack.pop()
        h = b[3] - b[1]
        if h > 1.6 * lh:
            x0, y0, x1, y1 = b.astype(int)
            prof = bw[y0:y1, x0:x1].sum(1).astype(float)
            lo, hi = int(0.6 * lh), int(h - 0.6 * lh)
            if hi > lo and prof[lo:hi].min() < 0.2 * np.median(prof[prof > 0]):
                cut = lo + int(np.argmin(prof[lo:hi]))
                for part in (_ink_box(bw, x0, y0, x1, y0 + cut), _ink_box(bw, x0, y0 + cut, x1, y1)):
                    if part is not None:
                        stack.append(part)
                continue
        out.append(b)
    return np.array(out, float).reshape(-1, 4)


def find_lines(page_bgr):
    """Ink boxes (x0, y0, x1, y1), exclusive ends, one per text line, columns apart."""
    gray = cv2.cvtColor(page_bgr, cv2.COLOR_BGR2GRAY) if page_bgr.ndim == 3 else page_bgr
    _, bw = cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY_INV + cv2.THRESH_OTSU)
    bw = (bw > 0).astype(np.uint8)
    _, _, st, _ = cv2.connectedComponentsWithStats(bw, connectivity=8)
    H, W = bw.shape
    hs = st[1:, cv2.CC_STAT_HEIGHT]
    ok = (st[1:, cv2.CC_STAT_AREA] >= 6) & (hs >= 5) & (hs < H / 8)
    if not ok.any():
        return []
    gh = float(np.median(hs[ok]))                        # typical glyph height
    k = max(3, int(round(gh * 1.1)))
    joined = cv2.dilate(bw, cv2.getStructuringElement(cv2.MORPH_RECT, (k, 1)))
    n, lab, st, _ = cv2.connectedComponentsWithStats(joined, connectivity=8)
    boxes = []
    for i in range(1, n):
        x, y, w, h, _ = st[i]
        cols = np.where((bw[y:y + h, x:x + w] * (lab[y:y + h, x:x + w] == i)).any(0))[0]
        if len(cols):
            boxes.append([x + cols[0], y, x + cols[-1] + 1, y + h])
    boxes = np.array(boxes, float).reshape(-1, 4)
    if not len(boxes):
        return []
    lh = _line_height(boxes, gh)
    boxes = _split_tall(bw, boxes, lh)
    boxes = _attach_marks(boxes, lh, gh)
    boxes = _merge_rows(boxes, lh)
    lh = _line_height(boxes, gh)
    boxes = _split_tall(bw, boxes, lh)
    boxes = boxes[((boxes[:, 3] - boxes[:, 1]) >= 0.35 * gh) & ((boxes[:, 2] - boxes[:, 0]) >= 2)]
    # reading order: top to bottom, then left to right for boxes on the same row
    order = sorted(range(len(boxes)), key=lambda i: (round((boxes[i][1] + boxes[i][3]) / 2 / lh), boxes[i][0]))
    return [tuple(int(v) for v in boxes[i]) for i in order]


def library_box(box, page_shape, r=1.6, long_side=1024):
    """Corners TL,TR,BR,BL of the box the library would cut for a line's ink box."""
    x0, y0, x1, y1 = box
    h = y1 - y0
    cy = (y0 + y1) / 2
    b = 0.38 * h                                        # the detector's central band
    w = x1 - x0
    d = (w * b) * r / (2 * (w + b))                     # unclip distance
    X0, X1, Y0, Y1 = x0 - d, x1 + d, cy - b / 2 - d, cy + b / 2 + d
    s = min(1.0, long_side / max(page_shape[:2]))
    pts = np.array([[X0, Y0], [X1, Y0], [X1, Y1], [X0, Y1]]) * s
    return np.trunc(pts / s)


def read_page(rec, page_bgr, r=1.6):
    boxes = find_lines(page_bgr)
    crops = [cut_crop(page_bgr, library_box(b, page_bgr.shape, r)) for b in boxes]
    pairs = [(b, c) for b, c in zip(boxes, crops) if c is not None]
    texts = rec.texts_of_crops([c for _, c in pairs])
    return [b for b, _ in pairs], [t.strip() for t in texts]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--pages', default=os.path.join(SHARED, 'samples', 'pages'))
    ap.add_argument('--model', default=os.path.join(ROOT, 'models', 'rec', 'rec_model'))
    ap.add_argument('--keys', default=KEYS_PATH)
    ap.add_argument('--engine', choices=('ort', 'torch'), default='ort')
    ap.add_argument('--ckpt', default=os.path.join(HERE, 'checkpoints', 'rec_best.pt'))
    ap.add_argument('--out', default=os.path.join(HERE, 'eval', 'pages'))
    ap.add_argument('--scorer', default=os.path.join(SHARED, 'eval', 'score.py'))
    ap.add_argument('--r', type=float, default=1.6, help='unclip ratio (the C handle uses 2.0)')
    ap.add_argument('--debug', help='write page images with the boxes drawn here')
    a = ap.parse_args(argv)
    rec = Recogniser(read_keys(a.keys), model=a.model, ckpt=a.ckpt, engine=a.engine)
    os.makedirs(a.out, exist_ok=True)
    f1s = []
    for img_path in sorted(glob.glob(os.path.join(a.pages, '*.png'))):
        name = os.path.basename(img_path)[:-4]
        gt = os.path.join(a.pages, name + '.gt.txt')
        page = cv2.imread(img_path, cv2.IMREAD_COLOR)
        boxes, texts = read_page(rec, page, a.r)
        out = os.path.join(a.out, name + '.txt')
        with open(out, 'w', encoding='utf-8') as f:
            f.write('\n'.join(texts) + '\n')
        if a.debug:
            os.makedirs(a.debug, exist_ok=True)
            dbg = page.copy()
            for b in boxes:
                cv2.polylines(dbg, [library_box(b, page.shape, a.r).astype(np.int32)], True, (0, 0, 255), 1)
            cv2.imwrite(os.path.join(a.debug, name + '.png'), dbg)
        p, r_, f1, n = subprocess.run([sys.executable, a.scorer, gt, out], capture_output=True,
                                      text=True, check=True).stdout.split()
        f1s.append(float(f1))
        print(f'{name:32s} lines {len(boxes):4d}  P {p} R {r_} F1 {f1} ({n} words)', flush=True)
    print(f'mean word F1 {np.mean(f1s):.4f} over {len(f1s)} pages')


if __name__ == '__main__':
    main()
