#!/usr/bin/env python3
"""Held-out letter pages for the speed benchmarks: the first N upright
(portrait) document pages of a folder written by ardux_train.data.heldout_pages,
each scaled to 1275 pixels wide (a US letter page at 150 dpi) with its
aspect kept, and its truth file beside it.

    (cd training && /usr/bin/python3 -m ardux_train.data.heldout_pages --n 48 --out /tmp/heldout)
    /usr/bin/python3 bench/letter_pages.py /tmp/heldout /tmp/letter --n 18
"""
import argparse
import os
import shutil

import cv2

WIDTH = 1275


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('src', help='folder of NAME.png + NAME.gt.txt from ardux_train.data.heldout_pages')
    ap.add_argument('out')
    ap.add_argument('--n', type=int, default=18)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    kept = 0
    for name in sorted(f[:-4] for f in os.listdir(a.src) if f.endswith('-doc.png')):
        page = cv2.imread(os.path.join(a.src, name + '.png'))
        h, w = page.shape[:2]
        if h <= w:
            continue
        size = (WIDTH, round(h * WIDTH / w))
        cv2.imwrite(os.path.join(a.out, name + '.png'),
                    cv2.resize(page, size, interpolation=cv2.INTER_AREA))
        shutil.copy(os.path.join(a.src, name + '.gt.txt'), os.path.join(a.out, name + '.gt.txt'))
        kept += 1
        if kept == a.n:
            return
    raise SystemExit(f'{a.src} holds {kept} portrait document pages, {a.n} wanted')


if __name__ == '__main__':
    main()
