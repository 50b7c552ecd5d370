"""The small fixed inputs of the training checks and smoke runs.

Texts are the files of training/tests/fixtures/ (a few paragraphs in English,
French, German, Spanish and Chinese, code lines, Chinese UI strings and
words); fonts are named files of Debian packages that scripts/install-deps.sh
installs. Nothing here asks fontconfig, reads the machine's documents or the
caches under training/data/, or writes anything, so the checks draw the same
lines and pages on every machine. A missing font file is an error that names
its package.

The pools have the layout of corpus.load() and corpus_zh.load(); every fourth
item of each file (paragraph, line or word) is held out.
"""
import os
import re

from ardux_train.paths import TRAINING

FIXTURES = os.path.join(TRAINING, 'tests', 'fixtures')
LANGS = ('en', 'fr', 'de', 'es')
HELDOUT_EVERY = 4

_DEJAVU = '/usr/share/fonts/truetype/dejavu/'
_LIBERATION = '/usr/share/fonts/truetype/liberation2/'
# (family, style, file, face index in the file, Debian package)
LATIN_FACES = (
    ('DejaVu Sans', 'Book', _DEJAVU + 'DejaVuSans.ttf', 0, 'fonts-dejavu-core'),
    ('DejaVu Sans', 'Bold', _DEJAVU + 'DejaVuSans-Bold.ttf', 0, 'fonts-dejavu-core'),
    ('DejaVu Sans Mono', 'Book', _DEJAVU + 'DejaVuSansMono.ttf', 0, 'fonts-dejavu-core'),
    ('DejaVu Serif', 'Book', _DEJAVU + 'DejaVuSerif.ttf', 0, 'fonts-dejavu-core'),
    ('DejaVu Serif', 'Bold', _DEJAVU + 'DejaVuSerif-Bold.ttf', 0, 'fonts-dejavu-core'),
    ('Liberation Serif', 'Regular', _LIBERATION + 'LiberationSerif-Regular.ttf', 0, 'fonts-liberation2'),
    ('Liberation Serif', 'Bold', _LIBERATION + 'LiberationSerif-Bold.ttf', 0, 'fonts-liberation2'),
    ('Liberation Serif', 'Italic', _LIBERATION + 'LiberationSerif-Italic.ttf', 0, 'fonts-liberation2'),
    ('Liberation Sans', 'Regular', _LIBERATION + 'LiberationSans-Regular.ttf', 0, 'fonts-liberation2'),
    ('Liberation Sans', 'Bold', _LIBERATION + 'LiberationSans-Bold.ttf', 0, 'fonts-liberation2'),
    ('Liberation Mono', 'Regular', _LIBERATION + 'LiberationMono-Regular.ttf', 0, 'fonts-liberation2'),
)
CJK_FACES = (
    ('WenQuanYi Micro Hei', 'Regular', '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc', 0, 'fonts-wqy-microhei'),
    ('AR PL UMing CN', 'Light', '/usr/share/fonts/truetype/arphic/uming.ttc', 0, 'fonts-arphic-uming'),
)

_CACHE = {}


def _face(family, style, path, index, package, weights):
    from ardux_train.data.fonts import _cmap
    if not os.path.exists(path):
        raise FileNotFoundError(f'{path} ({family} {style}) is missing: install the Debian package '
                                f'{package} (scripts/install-deps.sh --training)')
    cps = _cmap(path, index)
    if not cps:
        raise RuntimeError(f'{path} ({family} {style}, package {package}) has no character map')
    return {'family': family, 'style': style, 'path': path, 'index': index,
            'chars': ''.join(sorted(chr(c) for c in cps if 0x20 <= c < 0x10000)),
            'weight': weights.get(family, 1.0)}


def fonts(families=None):
    """The Latin faces (records as fonts.load() gives them), optionally only `families`."""
    from ardux_train.data.fonts import BOOST
    if 'latin' not in _CACHE:
        _CACHE['latin'] = [_face(*f, BOOST) for f in LATIN_FACES]
    return [f for f in _CACHE['latin'] if not families or f['family'] in families]


