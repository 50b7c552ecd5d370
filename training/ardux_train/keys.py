#!/usr/bin/env python3
"""Writes the recogniser's character list (models/keys.txt).

One entry per line, UTF-8, '\n' separated, no space entry: the library appends
the space as the last class itself. Class 0 is the CTC blank, class i is line i.
The order is fixed once a model has been trained with it; only append.
"""
import argparse
import os

from ardux_train.paths import TRAINING as HERE
DEFAULT_OUT = os.path.join(HERE, '..', 'models', 'keys.txt')
ZH_OUT = os.path.join(HERE, '..', 'models', 'zh', 'keys.txt')

# CJK punctuation and symbols of Chinese text, beside the full-width forms.
CJK_PUNCT = ('、。，：；？！“”‘’（）《》〈〉【】〔〕「」『』〖〗…—～·ˉˇ¨〃々‖'
             '＂＇｀｜＿￥￡￠￢￣・〓※→←↑↓√∞∴∵∶≈≠≤≥∈∑∏∫∮∝∠⊥⌒⊙℃‰§№☆★○●◎◇◆□■△▲'
             '①②③④⑤⑥⑦⑧⑨⑩⑴⑵⑶⑷⑸⑹⑺⑻⑼⑽⒈⒉⒊⒋⒌⒍⒎⒏⒐⒑ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩⅪⅫ'
             '㈠㈡㈢㈣㈤㈥㈦㈧㈨㈩')


def latin_keys():
    keys = [chr(c) for c in range(0x21, 0x7F)]                 # printable ASCII
    keys += [chr(c) for c in range(0xC0, 0x100) if c not in (0xD7, 0xF7)]  # Latin-1 letters
    keys += list('¡¢£¥§©ª«¬®°±²³µ¶·¹º»¼½¾¿×÷')                  # Latin-1 symbols
    keys += list('‘’‚“”„–—•…€™†‡‰‹›′″')                          # typographic marks
    keys += list('ŒœŠšŽžŸ')                                     # Windows-1252 letters
    seen, out = set(), []
    for k in keys:
        assert not k.isspace()
        if k not in seen:
            seen.add(k)
            out.append(k)
    return out


def gb2312_hanzi():
    """The 6,763 hanzi of GB2312 (rows 16-87), in code order."""
    out = []
    for row in range(0xB0, 0xF8):
        for cell in range(0xA1, 0xFF):
            try:
                c = bytes([row, cell]).decode('gb2312')
            except UnicodeDecodeError:
                continue
            out.append(c)
    return out


def zh_keys():
    """Simplified Chinese and Latin: today's Latin list first (its order kept),
    then CJK punctuation, the full-width ASCII forms and the GB2312 hanzi."""
    keys = latin_keys()
    keys += list(CJK_PUNCT)
    keys += [chr(c) for c in range(0xFF01, 0xFF5F)]            # full-width ! .. ~
    keys += gb2312_hanzi()
    seen, out = set(), []
    for k in keys:
        assert not k.isspace() and len(k) == 1
        if k not in seen:
            seen.add(k)
            out.append(k)
    return out


def write_keys(path, keys):
    with open(path, 'w', encoding='utf-8', newline='\n') as f:
        f.write('\n'.join(keys) + '\n')


def read_keys(path):
    with open(path, encoding='utf-8') as f:
        keys = f.read().split('\n')
    if keys and keys[-1] == '':
        keys.pop()
    return keys


if __name__ == '__main__':
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--lang', choices=('en', 'zh'), default='en')
    ap.add_argument('--out', help=f'default {DEFAULT_OUT} (en), {ZH_OUT} (zh)')
    a = ap.parse_args()
    k = latin_keys() if a.lang == 'en' else zh_keys()
    a.out = a.out or (DEFAULT_OUT if a.lang == 'en' else ZH_OUT)
    os.makedirs(os.path.dirname(a.out), exist_ok=True)
    write_keys(a.out, k)
    print(f'{len(k)} keys -> {a.out}')
