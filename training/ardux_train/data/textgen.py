"""Line texts like those of documents and screens.

Every sampler draws from the corpus pools of one split ('train' or
'heldout'), so held-out lines come from paragraphs and words the trainer
never sees. Returned texts keep single spaces between words.
"""
import random
import string

BULLETS = ['•', '–', '-', '*', '·', '»', '—', '+', '>', 'o']
UNITS = ['mm', 'cm', 'm', 'km', 'kg', 'g', 'mg', 'ms', 's', 'min', 'h', 'Hz', 'kHz', 'MHz',
         'GHz', 'KB', 'MB', 'GB', 'TB', 'KiB', 'MiB', 'GiB', 'px', 'pt', 'dpi', '%', '°C', '°F',
         'V', 'mA', 'W', 'kW', 'kWh', 'l', 'ml', 'in', 'ft', 'lb', 'oz', 'bit/s', 'Mbit/s']
CURRENCY = ['$', '€', '£', '¥', 'USD ', 'EUR ', 'CHF ']
TLDS = ['org', 'com', 'net', 'de', 'fr', 'es', 'io', 'edu', 'gov', 'uk', 'info']
OPS = ['=', '==', '!=', '<=', '>=', '<', '>', '+', '-', '*', '/', '%', '&&', '||', '->', '=>',
       '+=', '-=', '<<', '>>', '::', '&', '|', '^', '!', '~', '<-', '**', ':=']
UI_WORDS = ['File', 'Edit', 'View', 'Help', 'Tools', 'Settings', 'Options', 'Save', 'Save As…',
            'Open', 'Close', 'Cancel', 'OK', 'Apply', 'Reset', 'Search', 'Find', 'Replace',
            'Undo', 'Redo', 'Cut', 'Copy', 'Paste', 'Delete', 'Rename', 'New', 'Print…',
            'Preferences', 'Back', 'Next', 'Finish', 'Sign in', 'Log out', 'Profile',
            'Download', 'Upload', 'Share', 'Export', 'Import', 'Refresh', 'Home', 'Yes', 'No']
MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
          'September', 'October', 'November', 'December', 'Jan', 'Feb', 'Mar', 'Apr', 'Jun',
          'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec', 'janvier', 'février', 'mars', 'août',
          'décembre', 'Januar', 'Februar', 'März', 'Dezember', 'enero', 'febrero', 'marzo']


def collapse(s):
    return ' '.join(s.split())


