#!/usr/bin/env python3
"""Accuracy of the exported line direction classifier on held-out crops.

Two sets, each crop fed upright and turned 180 degrees, through ONNX Runtime
with the library's input scaling:

- rendered crops (default): the ones the classifier trainer scores on (text from the
  held-out corpus split, the same seed), by line kind: the recogniser's kinds
  (prose, code, headings, table cells, ...) plus 'short' (single characters,
  two or three letters, small numbers: many of them read the same both ways up),
  and by how wide the crop is;
- page crops (--pages DIR): the crops the library itself cuts from held-out
  pages (our detector through ONNX Runtime, the library's box search with the
  tool's settings, the library's warp), by how wide the crop is;
- page crops of generated held-out pages (--page-seed S): the same, from
  pages generated in memory, so each crop is matched to the text lines it
  covers: 'text crops' is the figure for the classifier; crops on no text line
  (a figure, a rule, noise) and crops whose text reads the same turned ('SOS',
  'pod', '8') have no way up and are counted apart;
- through the library (--library, with --page-seed or --pages): the direction
  the library's engine gives each region, run as the recognition request and
  the C handle run it (the page-wide majority rule on), on each page upright
  and turned 180 degrees; 'pages' counts the pages (each way up) on which every
  region got the right direction.

    /usr/bin/python3 -m ardux_train.eval cls [--model ../models/det/cls_model [OTHER ...]] [--n 1500]
    /usr/bin/python3 -m ardux_train.eval cls --pages data/heldout_pages
    /usr/bin/python3 -m ardux_train.eval cls --page-seed 20261216 --n-pages 24
    /usr/bin/python3 -m ardux_train.eval cls --lang zh --page-seed 20261216 --n-pages 24   # Chinese pages
    /usr/bin/python3 -m ardux_train.eval cls --library --page-seed 20261216 --n-pages 24
"""
import argparse
import collections
import glob
import os
import random
import subprocess
import tempfile

import cv2
import numpy as np

from ardux_train.contract import classifier_input as to_input
from ardux_train.data.cls_crops import make_renderer
from ardux_train.exporter import ort_run_many
from ardux_train.paths import ROOT


def rendered_crops(n, lang='en'):
    R = make_renderer('heldout', lang=lang)
    rng = random.Random(20261215)          # the held-out seed of the classifier trainer
    for _ in range(n):
        img, _, info = R.sample(rng)
        groups = [info['kind'], width_class(img)]
        yield img, groups + (['lines (all but short)'] if info['kind'] != 'short' else [])


def width_class(crop):
    """Crops by their width in line heights, as stretched to 192 x 48."""
    return ratio_class(crop.shape[1] / max(crop.shape[0], 1))


def ratio_class(r):
    for top, name in ((2, 'width < 2 heights'), (6, 'width 2-6 heights'), (20, 'width 6-20 heights')):
        if r < top:
            return name
    return 'width >= 20 heights'


def folder_pages(directory):
    for png in sorted(glob.glob(os.path.join(directory, '*.png'))):
        yield os.path.basename(png), cv2.imread(png, cv2.IMREAD_COLOR), None


# characters and what they look like turned 180 degrees
_TURNED = {c: c for c in 'oOxXsSzZHINl08-=+*:/\\%'}
# hanzi and marks that look the same turned 180 degrees
_TURNED.update({c: c for c in '一二三十口田中日回工〇·—…'})
_TURNED.update({a: b for a, b in ('nu', 'un', 'dp', 'pd', 'bq', 'qb', '69', '96', 'MW', 'WM', '()', ')(',
                                  '[]', '][', '{}', '}{', '<>', '><', ",'", "',")})


def reads_same_turned(text):
    """True for texts like 'SOS', 'pod', 'l', '8' that look the same turned 180
    degrees: no crop of them has a way up."""
    t = text.replace(' ', '')
    return bool(t) and ''.join(_TURNED.get(c, '\0') for c in reversed(t)) == t


def text_in(box, lines):
    """The truth text of the lines whose centres lie in the crop's box (page
    coordinates), left to right; '' for a box on no line (a figure, a rule)."""
    x0, y0 = box.min(0)
    x1, y1 = box.max(0)
    inside = [l for l in lines if x0 <= (l['box'][0] + l['box'][2]) / 2 <= x1
              and y0 <= (l['box'][1] + l['box'][3]) / 2 <= y1]
    return ' '.join(l['text'] for l in sorted(inside, key=lambda l: l['box'][0]))


def box_groups(box, lines):
    """width and text groups of a crop cut from a page at box (page coordinates)."""
    w = float(np.linalg.norm(box[1] - box[0]))
    h = float(np.linalg.norm(box[3] - box[0]))
    if h >= 1.5 * w:                       # the library stands tall crops on their side
        w, h = h, w
    groups = [ratio_class(w / max(h, 1.0))]
    if lines is not None:
        text = text_in(box, lines)
        groups.append('text crops' if text and not reads_same_turned(text) else
                      'reads the same turned' if text else 'on no text line (figure, rule, noise)')
    return groups


