#!/usr/bin/env python3
"""Collects Chinese text from what Debian ships, for the Chinese recogniser.

Sources:
  - the Simplified Chinese manual pages (manpages-zh and packages' own
    translations under /usr/share/man/zh_CN), groff markup stripped;
  - the zh_CN message catalogues of installed packages (msgunfmt turns each
    .mo file back into msgid/msgstr pairs; the translations are UI strings:
    menus, messages, option help);
  - jieba's dictionary (python3-jieba): about 350,000 words with their
    frequencies, for word lists and for text that uses rare characters.

Paragraphs and words are split between training and held-out evaluation by a
hash of their text, as corpus.py does for the Latin pools. Output: one JSON
file of pools, cached under training/data/corpus_zh.json:
  prose      paragraphs of Chinese prose (manual pages)
  ui         message-catalogue translations (short UI strings and messages)
  words      dictionary words, most frequent first
  word_freq  their frequencies (same order)
"""
import glob
import os
import random
import re
import subprocess

from ardux_train.data.corpus import EXCLUDE, load_json, paragraphs, read_text, split_of, strip_groff

from ardux_train.paths import TRAINING as HERE
DEFAULT_CACHE = os.path.join(HERE, 'data', 'corpus_zh.json')
JIEBA_DICT = '/usr/lib/python3/dist-packages/jieba/dict.txt'
HAN = re.compile(r'[\u4e00-\u9fff]')


def has_han(s, share=0.2):
    n = len(HAN.findall(s))
    return n >= 2 and n >= share * len(s.replace(' ', ''))


def _po_strings(po_text):
    """msgstr texts of a .po file (plural forms included), escapes resolved."""
    out, cur, in_str = [], [], False
    for line in po_text.split('\n'):
        if line.startswith('msgstr'):
            if cur:
                out.append(''.join(cur))
            cur, in_str = [], True
            q = line.find('"')
            if q >= 0:
                cur.append(line[q + 1:-1])
        elif line.startswith('"') and in_str:
            cur.append(line[1:-1])
        else:
            if in_str and cur:
                out.append(''.join(cur))
            cur, in_str = [], False
    if cur:
        out.append(''.join(cur))
    res = []
    for s in out:
        s = s.replace('\\n', ' ').replace('\\t', ' ').replace('\\"', '"').replace('\\\\', '\\')
        s = re.sub(r'%(\d+\$)?[-+ #0]*\d*(\.\d+)?[hlLqjzt]*[diouxXeEfgGcsp%]', lambda m: m.group(0), s)
        s = ' '.join(s.split())
        if s and has_han(s):
            res.append(s)
    return res


def message_catalogues():
    strings = []
    for f in sorted(glob.glob('/usr/share/locale/zh_CN/LC_MESSAGES/*.mo')):
        if EXCLUDE.search(os.path.basename(f)):
            continue
        try:
            po = subprocess.run(['msgunfmt', f], capture_output=True, text=True, timeout=60).stdout
        except (OSError, subprocess.SubprocessError):
            continue
        strings.extend(_po_strings(po))
    return strings


def manual_pages():
    paras = []
    files = sorted(set(glob.glob('/usr/share/man/zh_CN/man[1-8]/*') +
                       glob.glob('/usr/share/man/zh/man[1-8]/*')))
    for f in files:
        if EXCLUDE.search(os.path.basename(f)):
            continue
        t = read_text(f, 300_000)
        if t.startswith('.so '):
            continue
        paras.extend(p for p in paragraphs(strip_groff(t)) if has_han(p))
    return paras


def dictionary_words(path=JIEBA_DICT):
    words = []
    if not os.path.exists(path):
        return words
    for line in read_text(path, 20_000_000).split('\n'):
        parts = line.split()
        if len(parts) >= 2 and HAN.search(parts[0]):
            try:
                words.append((parts[0], int(parts[1])))
            except ValueError:
                continue
    words.sort(key=lambda x: -x[1])
    return words


def build(heldout_pct=3, seed=1):
    pools = {'train': {}, 'heldout': {}}
    seen = set()

    def add(pool, items):
        for p in items:
            if p in seen:
                continue
            seen.add(p)
            pools[split_of(p, heldout_pct)].setdefault(pool, []).append(p[:2000])

    add('prose', manual_pages())
    add('ui', message_catalogues())
    words = dictionary_words()
    for split in ('train', 'heldout'):
        ws = [(w, f) for w, f in words if split_of(w, heldout_pct) == split]
        pools[split]['words'] = [w for w, _ in ws]
        pools[split]['word_freq'] = [f for _, f in ws]
    rng = random.Random(seed)
    for split in pools:
        for k in ('prose', 'ui'):
            rng.shuffle(pools[split].setdefault(k, []))
    return pools


def load(path=DEFAULT_CACHE, rebuild=False, **kw):
    return load_json(path, lambda: build(**kw), rebuild)


if __name__ == '__main__':
    import argparse
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--out', default=DEFAULT_CACHE)
    a = ap.parse_args()
    pools = load(a.out, rebuild=True)
    for split, ps in pools.items():
        for k, v in sorted(ps.items()):
            if k != 'word_freq':
                print(split, k, len(v), sum(len(x) for x in v))
