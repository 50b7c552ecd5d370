#!/usr/bin/env python3
"""Figures of the exported detector (and of the whole library on sample pages).

    # line recall / precision on the held-out rendered pages, through ONNX Runtime
    # and the library's own box search (tool settings and C-handle settings, and
    # the pages upside down)
    /usr/bin/python3 -m ardux_train.eval det --heldout
    /usr/bin/python3 -m ardux_train.eval det --heldout --lang zh     # on Chinese pages

    # milliseconds per page (ONNX Runtime, one thread) at 790x1024 and at the
    # 864x1120 a 150-dpi letter page reaches the detector as
    /usr/bin/python3 -m ardux_train.eval det --bench

    # word precision / recall / F1 of the whole library (ardux-ocr with all models)
    /usr/bin/python3 -m ardux_train.eval det --pages ../../shared/samples/pages
    # character F1 of Chinese pages read with the Chinese pack, Tesseract beside it
    /usr/bin/python3 -m ardux_train.eval det --pages data/heldout_pages_zh --lang zh --chars --tesseract chi_sim

    # the library on turned pages: `ardux-ocr --orientation` over the four turns
    # of every page, and the text of each page turned upside down (the line
    # direction classifier has to turn every line back)
    /usr/bin/python3 -m ardux_train.eval det --turns ../../shared/samples/pages
"""
import argparse
import glob
import os
import subprocess
import sys

import cv2
import numpy as np

from ardux_train.contract import detector_input as normalise
from ardux_train.data.det_heldout import evaluate, heldout_set
from ardux_train.paths import ROOT, TRAINING as HERE


def ort_prob_fn(model):
    from ardux_train.exporter import ort_run

    def fn(img):
        return ort_run(model, normalise(img)[None])[0][0, 0]
    return fn


def turned_prob_fn(prob_fn):
    """prob_fn on the page turned upside down, its map turned back (the border
    and the resize are the same both ways up, so the truth boxes still hold)."""
    return lambda img: cv2.rotate(prob_fn(cv2.rotate(img, cv2.ROTATE_180)), cv2.ROTATE_180)


def heldout(model, n, lang='en'):
    tag = '_zh' if lang == 'zh' else ''
    items = heldout_set(os.path.join(HERE, 'data', f'det_heldout{tag}_{n}.pkl'), n, lang=lang)
    for name, score, unclip, turned in (('tool (box score 0.5, unclip 1.6)', 0.5, 1.6, False),
                                        ('C handle (box score 0.6, unclip 2.0)', 0.6, 2.0, False),
                                        ('tool, pages upside down', 0.5, 1.6, True)):
        prob = turned_prob_fn(ort_prob_fn(model)) if turned else ort_prob_fn(model)
        m = evaluate(prob, items, box_score=score, unclip=unclip)
        kinds = ', '.join(f'{k} R {v[0]:.3f} P {v[1]:.3f}' for k, v in sorted(m['kinds'].items()))
        print(f'{name}: line recall {m["recall"]:.4f} precision {m["precision"]:.4f} F1 {m["f1"]:.4f} '
              f'mean IoU {m["iou"]:.3f} over {m["lines"]} lines of {len(items)} pages ({kinds})')


