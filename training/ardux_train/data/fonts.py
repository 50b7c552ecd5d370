#!/usr/bin/env python3
"""Finds the fonts to render with and which characters each one really has.

Fonts come from fc-list (Debian's font packages). A font is usable for a
script when its character map covers that script's core letters; symbol,
math and decorative faces are left out. Each font carries its character set,
so the renderer can drop characters a font lacks instead of drawing tofu.
"""
import os
import re
import subprocess

from fontTools.ttLib import TTFont

from ardux_train.data.corpus import load_json

from ardux_train.paths import TRAINING as HERE
DEFAULT_CACHE = os.path.join(HERE, 'data', 'fonts.json')

SKIP_FAMILY = re.compile(
    r'Caps|Symbol|D050000L|Z003|Chorus|Initials|Keyboard|Math|Dunhill|Fallback|Music|Emoji|'
    r'Noto (Sans|Serif) (?!Mono|Display)\w|Noto (Kufi|Looped|Naskh|Nastaliq|Rashi|Traditional|Znamenny)|'
    r'Junicode|CJK|WenQuanYi|AR PL', re.I)
# Families documents and screens use most; drawn more often.
BOOST = {
    'Latin Modern Roman': 4, 'Latin Modern Mono': 3, 'Latin Modern Sans': 2,
    'Latin Modern Mono Light': 1.0, 'Latin Modern Roman Slanted': 1.0,
    'TeX Gyre Termes': 2, 'TeX Gyre Heros': 2, 'TeX Gyre Pagella': 1.5, 'TeX Gyre Cursor': 1.5,
    'Nimbus Roman': 3, 'Nimbus Sans': 3, 'Nimbus Mono PS': 3, 'Liberation Serif': 3,
    'Liberation Sans': 3, 'Liberation Mono': 2, 'DejaVu Sans': 3, 'DejaVu Serif': 2,
    'DejaVu Sans Mono': 3, 'Carlito': 2, 'Caladea': 1.5, 'Roboto': 2, 'Open Sans': 2,
    'Lato': 2, 'Noto Sans': 2, 'Noto Serif': 2, 'Noto Sans Mono': 1.5, 'Cantarell': 1.5,
    'Inconsolata': 1.5, 'Hack': 1.5, 'Fira Code': 1.5, 'FreeSerif': 1.5, 'FreeSans': 1.5,
    'FreeMono': 1.5,
}
CORE_LATIN = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,;:!?()-'
DEFAULT_CJK_CACHE = os.path.join(HERE, 'data', 'fonts_zh.json')
# Simplified Chinese faces (fonts-noto-cjk, fonts-wqy-*, fonts-arphic-*,
# fonts-droid-fallback) and how often each is drawn. The traditional and
# Japanese/Korean variants draw some hanzi in other shapes: left out.
CJK_FAMILIES = {
    'Noto Sans CJK SC': 4, 'Noto Serif CJK SC': 3, 'Noto Sans Mono CJK SC': 0.7,
    'WenQuanYi Micro Hei': 2, 'WenQuanYi Micro Hei Mono': 0.5, 'WenQuanYi Zen Hei': 2,
    'WenQuanYi Zen Hei Mono': 0.5, 'WenQuanYi Zen Hei Sharp': 1, 'AR PL UMing CN': 1.5,
    'AR PL UKai CN': 1, 'AR PL SungtiL GB': 1.5, 'AR PL KaitiM GB': 1, 'Droid Sans Fallback': 1.5,
}


def _cmap(path, index):
    try:
        with TTFont(path, lazy=True, fontNumber=index) as f:      # a face of a collection too
            cm = f.getBestCmap() or {}
        return {cp for cp, g in cm.items() if g and g != '.notdef'}
    except Exception:
        return set()


def discover(core=CORE_LATIN, families=None):
    """Fonts covering `core`; with `families` ({name: weight}) only those, else
    every family but the skipped ones."""
    out = subprocess.run(['fc-list', '--format', '%{family[0]}|%{style[0]}|%{index}|%{file}\n'],
                         capture_output=True, text=True, check=True).stdout
    fonts = []
    for line in sorted(set(out.split('\n'))):
        if not line:
            continue
        family, style, index, path = line.split('|', 3)
        if (family not in families if families else SKIP_FAMILY.search(family)) or \
                not path.lower().endswith(('.ttf', '.otf', '.ttc', '.pfb', '.t1')):
            continue
        if path.lower().endswith(('.pfb', '.t1')):
            continue                                 # same faces ship as OpenType too
        cps = _cmap(path, int(index or 0))
        if not all(ord(c) in cps for c in core):
            continue
        fonts.append({'family': family, 'style': style, 'path': path, 'index': int(index or 0),
                      'chars': ''.join(sorted(chr(c) for c in cps if c < 0x10000 and c >= 0x20)),
                      'weight': (families or BOOST).get(family, 1.0)})
    return fonts


def discover_cjk():
    """The Simplified Chinese faces that have every GB2312 hanzi."""
    from ardux_train.keys import gb2312_hanzi
    return discover(CORE_LATIN + ''.join(gb2312_hanzi()), CJK_FAMILIES)


def load(path=DEFAULT_CACHE, rebuild=False, cjk=False):
    return load_json(path, discover_cjk if cjk else discover, rebuild)


if __name__ == '__main__':
    import sys
    cjk = '--cjk' in sys.argv
    fs = load(DEFAULT_CJK_CACHE if cjk else DEFAULT_CACHE, rebuild=True, cjk=cjk)
    fams = {}
    for f in fs:
        fams.setdefault(f['family'], []).append(f['style'])
    for k in sorted(fams):
        print(f'{k}: {", ".join(sorted(fams[k]))}')
    print(len(fs), 'fonts', len(fams), 'families')
