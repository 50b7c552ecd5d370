"""Line texts of Chinese documents and screens, mixed with Latin lines.

Draws from the corpus_zh pools of one split (prose from manual pages, UI
strings from message catalogues, dictionary words) and, for a share of the
lines, from the Latin sampler (textgen.TextSampler), so the Chinese pack
reads English pages too. Rare characters are drawn on purpose: a share of
the lines are random GB2312 hanzi, so each of the 6,763 is seen often enough
to be learnt, not only the few thousand that prose uses.
"""
import itertools
import re

from ardux_train.data import textgen
from ardux_train.data.textgen import collapse

HAN = re.compile(r'[\u3400-\u9fff]')
# ASCII punctuation and its full-width form, as Chinese text sets it
FULL = {',': '，', '.': '。', ':': '：', ';': '；', '?': '？', '!': '！', '(': '（', ')': '）'}
CN_NUM = '〇一二三四五六七八九十'
UNITS = ['个', '页', '次', '行', '条', '项', '元', '米', '公里', '千克', '小时', '分钟', '秒', '天', '年',
         '月', '字节', '像素', '人', '台', '张', '本', '件']


def is_cjk(text):
    return any(HAN.match(c) or '\u3000' <= c <= '\u303f' or '\uff00' <= c <= '\uffef' for c in text)


