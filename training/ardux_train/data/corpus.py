#!/usr/bin/env python3
"""Collects text with real language statistics from what Debian ships.

Sources: documentation under /usr/share/doc (plain text, READMEs, changelogs),
manual pages (groff markup stripped) in English, French, German and Spanish,
and the word lists under /usr/share/dict. Output: one JSON file of paragraphs
grouped by pool, cached under training/data/. Paragraphs are split between
training and held-out evaluation by a hash of their text, so a held-out line
never comes from a paragraph the trainer sees.

Documents kept apart for independent evaluation are never read (see EXCLUDE).
"""
import glob
import gzip
import hashlib
import json
import os
import random
import re

from ardux_train.loop import write_atomic

from ardux_train.paths import TRAINING as HERE
DEFAULT_CACHE = os.path.join(HERE, 'data', 'corpus.json')

# Packages whose documents are reserved for evaluation, or whose manuals the
# sample pages were printed from: never read.
EXCLUDE = re.compile(r'(^|/)(r-doc|r-base|r-cran|libtasn1|debian-handbook|gnuplot|'
                     r'shared-mime-info|update-mime-database)', re.I)

GROFF_ESC = {
    'em': '—', 'en': '–', 'lq': '“', 'rq': '”', 'oq': '‘', 'cq': '’', 'bu': '•',
    'co': '©', 'rg': '®', 'tm': '™', 'de': '°', 'aq': "'", 'dq': '"', 'hy': '-',
    'mi': '-', 'pl': '+', 'mu': '×', 'di': '÷', 'Fo': '«', 'Fc': '»', 'ga': '`',
    'ti': '~', 'ha': '^', 'rs': '\\', 'sl': '/', 'ba': '|', 'at': '@', 'sh': '#',
    'Eu': '€', 'eu': '€', 'Po': '£', 'ps': '¶', 'sc': '§', 'ct': '¢', 'Ye': '¥',
    'r!': '¡', 'r?': '¿', '+-': '±', '12': '½', '14': '¼', '34': '¾', 'fm': '′',
    'sd': '″', 'dg': '†', 'dd': '‡', 'aa': '´', 'lh': '', 'rh': '', 'br': '|',
    'ul': '_', 'ru': '_', 'bv': '|', 'la': '<', 'ra': '>', 'fi': 'fi', 'fl': 'fl',
    'ff': 'ff', 'Fi': 'ffi', 'Fl': 'ffl', 'ss': 'ß', '->': '→', '<-': '←',
}
_ACCENTS = {"'": '\u0301', '`': '\u0300', '^': '\u0302', ':': '\u0308', '~': '\u0303',
            ',': '\u0327'}


def _groff_escape(m):
    name = m.group(1) or m.group(2) or ''
    if name in GROFF_ESC:
        return GROFF_ESC[name]
    if len(name) == 2 and name[0] in _ACCENTS:          # \('e, \(:u, \(,c ...
        import unicodedata
        return unicodedata.normalize('NFC', name[1] + _ACCENTS[name[0]])
    return ''


def strip_groff(text):
    """Plain text from a man page source: macros dropped, their words kept."""
    out = []
    for line in text.split('\n'):
        if line.startswith(('.\\"', "'\\\"", '\\"')):
            continue
        if line.startswith(('.', "'")):
            m = re.match(r"[.'](\w+)\s*(.*)", line)
            if not m:
                continue
            mac, arg = m.group(1), m.group(2)
            if mac in ('SH', 'SS', 'B', 'I', 'BR', 'IR', 'RB', 'RI', 'BI', 'IB', 'SM', 'SB',
                       'TP', 'IP', 'Nm', 'Nd', 'Op', 'Fl', 'Ar', 'Pa', 'Dv', 'Xr', 'It',
                       'Sh', 'Ss', 'Em', 'Sy', 'Li', 'Cm', 'Va', 'Fn', 'Ic', 'Ev'):
                if mac in ('BR', 'IR', 'RB', 'RI', 'BI', 'IB'):
                    parts = re.findall(r'"[^"]*"|\S+', arg)
                    arg = ''.join(p.strip('"') for p in parts)
                elif mac in ('TP', 'IP'):
                    arg = re.findall(r'"[^"]*"|\S+', arg)
                    arg = arg[0].strip('"') if arg and mac == 'IP' else ''
                else:
                    arg = arg.replace('"', '')
                line = arg
            elif mac in ('PP', 'LP', 'P', 'Pp', 'sp', 'br', 'RS', 'RE', 'EX', 'EE', 'nf', 'fi'):
                out.append('')
                continue
            else:
                continue
        line = re.sub(r'\\\*?\[([^\]]*)\]|\\\*?\((..)', _groff_escape, line)
        line = re.sub(r'\\f(\[[^\]]*\]|\(..|.)', '', line)
        line = re.sub(r'\\s[-+]?\d+', '', line)
        line = re.sub(r'\\[hvwlLbDoxXNRSZz]\'[^\']*\'', '', line)
        line = line.replace('\\-', '-').replace('\\e', '\\').replace('\\&', '')
        line = line.replace('\\ ', ' ').replace('\\~', ' ').replace('\\|', '').replace('\\^', '')
        line = line.replace('\\c', '').replace('\\%', '').replace("\\'", '´').replace('\\`', '`')
        line = re.sub(r'\\.', '', line)
        out.append(line)
    return '\n'.join(out)