def cjk_fonts():
    """The Simplified Chinese faces."""
    from ardux_train.data.fonts import CJK_FAMILIES
    if 'cjk' not in _CACHE:
        _CACHE['cjk'] = [_face(*f, CJK_FAMILIES) for f in CJK_FACES]
    return list(_CACHE['cjk'])


def font_path(family, style):
    """The file of one fixed face, checked to be there."""
    for f in fonts() + cjk_fonts():
        if (f['family'], f['style']) == (family, style):
            return f['path']
    raise KeyError(f'no fixed face {family} {style}')


def _read(name):
    with open(os.path.join(FIXTURES, name), encoding='utf-8') as f:
        return f.read()


def _paragraphs(name):
    return [' '.join(p.split()) for p in re.split(r'\n\s*\n', _read(name)) if p.strip()]


def _lines(name):
    return [l.strip() for l in _read(name).split('\n') if l.strip()]


def _split(items):
    """{'train': [...], 'heldout': [...]}: every HELDOUT_EVERY-th item held out."""
    return {'train': [x for i, x in enumerate(items) if i % HELDOUT_EVERY != HELDOUT_EVERY - 1],
            'heldout': [x for i, x in enumerate(items) if i % HELDOUT_EVERY == HELDOUT_EVERY - 1]}


def pools():
    """Latin pools: prose per language, code lines, and each language's words."""
    if 'pools' not in _CACHE:
        out = {'train': {}, 'heldout': {}}

        def put(pool, items):
            for split, part in _split(items).items():
                out[split][pool] = part
        for lang in LANGS:
            paras = _paragraphs(f'{lang}.txt')
            put(lang, paras)
            put('words_' + lang, sorted(set(re.findall(r'[^\W\d_]+', ' '.join(paras)))))
        put('code', _lines('code.txt'))
        _CACHE['pools'] = out
    return _CACHE['pools']


def pools_zh():
    """Chinese pools: prose, UI strings, and words with their frequencies, most frequent first."""
    if 'pools_zh' not in _CACHE:
        words = sorted(((w, int(n)) for w, n in (l.split() for l in _lines('zh_words.txt'))),
                       key=lambda x: (-x[1], x[0]))
        out = {'train': {}, 'heldout': {}}
        for pool, items in (('prose', _paragraphs('zh.txt')), ('ui', _lines('zh_ui.txt'))):
            for split, part in _split(items).items():
                out[split][pool] = part
        for split, part in _split(words).items():
            out[split]['words'] = [w for w, _ in part]
            out[split]['word_freq'] = [n for _, n in part]
        _CACHE['pools_zh'] = out
    return _CACHE['pools_zh']


def inputs():
    """(Latin fonts, pools, Latin keys): the arguments of PageGenerator and LineRenderer."""
    from ardux_train.keys import DEFAULT_OUT, read_keys
    return fonts(), pools(), read_keys(DEFAULT_OUT)


def page_generator(split='train', lang='en'):
    """pages.load_default() over the fixed inputs."""
    from ardux_train.data import pages
    fs, ps, keys = inputs()
    if lang == 'zh':
        text, keys = _text_zh(split)
        return pages.PageGenerator(fs, ps, keys, split, text=text, cjk_fonts=cjk_fonts())
    return pages.PageGenerator(fs, ps, keys, split)


def line_renderer(split='train', lang='en', max_width=1024):
    """render.load_default() over the fixed inputs."""
    from ardux_train.data.render import LineRenderer
    fs, ps, keys = inputs()
    if lang == 'zh':
        text, keys = _text_zh(split)
        return LineRenderer(fs, ps, keys, split, max_width, text=text, cjk_fonts=cjk_fonts())
    return LineRenderer(fs, ps, keys, split, max_width)


def _text_zh(split):
    from ardux_train.data.textgen_zh import TextSamplerZh
    from ardux_train.keys import ZH_OUT, read_keys
    keys = read_keys(ZH_OUT)
    return TextSamplerZh(pools_zh(), pools(), keys, split), keys