class TextSamplerZh:
    def __init__(self, pools_zh, pools_latin, keys, split='train'):
        self.p = pools_zh[split]
        self.latin = textgen.TextSampler(pools_latin, keys, split)
        self.keyset = set(keys)
        self.keys = keys
        self.hanzi = [k for k in keys if HAN.match(k)]
        self.cjk_punct = [k for k in keys if not HAN.match(k) and ord(k) > 0x2000]
        freq = self.p.get('word_freq') or [1] * len(self.p['words'])
        # dictionary words by frequency, damped so rarer words come up too
        # (cumulative once: choices() would sum 338,000 weights on every call)
        self.word_cum = list(itertools.accumulate(f ** 0.5 for f in freq))

    # -- helpers ----------------------------------------------------------------
    def _span(self, rng, para, n):
        if len(para) <= n:
            return para
        i = rng.randrange(0, len(para) - n + 1)
        return para[i:i + n]

    def _n_chars(self, rng):
        r = rng.random()
        if r < 0.1:
            return rng.randint(1, 4)
        if r < 0.4:
            return rng.randint(4, 12)
        if r < 0.8:
            return rng.randint(12, 26)
        return rng.randint(26, 45)                 # a full line of a page's body text

    def _fullwidth(self, rng, t):
        """Punctuation next to hanzi becomes full width, as Chinese typesetting has it."""
        if rng.random() < 0.25:
            return t
        out = []
        for i, c in enumerate(t):
            if c in FULL and ((i > 0 and HAN.match(t[i - 1])) or (i + 1 < len(t) and HAN.match(t[i + 1]))):
                out.append(FULL[c])
            else:
                out.append(c)
        t = ''.join(out)
        if rng.random() < 0.5:                     # quotes as Chinese text uses them
            t = re.sub(r'"([^"]*)"', lambda m: '“' + m.group(1) + '”', t)
        return re.sub(r'(?<=[，。：；？！（）“”])\s+|\s+(?=[，。：；？！（）“”])', '', t)

    def _word(self, rng):
        return rng.choices(self.p['words'], cum_weights=self.word_cum)[0] if rng.random() < 0.7 \
            else rng.choice(self.p['words'])

    # -- kinds -------------------------------------------------------------------
    def prose(self, rng):
        return self._fullwidth(rng, self._span(rng, rng.choice(self.p['prose']), self._n_chars(rng)))

    def ui(self, rng):
        s = rng.choice(self.p['ui'])
        return self._fullwidth(rng, self._span(rng, s, self._n_chars(rng) + 6))

    def words(self, rng):
        sep = rng.choice(['', '', ' ', '、', '，', '  ', '·'])
        return sep.join(self._word(rng) for _ in range(rng.randint(1, 8)))

    def rare(self, rng):
        """Random hanzi, every one of the list equally likely."""
        groups = []
        for _ in range(rng.randint(1, 5)):
            groups.append(''.join(rng.choice(self.hanzi) for _ in range(rng.randint(1, 6))))
        sep = rng.choice(['', '', '', ' ', '，', '、', '。'])
        t = sep.join(groups)
        if rng.random() < 0.2:
            t += rng.choice(self.cjk_punct)
        return t

    def mixed(self, rng):
        """Chinese with Latin words, numbers, versions, paths or units inside."""
        para = self._span(rng, rng.choice(self.p['prose'] + self.p['ui']), rng.randint(6, 30))
        pieces = [para]
        for _ in range(rng.randint(1, 3)):
            r = rng.random()
            if r < 0.35:
                ins = self.latin.word(rng)
            elif r < 0.55:
                ins = self.latin.number(rng)
            elif r < 0.7:
                ins = self.latin.identifier(rng)
            elif r < 0.85:
                ins = f'{rng.randint(0, 9999)}{rng.choice(UNITS)}'
            else:
                ins = self.latin.measure(rng)
            i = rng.randrange(0, len(pieces[0]) + 1)
            sp = ' ' if rng.random() < 0.6 else ''
            pieces[0] = pieces[0][:i] + sp + ins + sp + pieces[0][i:]
        return self._fullwidth(rng, pieces[0])

    def date_num(self, rng):
        y, m, d = rng.randint(1949, 2035), rng.randint(1, 12), rng.randint(1, 28)
        r = rng.random()
        if r < 0.25:
            return f'{y}年{m}月{d}日' + (f' {rng.choice(["上午", "下午", "晚上"])}{rng.randint(1, 12)}:{rng.randint(0, 59):02d}'
                                        if rng.random() < 0.4 else '')
        if r < 0.4:
            return f'第{rng.randint(1, 30)}{rng.choice(["章", "节", "条", "页", "版", "期"])}' + \
                (' ' + self._word(rng) if rng.random() < 0.5 else '')
        if r < 0.55:
            return f'共 {rng.randint(1, 999)} {rng.choice(UNITS)}' if rng.random() < 0.5 else \
                f'{rng.choice(["价格", "合计", "金额", "总计"])}：{rng.choice(["￥", "¥", ""])}{rng.randint(0, 99999)}.{rng.randint(0, 99):02d}{rng.choice(["元", ""])}'
        if r < 0.7:
            return f'{rng.choice(["电话", "传真", "手机"])}：{rng.choice(["010", "021", "0755", "+86 "])}-{rng.randint(10000000, 99999999)}'
        if r < 0.85:
            return ''.join(rng.choice(CN_NUM) for _ in range(rng.randint(1, 4))) + rng.choice(['、', '．', '. ', '']) + \
                self._span(rng, rng.choice(self.p['prose']), rng.randint(4, 16))
        return f'{rng.randint(1, 99)}.{rng.randint(0, 9)}%' + rng.choice(['', ' ', '，']) + self._word(rng)

    def bullet(self, rng):
        b = rng.choice(['•', '·', '-', '*', '●', '○', '■', '□', '◆', '▲', '→', '※', '①', '⑴', '⒈', '（一）', '1.', '(1)'])
        return b + rng.choice([' ', '', '  ']) + self.prose(rng)

    def latin_line(self, rng):
        return self.latin.sample(rng)[1]

    # kinds the page generator asks for (not drawn as lines of their own)
    def heading(self, rng):
        r = rng.random()
        t = self._span(rng, rng.choice(self.p['prose']), rng.randint(3, 14)).strip(' ，。、；：')
        if r < 0.3:
            return f'第{rng.choice(CN_NUM[1:])}{rng.choice(["章", "节", "部分"])} {t}'
        if r < 0.55:
            return f'{rng.randint(1, 12)}.{rng.randint(1, 9)} {t}'
        return t

    def cells(self, rng):
        r = rng.random()
        if r < 0.4:
            return self._word(rng)
        if r < 0.7:
            return self.date_num(rng)
        return self.latin.cells(rng)

    def pageno(self, rng):
        n = rng.randint(1, 400)
        return rng.choice([f'第 {n} 页', f'- {n} -', str(n), f'第{n}页 共{n + rng.randint(0, 50)}页'])

    KINDS = [('prose', 30), ('ui', 10), ('words', 7), ('rare', 12), ('mixed', 10), ('date_num', 5),
             ('bullet', 4), ('latin_line', 22)]

    def sample(self, rng, kind=None):
        if kind is None:
            kind = rng.choices([k for k, _ in self.KINDS], [w for _, w in self.KINDS])[0]
        if not hasattr(self, kind):                # code, urls, measures, ...: Latin
            return self.latin.sample(rng, kind)
        for _ in range(10):
            t = collapse(getattr(self, kind)(rng))
            t = collapse(''.join(c for c in t if c in self.keyset or c == ' '))
            if t:
                return kind, t
        return kind, '中'