def bench(model):
    from ardux_train.exporter import ort_run
    for h, w in ((1024, 790 // 32 * 32), (1120, 864)):
        img = np.full((h, w, 3), 255, np.uint8)
        img[np.random.default_rng(0).random((h, w)) < 0.05] = 0
        _, ms = ort_run(model, normalise(img)[None], repeat=10)
        print(f'{w}x{h}: {ms:.1f} ms per page (ONNX Runtime, 1 thread)')


def pages(directory, models, tool, score, lang='en', chars=False, tesseract=None, tesseract_pages=0):
    """Reads every NAME.png of directory that has a NAME.gt.txt with the tool
    (the pack `lang`) and scores it: bag-of-words precision / recall / F1, or of
    characters with `chars` (text written without spaces). With `tesseract` (a
    Tesseract language such as chi_sim) the same pages read by Tesseract too, as
    a black-box peer, on the first `tesseract_pages` pages only when that is
    not 0 (it takes some 17 s a Chinese page). Each read is timed (wall clock,
    one page per process, the models' loading included). Returns the mean F1
    (ours)."""
    import time
    rows = []
    for png in sorted(glob.glob(os.path.join(directory, '*.png'))):
        gt = png[:-4] + '.gt.txt'
        if not os.path.exists(gt):
            continue
        t0 = time.perf_counter()
        out = subprocess.run([tool, '--threads', '1', '--models', models, '--lang', lang, png],
                             capture_output=True, text=True).stdout
        row = [os.path.basename(png), *score_text(score, gt, out, chars), time.perf_counter() - t0]
        line = f'{row[0]:40s} P {row[1]:.4f} R {row[2]:.4f} F1 {row[3]:.4f} {row[4]:.2f} s'
        if tesseract and (not tesseract_pages or len(rows) < tesseract_pages):
            t0 = time.perf_counter()
            out = subprocess.run(['tesseract', png, '-', '-l', tesseract], capture_output=True, text=True,
                                 env=dict(os.environ, OMP_THREAD_LIMIT='1')).stdout
            row += [*score_text(score, gt, out, chars), time.perf_counter() - t0]
            line += f' | Tesseract {tesseract}: P {row[5]:.4f} R {row[6]:.4f} F1 {row[7]:.4f} {row[8]:.2f} s'
        rows.append(row)
        print(line, flush=True)
    if not rows:
        return None
    what = 'character' if chars else 'word'
    m = [float(np.mean([r[k] for r in rows])) for k in range(1, 5)]
    print(f'mean over {len(rows)} pages ({what}s): precision {m[0]:.4f} recall {m[1]:.4f} F1 {m[2]:.4f}, '
          f'{m[3]:.2f} s a page')
    both = [r for r in rows if len(r) > 5]
    if both:
        t = [float(np.mean([r[k] for r in both])) for k in range(1, 9)]
        print(f'on the {len(both)} pages Tesseract read: ours F1 {t[2]:.4f}, {t[3]:.2f} s a page; Tesseract '
              f'{tesseract} precision {t[4]:.4f} recall {t[5]:.4f} F1 {t[6]:.4f}, {t[7]:.2f} s a page; '
              f'ours / Tesseract time {t[3] / t[7]:.3f}')
    return m[2]


def score_text(score, gt, text, chars=False):
    """(precision, recall, F1) of text against the truth file gt (of single
    characters with chars)."""
    tmp = f'/tmp/ardux_eval_{os.getpid()}.txt'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    p, r, f1, _ = subprocess.run([sys.executable, score, gt, tmp] + (['--chars'] if chars else []),
                                 capture_output=True, text=True, check=True).stdout.split()
    os.remove(tmp)
    return float(p), float(r), float(f1)


def turns(directory, models, tool, score):
    import tempfile
    labels = ['0', '90', '180', '270']
    rot = [None, cv2.ROTATE_90_CLOCKWISE, cv2.ROTATE_180, cv2.ROTATE_90_COUNTERCLOCKWISE]
    good = total = 0
    f1s = []
    with tempfile.TemporaryDirectory(prefix='ardux_turns_') as tmp:
        for png in sorted(glob.glob(os.path.join(directory, '*.png'))):
            name = os.path.basename(png)[:-4]
            img = cv2.imread(png, cv2.IMREAD_COLOR)
            files = []
            for k in range(4):
                files.append(os.path.join(tmp, f'{name}-{labels[k]}.png'))
                cv2.imwrite(files[-1], img if k == 0 else cv2.rotate(img, rot[k]))
            out = subprocess.run([tool, '--threads', '1', '--models', models, '--orientation'] + files,
                                 capture_output=True, text=True).stdout
            answers = [ln for ln in out.splitlines() if ln and not ln.startswith('==> ')]
            for k, ans in enumerate(answers):
                total += 1
                good += ans.strip() == labels[k]
                if ans.strip() != labels[k]:
                    print(f'{name} turned {labels[k]}: answered {ans.strip()}')
            gt = png[:-4] + '.gt.txt'
            if os.path.exists(gt):
                upright = subprocess.run([tool, '--threads', '1', '--models', models, files[0]],
                                         capture_output=True, text=True).stdout
                down = subprocess.run([tool, '--threads', '1', '--models', models, files[2]],
                                      capture_output=True, text=True).stdout
                fu, fd = score_text(score, gt, upright)[2], score_text(score, gt, down)[2]
                f1s.append((fu, fd))
                print(f'{name:40s} word F1 upright {fu:.4f}, upside down {fd:.4f}')
    print(f'orientation: {good}/{total} = {good / max(1, total):.4f} over the four turns of '
          f'{total // 4} pages')
    if f1s:
        print(f'mean word F1: upright {np.mean([u for u, _ in f1s]):.4f}, '
              f'upside down {np.mean([d for _, d in f1s]):.4f}')


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--model', default=os.path.join(ROOT, 'models', 'det', 'det_model'))
    ap.add_argument('--heldout', action='store_true')
    ap.add_argument('--n', type=int, default=40, help='held-out pages (the set the detector trainer scores on)')
    ap.add_argument('--lang', choices=('en', 'zh'), default='en',
                    help='--heldout on Chinese pages; --pages read with this language pack')
    ap.add_argument('--chars', action='store_true', help='--pages: score characters, not words (Chinese text)')
    ap.add_argument('--tesseract', metavar='LANG', help='--pages: also read the pages with Tesseract -l LANG')
    ap.add_argument('--tesseract-pages', type=int, default=0, help='... only the first N pages (0: all)')
    ap.add_argument('--bench', action='store_true')
    ap.add_argument('--pages', help='folder of NAME.png + NAME.gt.txt')
    ap.add_argument('--turns', help='folder of pages to turn (and NAME.gt.txt beside them)')
    ap.add_argument('--models', default=os.path.join(ROOT, 'models'))
    ap.add_argument('--tool', default=os.path.join(ROOT, 'build', 'tools', 'ardux-ocr'))
    ap.add_argument('--score', default=os.path.join(os.path.dirname(ROOT), 'shared', 'eval', 'score.py'))
    a = ap.parse_args(argv)
    if a.heldout:
        heldout(a.model, a.n, a.lang)
    if a.bench:
        bench(a.model)
    if a.pages:
        pages(a.pages, a.models, a.tool, a.score, a.lang, a.chars, a.tesseract, a.tesseract_pages)
    if a.turns:
        turns(a.turns, a.models, a.tool, a.score)


if __name__ == '__main__':
    main()
