#!/usr/bin/env python3
"""The figures of a language pack other than the default, in one command:

1. the recogniser on the held-out rendered lines of its trainer: CER and line
   accuracy overall and per font family, and milliseconds per line
   (`rec-heldout --lang LANG`);
2. rendered held-out pages of the language read through the whole library
   (`ardux-ocr --lang LANG`): mean character precision / recall / F1 and
   seconds a page; with Tesseract's language data for it installed
   (`tesseract-ocr-chi-sim` for zh), Tesseract on the same pages as a
   black-box peer (`det --pages DIR --lang LANG --chars --tesseract ...`);
3. rendered held-out English pages read with the pack: mean word F1.

The pages are written by `ardux_train.data.heldout_pages` when their folder
is missing (text from the held-out corpus split; never trained on).

    /usr/bin/python3 -m ardux_train.eval pack --lang zh
    /usr/bin/python3 -m ardux_train.eval pack --lang zh --skip-lines --tesseract-pages 8
"""
import argparse
import os
import shutil
import subprocess

from ardux_train.paths import ROOT, TRAINING as HERE
from ardux_train.data import heldout_pages
from ardux_train.evals import det, heldout

TESSERACT = {'zh': 'chi_sim'}


def tesseract_has(lang):
    if not shutil.which('tesseract'):
        return False
    out = subprocess.run(['tesseract', '--list-langs'], capture_output=True, text=True).stdout
    return lang in out.split()


def pages_folder(path, n, lang):
    if not os.path.isdir(path) or not any(f.endswith('.gt.txt') for f in os.listdir(path)):
        heldout_pages.write_pages(path, n, lang=lang)
    return path


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--lang', choices=('zh',), default='zh', help='the pack')
    ap.add_argument('--n-pages', type=int, default=24, help='pages of each kind (written when missing)')
    ap.add_argument('--pages', help='the pages in the language (default data/heldout_pages_LANG)')
    ap.add_argument('--en-pages', default=os.path.join(HERE, 'data', 'heldout_pages'),
                    help='English pages to read with the pack')
    ap.add_argument('--models', default=os.path.join(ROOT, 'models'))
    ap.add_argument('--tool', default=os.path.join(ROOT, 'build', 'tools', 'ardux-ocr'))
    ap.add_argument('--score', default=os.path.join(os.path.dirname(ROOT), 'shared', 'eval', 'score.py'))
    ap.add_argument('--skip-lines', action='store_true', help='only the pages')
    ap.add_argument('--no-tesseract', action='store_true', help='leave the peer out')
    ap.add_argument('--tesseract-pages', type=int, default=0,
                    help='the peer on the first N pages only (0: all; some 17 s a page on one core)')
    a = ap.parse_args(argv)
    a.pages = a.pages or os.path.join(HERE, 'data', f'heldout_pages_{a.lang}')

    if not a.skip_lines:
        print(f'## Held-out rendered lines, {a.lang} pack', flush=True)
        heldout.main(['--lang', a.lang])

    peer = TESSERACT.get(a.lang)
    if a.no_tesseract or not tesseract_has(peer):
        if not a.no_tesseract:
            print(f'(Tesseract with {peer} is not installed: no peer figures)')
        peer = None
    print(f'\n## Held-out {a.lang} pages through ardux-ocr --lang {a.lang} (characters)', flush=True)
    det.pages(pages_folder(a.pages, a.n_pages, a.lang), a.models, a.tool, a.score, a.lang, chars=True,
              tesseract=peer, tesseract_pages=a.tesseract_pages)
    print(f'\n## Held-out English pages through ardux-ocr --lang {a.lang} (words)', flush=True)
    det.pages(pages_folder(a.en_pages, a.n_pages, 'en'), a.models, a.tool, a.score, a.lang)


if __name__ == '__main__':
    main()