def paragraphs(text):
    paras = []
    for block in re.split(r'\n\s*\n', text):
        lines = [l.strip() for l in block.split('\n') if l.strip()]
        if not lines:
            continue
        # code-like blocks keep their lines apart; prose is joined
        codey = sum(1 for l in lines if re.search(r'[{};=<>()\[\]$/\\]{2}|^\s*[-*#$]', l)) > len(lines) / 2
        if codey:
            paras.extend(' '.join(l.split()) for l in lines)
        else:
            paras.append(' '.join(' '.join(lines).split()))
    return [p for p in paras if len(p) >= 3]


def read_text(path, limit=200_000):
    opener = gzip.open if path.endswith('.gz') else open
    try:
        with opener(path, 'rb') as f:
            data = f.read(limit)
    except OSError:
        return ''
    if b'\0' in data[:4096]:
        return ''
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError:
        return data.decode('latin-1')


def is_code(p):
    sym = sum(1 for c in p if c in '{}[]()<>=;:$/\\|&*#%_@"\'`~^+-')
    return sym >= max(3, len(p) * 0.08)


def split_of(p, heldout_pct):
    h = int(hashlib.md5(p.encode('utf-8')).hexdigest()[:8], 16) % 100
    return 'heldout' if h < heldout_pct else 'train'


def build(max_docs=4000, max_man_en=4000, max_man_other=None, seed=1, heldout_pct=2):
    rng = random.Random(seed)
    pools = {}

    def add(pool, paras):
        for p in paras:
            if len(p) > 2000:
                p = p[:2000]
            pool_name = 'code' if is_code(p) else pool
            pools.setdefault(split_of(p, heldout_pct), {}).setdefault(pool_name, []).append(p)

    docs = []
    for d in sorted(glob.glob('/usr/share/doc/*')):
        if EXCLUDE.search(d):
            continue
        for f in sorted(glob.glob(d + '/**/*', recursive=True)):
            if EXCLUDE.search(f) or not os.path.isfile(f):
                continue
            b = os.path.basename(f).lower()
            if b.startswith(('readme', 'news', 'changelog', 'copyright', 'todo', 'authors',
                             'faq', 'thanks', 'bugs', 'install', 'usage')) or \
               b.endswith(('.txt', '.txt.gz', '.md', '.md.gz', '.rst', '.rst.gz')):
                docs.append(f)
    rng.shuffle(docs)
    seen = set()
    for f in docs[:max_docs]:
        t = read_text(f, 60_000)
        ps = [p for p in paragraphs(t) if p not in seen]
        seen.update(ps)
        add('en', ps)

    for lang, glob_pat, cap in (('en', '/usr/share/man/man[1-8]/*', max_man_en),
                                ('fr', '/usr/share/man/fr/man[1-8]/*', max_man_other),
                                ('de', '/usr/share/man/de/man[1-8]/*', max_man_other),
                                ('es', '/usr/share/man/es/man[1-8]/*', max_man_other)):
        files = sorted(f for f in glob.glob(glob_pat) if not EXCLUDE.search(os.path.basename(f)))
        rng.shuffle(files)
        for f in files[:cap] if cap else files:
            t = read_text(f, 200_000)
            if t.startswith('.so '):
                continue
            ps = [p for p in paragraphs(strip_groff(t)) if p not in seen]
            seen.update(ps)
            add(lang, ps)

    words = {}
    for lang, fn in (('en', 'american-english'), ('en', 'british-english'), ('fr', 'french'),
                     ('de', 'ngerman'), ('es', 'spanish')):
        p = '/usr/share/dict/' + fn
        if os.path.exists(p):
            ws = [w.strip() for w in read_text(p, 50_000_000).split('\n') if w.strip()]
            words.setdefault(lang, []).extend(w for w in ws if "'" not in w or lang != 'en')
    for lang in words:
        ws = sorted(set(words[lang]))
        for split in ('train', 'heldout'):
            pools.setdefault(split, {})['words_' + lang] = [w for w in ws if split_of(w, heldout_pct) == split]
    return pools


def load_json(path, build, rebuild=False):
    """The JSON cache at path; built by build() and written whole first when
    missing (or with rebuild)."""
    if os.path.exists(path) and not rebuild:
        with open(path, encoding='utf-8') as f:
            return json.load(f)
    pools = build()
    os.makedirs(os.path.dirname(path), exist_ok=True)

    def dump(tmp):
        with open(tmp, 'w', encoding='utf-8') as f:
            json.dump(pools, f, ensure_ascii=False)
    write_atomic(path, dump)
    return pools


def load(path=DEFAULT_CACHE, rebuild=False, **kw):
    return load_json(path, lambda: build(**kw), rebuild)


if __name__ == '__main__':
    import argparse
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--out', default=DEFAULT_CACHE)
    a = ap.parse_args()
    pools = load(a.out, rebuild=True)
    for split, ps in pools.items():
        for k, v in sorted(ps.items()):
            print(split, k, len(v), sum(len(x) for x in v))