class TextSampler:
    def __init__(self, pools, keys, split='train'):
        self.p = pools[split]
        self.keyset = set(keys)
        self.keys = keys
        self.langs = [l for l in ('en', 'fr', 'de', 'es') if self.p.get(l)]
        self.lang_w = [{'en': 5, 'fr': 2, 'de': 2, 'es': 1.5}[l] for l in self.langs]
        self.wordlangs = [l for l in ('en', 'fr', 'de', 'es') if self.p.get('words_' + l)]
        self.symbols = [k for k in keys if not k.isalnum()]

    # -- building blocks ---------------------------------------------------
    def _words(self, rng, pool, n):
        para = rng.choice(self.p[pool])
        ws = para.split()
        if len(ws) <= n:
            return ws
        i = rng.randrange(0, len(ws) - n + 1)
        return ws[i:i + n]

    def _target_words(self, rng):
        r = rng.random()
        if r < 0.12:
            return rng.randint(1, 2)
        if r < 0.37:
            return rng.randint(3, 6)
        if r < 0.72:
            return rng.randint(6, 14)
        return rng.randint(14, 24)             # full lines of a page's body text

    def word(self, rng, lang=None):
        lang = lang or rng.choice(self.wordlangs)
        return rng.choice(self.p['words_' + lang])

    def number(self, rng):
        r = rng.random()
        if r < 0.25:
            return str(rng.randint(0, 10 ** rng.randint(1, 6)))
        if r < 0.45:
            v = rng.uniform(0, 10 ** rng.randint(1, 5))
            s = f'{v:.{rng.randint(1, 3)}f}'
            return s.replace('.', ',') if rng.random() < 0.25 else s
        if r < 0.6:
            v = rng.randint(1000, 9999999)
            s = f'{v:,}'
            return s.replace(',', rng.choice(['.', ' ', "'"])) if rng.random() < 0.3 else s
        if r < 0.7:
            return f'{rng.randint(0, 255):02X}' if rng.random() < .5 else hex(rng.randint(0, 1 << 32))
        if r < 0.85:
            return '.'.join(str(rng.randint(0, 20)) for _ in range(rng.randint(2, 4)))
        return f'{rng.choice(["-", "+", "±", ""])}{rng.uniform(0, 100):.{rng.randint(0, 3)}f}'

    # -- line kinds ----------------------------------------------------------
    def prose(self, rng):
        lang = rng.choices(self.langs, self.lang_w)[0]
        ws = self._words(rng, lang, self._target_words(rng))
        if ws and rng.random() < 0.1:                      # technical prose names things
            ws[rng.randrange(len(ws))] = self.identifier(rng) + rng.choice(['', '', ',', '.', ')'])
        if len(ws) > 2 and rng.random() < 0.08 and len(ws[-1]) > 5 and ws[-1].isalpha():
            k = rng.randint(2, len(ws[-1]) - 3)           # hyphenated at the end of a line
            ws[-1] = ws[-1][:k] + '-'
        return ' '.join(ws)

    def code(self, rng):
        if rng.random() < 0.6:
            return ' '.join(self._words(rng, 'code', self._target_words(rng)))
        ident = lambda: self.identifier(rng)
        forms = [
            lambda: f'{ident()}({", ".join(ident() for _ in range(rng.randint(0, 3)))});',
            lambda: f'{ident()} {rng.choice(OPS)} {ident()}[{rng.randint(0, 99)}]',
            lambda: f'if ({ident()} {rng.choice(OPS)} {self.number(rng)}) {{',
            lambda: f'return {ident()}->{ident()};',
            lambda: f'$ {ident()} --{ident()}={ident()} -{rng.choice(string.ascii_letters)}',
            lambda: f'#include <{ident()}.h>',
            lambda: f'{ident()} <- c({", ".join(self.number(rng) for _ in range(rng.randint(1, 4)))})',
            lambda: f'"{ident()}": "{ident()}",',
            lambda: f'/usr/{ident()}/{ident()}.{rng.choice(["c", "h", "py", "so", "conf", "txt"])}',
            lambda: f'{ident()}.{ident()}({ident()}={self.number(rng)})',
            lambda: f'// {self.prose(rng)}',
            lambda: f'<{ident()} {ident()}="{ident()}">',
            lambda: f'{ident()}: {ident()} {rng.choice(OPS)} {ident()} ? {self.number(rng)} : 0',
        ]
        return rng.choice(forms)()

    def identifier(self, rng):
        """A name as programs spell them: snake_case, UPPER_CASE, CamelCase,
        Prefix_CamelCase, or a run of capitals (type tags, macros)."""
        parts = [self.word(rng, 'en').lower().replace("'", '') for _ in range(rng.randint(1, 2))]
        r = rng.random()
        if r < 0.5:
            return rng.choice(['_', '']).join(parts)
        if r < 0.65:
            return '_'.join(parts).upper()
        if r < 0.8:
            return ''.join(w[:1].upper() + w[1:] for w in parts)
        if r < 0.9:
            prefix = ''.join(rng.choice(string.ascii_uppercase) for _ in range(rng.randint(1, 3)))
            return prefix + '_' + ''.join(w[:1].upper() + w[1:] for w in parts)
        return ''.join(rng.choice(string.ascii_uppercase) for _ in range(rng.randint(3, 9)))

    def heading(self, rng):
        t = ' '.join(self._words(rng, rng.choices(self.langs, self.lang_w)[0], rng.randint(1, 6)))
        t = t.strip(' .,;:')
        r = rng.random()
        if r < 0.3:
            t = t.title()
        elif r < 0.45:
            t = t.upper()
        if rng.random() < 0.5:
            num = '.'.join(str(rng.randint(1, 15)) for _ in range(rng.randint(1, 3)))
            t = f'{num} {t}' if rng.random() < .8 else f'{rng.choice(["Chapter", "Section", "Appendix", "Kapitel", "Chapitre"])} {num} {t}'
        return t

    def toc(self, rng):
        title = self.heading(rng)
        page = str(rng.randint(1, 999)) if rng.random() < 0.9 else rng.choice(['iii', 'xii', 'vii', 'A-3'])
        r = rng.random()
        if r < 0.6:
            lead = ' '.join(['.'] * rng.randint(3, 70))
        elif r < 0.8:
            lead = '.' * rng.randint(4, 90)
        else:
            lead = ''
        return collapse(f'{title} {lead} {page}')

    def pageno(self, rng):
        n = rng.randint(1, 999)
        return rng.choice([str(n), f'- {n} -', f'Page {n}', f'Page {n} of {n + rng.randint(0, 400)}',
                           f'{n} / {n + rng.randint(0, 99)}', f'Seite {n}', f'p. {n}',
                           f'{n} {self.heading(rng)}', f'{self.heading(rng)} {n}'])

    def cells(self, rng):
        parts = []
        for _ in range(rng.randint(1, 3)):
            r = rng.random()
            if r < 0.4:
                parts.append(self.number(rng))
            elif r < 0.7:
                parts.append(self.word(rng))
            else:
                parts.append(self.measure(rng))
        return ' '.join(parts)

    def measure(self, rng):
        r = rng.random()
        if r < 0.4:
            u = rng.choice(UNITS)
            return f'{self.number(rng)}{rng.choice(["", " "]) if u not in ("%",) else rng.choice(["", " "])}{u}'
        if r < 0.6:
            c = rng.choice(CURRENCY)
            v = f'{rng.uniform(0, 5000):,.2f}'
            return f'{c}{v}' if rng.random() < .7 else f'{v} {c.strip()}'
        if r < 0.8:
            d, m, y = rng.randint(1, 28), rng.randint(1, 12), rng.randint(1950, 2035)
            return rng.choice([f'{y}-{m:02d}-{d:02d}', f'{d:02d}/{m:02d}/{y}', f'{d}.{m}.{y}',
                               f'{d} {rng.choice(MONTHS)} {y}', f'{rng.choice(MONTHS)} {d}, {y}',
                               f'{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}',
                               f'{rng.randint(1, 12)}:{rng.randint(0, 59):02d} {rng.choice(["AM", "PM", "am", "pm"])}'])
        return rng.choice([f'+{rng.randint(1, 99)} {rng.randint(100, 999)} {rng.randint(1000, 9999)}',
                           f'({rng.randint(100, 999)}) {rng.randint(100, 999)}-{rng.randint(1000, 9999)}',
                           f'§ {rng.randint(1, 300)}', f'{rng.randint(1, 99)}°{rng.randint(0, 59)}′{rng.randint(0, 59)}″',
                           f'{rng.choice(["½", "¼", "¾"])} {self.word(rng)}', f'x² + y³ = {self.number(rng)}',
                           f'{self.number(rng)} × {self.number(rng)}', f'{rng.randint(1, 100)} ± {rng.randint(1, 9)}'])

    def url(self, rng):
        w = lambda: self.word(rng, 'en').lower().replace("'", '')
        r = rng.random()
        if r < 0.5:
            path = '/'.join(w() for _ in range(rng.randint(0, 3)))
            return f'{rng.choice(["https://", "http://", "www.", "ftp://", ""])}{w()}.{rng.choice(TLDS)}/{path}'
        if r < 0.75:
            return f'{w()}{rng.choice([".", "_", ""])}{w()}@{w()}.{rng.choice(TLDS)}'
        return rng.choice(['/', '~/', './', 'C:\\']) + rng.choice(['/', '\\']).join(w() for _ in range(rng.randint(1, 4)))

    def bullet(self, rng):
        b = rng.random()
        if b < 0.6:
            mark = rng.choice(BULLETS)
        elif b < 0.8:
            mark = f'{rng.randint(1, 20)}{rng.choice([".", ")", ":"])}'
        else:
            mark = f'({rng.choice(string.ascii_lowercase[:8])})'
        return f'{mark} {self.prose(rng)}'

    def ui(self, rng):
        r = rng.random()
        if r < 0.35:
            return rng.choice(UI_WORDS)
        if r < 0.6:
            t = ' '.join(self.word(rng) for _ in range(rng.randint(1, 3)))
            return t[:1].upper() + t[1:] + rng.choice(['', '', ':', '…', '...', ' (3)', ' ›'])
        if r < 0.8:
            return f'{self.word(rng).capitalize()}: {self.number(rng) if rng.random() < .5 else self.measure(rng)}'
        return self.prose(rng)[:rng.randint(8, 40)].strip()

    def words(self, rng):
        lang = rng.choice(self.wordlangs)
        ws = [self.word(rng, lang) for _ in range(rng.randint(1, 8))]
        r = rng.random()
        if r < 0.15:
            ws = [w.upper() for w in ws]
        elif r < 0.3:
            ws = [w.capitalize() for w in ws]
        seps = [' ', ' ', ' ', ', ', '; ', ' - ', ' / ', ': ', ' (', ') ', '" ', ' "', '. ']
        out = ws[0]
        for w in ws[1:]:
            out += rng.choice(seps) + w
        return out

    def symbols_line(self, rng):
        groups = []
        for _ in range(rng.randint(1, 6)):
            n = rng.randint(1, 5)
            pool = self.symbols if rng.random() < 0.5 else self.keys
            groups.append(''.join(rng.choice(pool) for _ in range(n)))
        return ' '.join(groups)

    KINDS = [('prose', 40), ('code', 12), ('heading', 6), ('toc', 6), ('pageno', 2), ('cells', 6),
             ('measure', 5), ('url', 4), ('bullet', 5), ('ui', 6), ('words', 6), ('symbols_line', 4)]

    def sample(self, rng, kind=None):
        if kind is None:
            kind = rng.choices([k for k, _ in self.KINDS], [w for _, w in self.KINDS])[0]
        for _ in range(10):
            t = collapse(getattr(self, kind)(rng))
            t = ''.join(c for c in t if c in self.keyset or c == ' ')
            t = collapse(t)
            if t:
                return kind, t
        return kind, 'a'
