"""The detector's held-out pages and how a detector is scored on them.

The pages come from the page generator's held-out split (text never trained
on), put through the library's border and resize (pages.to_detector), half of
them with the scan and screen damage of damage.degrade; with conditions, a few
pages drawn under each (page_conditions.py). A detector is scored through the
library's own box search (det_target.library_boxes), its boxes matched to the
truth at IoU >= 0.5: line recall, precision, F1. The detector trainer chooses
its best model on them and `python -m ardux_train.eval det --heldout` reads
the same sets.
"""
import random

import cv2
import numpy as np

from ardux_train.data import conditions
from ardux_train.data import damage
from ardux_train.data import det_target as T
from ardux_train.data import page_conditions
from ardux_train.data import pages
from ardux_train.loop import cached


def heldout_set(path, n, seed=20261215, lang='en'):
    return cached(path, lambda: render_heldout(n, seed, lang))


def render_heldout(n, seed, lang='en'):
    gen = pages.load_default('heldout', lang)
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        page, lines, kind = gen.page(rng)
        img, quads, _ = pages.to_detector(page, lines)
        if rng.random() < 0.5:
            img = damage.degrade(rng, img)
        out.append(heldout_item(img, page, lines, kind))
    return out


def heldout_item(img, page, lines, kind):
    """A held-out page for evaluate(): the detector-scale image, the padded
    page's size and the line corners in page coordinates."""
    h, w = page.shape[:2]
    truth = [pages.line_quad(l) + 50 for l in lines]
    ok, png = cv2.imencode('.png', img)
    return {'png': png.tobytes(), 'src': (w + 100, h + 100), 'truth': truth, 'kind': kind}


def render_cond_heldout(names, n, seed=20261218):
    """n held-out pages of each condition in `names` (held-out text split),
    kinds 'cond-NAME'."""
    gen = pages.load_default('heldout')
    out = []
    for name in names:
        rng = random.Random(seed + 1000 * conditions.NAMES.index(name))
        for _ in range(n):
            page, lines, _ = page_conditions.conditioned_page(rng, gen, name)
            img, _, _ = pages.to_detector(page, lines)
            out.append(heldout_item(img, page, lines, 'cond-' + name))
    return out


def evaluate(prob_fn, items, box_score=0.5, unclip=T.UNCLIP):
    """Line recall / precision / F1 (IoU >= 0.5) through the library's box search;
    prob_fn maps a uint8 BGR detector-scale image to a [H, W] probability map."""
    tp = nt = nf = 0
    by_kind = {}
    ious = []
    for it in items:
        img = cv2.imdecode(np.frombuffer(it['png'], np.uint8), cv2.IMREAD_COLOR)
        prob = prob_fn(img)
        found = [b for _, b in T.library_boxes(prob, *it['src'], box_score=box_score, unclip=unclip)]
        pairs, _, _ = T.match(it['truth'], found)
        tp += len(pairs)
        nt += len(it['truth'])
        nf += len(found)
        ious += [p[2] for p in pairs]
        k = by_kind.setdefault(it['kind'], [0, 0, 0])
        k[0] += len(pairs)
        k[1] += len(it['truth'])
        k[2] += len(found)
    r = tp / max(nt, 1)
    p = tp / max(nf, 1)
    f1 = 2 * r * p / max(r + p, 1e-9)
    kinds = {k: (v[0] / max(v[1], 1), v[0] / max(v[2], 1)) for k, v in by_kind.items()}
    return {'recall': r, 'precision': p, 'f1': f1, 'iou': float(np.mean(ious)) if ious else 0.0,
            'lines': nt, 'kinds': kinds}
