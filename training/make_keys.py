#!/usr/bin/env python3
"""Writes the recogniser's character list (models/keys.txt).

One entry per line, UTF-8, '\n' separated, no space entry: the library appends
the space as the last class itself. Class 0 is the CTC blank, class i is line i.
The order is fixed once a model has been trained with it; only append.
"""
import argparse
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, '..', 'models', 'keys.txt')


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
    ap.add_argument('--out', default=DEFAULT_OUT)
    a = ap.parse_args()
    k = latin_keys()
    write_keys(a.out, k)
    print(f'{len(k)} keys -> {a.out}')