def page_crops(pages, det_model):
    """Crops cut as the library cuts them from (name, page, truth lines or
    None) items, with their groups: width, and with truth lines whether the
    crop holds text at all and whether that text reads the same turned."""
    from ardux_train.data import det_target as T
    from ardux_train.evals.det import ort_prob_fn
    from ardux_train.data.pages import to_detector
    from ardux_train.data.render import cut_crop
    prob = ort_prob_fn(det_model)
    for _, page, lines in pages:
        h, w = page.shape[:2]
        padded = cv2.copyMakeBorder(page, 50, 50, 50, 50, cv2.BORDER_CONSTANT, value=(255, 255, 255))
        small, _, _ = to_detector(page, [])
        for _, box in T.library_boxes(prob(small), w + 100, h + 100):
            crop = cut_crop(padded, box)
            if crop is not None:
                yield crop, [width_class(crop)] + box_groups(box - 50, lines)[1:]


def library_directions(pages, cls_model, det_model):
    """The direction the library's engine gives each region (with its
    page-wide majority rule, as the recognition request and the C handle run
    it) on every page upright and turned 180 degrees: {group: [right, count]},
    plus 'pages' counting the pages (each way up) decided right."""
    from ardux_train.data import det_target as T
    models = os.path.join(ROOT, 'models')
    by = collections.defaultdict(lambda: [0, 0])
    with tempfile.TemporaryDirectory() as d:
        truth = {}
        for i, (_, page, lines) in enumerate(pages):
            for turned in (0, 1):
                f = os.path.join(d, f'{i:04d}-{turned}.png')
                cv2.imwrite(f, cv2.rotate(page, cv2.ROTATE_180) if turned else page)
                truth[f] = (turned, page.shape, lines)
        out = subprocess.run([T.library_tool('page_angles'), det_model, cls_model,
                              os.path.join(models, 'rec', 'rec_model'), os.path.join(models, 'keys.txt')]
                             + sorted(truth), capture_output=True, text=True, check=True).stdout
    page = None
    for line in out.split('\n'):
        v = line.split()
        if not v:
            continue
        if v[0] == '#':
            page = truth[v[1]]
            page_right = v[2] != '-1'      # -1: the engine could not read the page
            by['pages'][0] += page_right   # until a region of the page is wrong
            by['pages'][1] += 1
            continue
        turned, (h, w, _), lines = page
        box = np.array([int(t) for t in v[2:10]], np.float32).reshape(4, 2)
        if turned:
            box = np.array([w - 1, h - 1], np.float32) - box[[2, 3, 0, 1]]
        good = int(v[0]) == turned
        if not good and page_right:
            by['pages'][0] -= 1
            page_right = False
        for k in box_groups(box, lines) + ['all']:
            by[k][0] += good
            by[k][1] += 1
    return by


def score(models, items):
    """{group: [right per model..., count]} over (crop, its groups) items, each
    crop both ways up, every model on the same crops."""
    xs, groups = [], []
    for img, g in items:
        x = to_input(img)
        xs += [x[None], x[:, ::-1, ::-1].copy()[None]]
        groups.append(g)
    by = collections.defaultdict(lambda: [0] * (len(models) + 1))
    for m, model in enumerate(models):
        outs = ort_run_many(model, xs)
        for i, g in enumerate(groups):
            for turned in (0, 1):
                good = int(np.argmax(outs[2 * i + turned])) == turned
                for k in g + ['all']:
                    by[k][m] += good
                    by[k][-1] += m == 0
    return by


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--model', nargs='+', default=[os.path.join(ROOT, 'models', 'det', 'cls_model')],
                    help='one or more classifiers, scored on the same crops (--library: the first)')
    ap.add_argument('--n', type=int, default=1500, help='rendered crops')
    ap.add_argument('--pages', help='folder of held-out pages to cut crops from')
    ap.add_argument('--page-seed', type=int,
                    help='cut crops from --n-pages held-out pages generated with this seed, matched to their lines')
    ap.add_argument('--n-pages', type=int, default=24)
    ap.add_argument('--lang', choices=('en', 'zh'), default='en',
                    help='zh: Chinese rendered crops and Chinese held-out pages (--page-seed)')
    ap.add_argument('--library', action='store_true',
                    help='with --page-seed or --pages: the direction the library gives each region, through '
                         'its engine with the page-wide majority rule, on the pages upright and turned')
    ap.add_argument('--det-model', default=os.path.join(ROOT, 'models', 'det', 'det_model'))
    a = ap.parse_args(argv)
    if a.library and a.page_seed is None and not a.pages:
        ap.error('--library needs --page-seed or --pages')
    if a.page_seed is not None:
        from ardux_train.data.heldout_pages import held_out_pages
        pages = held_out_pages(a.n_pages, a.page_seed, a.lang)
    elif a.pages:
        pages = folder_pages(a.pages)
    if a.library:
        models = a.model[:1]
        by = library_directions(pages, models[0], a.det_model)
    else:
        models = a.model
        by = score(models, page_crops(pages, a.det_model) if a.page_seed is not None or a.pages
                   else rendered_crops(a.n, a.lang))
    names = ['accuracy'] if len(models) == 1 else [os.path.relpath(m, ROOT) if m.startswith(ROOT) else m
                                                   for m in models]
    print('| crops | count | ' + ' | '.join(names) + ' |\n| --- | ---: |' + ' ---: |' * len(models))
    for k, v in sorted(by.items(), key=lambda kv: -kv[1][-1]):
        print(f'| {k} | {v[-1]} | ' + ' | '.join(f'{g / v[-1]:.4f}' for g in v[:-1]) + ' |')


if __name__ == '__main__':
    main()
