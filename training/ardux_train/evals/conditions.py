"""The library on the held-out condition sets, and how much its word scores mean.

    python -m ardux_train.eval conditions [--sets clean,photo] [--tesseract] [--handle] [--plot PNG]

For every set written by `python -m ardux_train.data.heldout_conditions`
(training/data/cond_heldout/SET/*.png with *.gt.txt), runs `ardux-ocr --json`
with its default options on each page, one process per page and one thread,
and scores the text of its lines with the scoring script (`SCORE GT.txt
OCR.txt`, the way bench/compare_tesseract.py does): mean word precision,
recall and F1 per set. Optional columns on the same pages:

  --handle     the C handle (OcrDetect through ctypes) with its own defaults
               (box score 0.6, growth 2.0) and with the recognition request's
               settings (0.5, 1.6)
  --tesseract  Debian's tesseract-ocr as a black-box peer (`tesseract PAGE -`)

Calibration: every word the tool writes is aligned with the truth (each
output line with the truth line it matches best, then word by word) and
counted right when it matches exactly. The table gives, per score band, the
words in it and the share right, for the word score the library reports
(mean of its characters' scores) and for the lowest character score, which
the table shows beside it. `--plot PNG` draws the reported score's curve.
"""
import argparse
import base64
import ctypes
import difflib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from ardux_train.paths import DATA, ROOT, build_dir

SCORE = '/work/shared/eval/score.py'
BANDS = (0.0, 0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 1.0001)


def list_pages(folder):
    return sorted(os.path.join(folder, p) for p in os.listdir(folder)
                  if p.endswith('.png') and os.path.exists(os.path.join(folder, p[:-4] + '.gt.txt')))


def score_text(script, gt, text, work):
    """(precision, recall, F1) of `text` against the truth file, by the scoring script."""
    path = os.path.join(work, 'ocr.txt')
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    out = subprocess.run([sys.executable, script, gt, path], capture_output=True, text=True, check=True).stdout
    p, r, f1, _ = out.split()
    return float(p), float(r), float(f1)


def tool_lines(tool, models, png):
    """The tool's lines on a page: list of (text, [(word, score, [char scores])])."""
    res = subprocess.run([tool, '--threads', '1', '--models', models, '--json', png],
                         capture_output=True, text=True)
    if res.returncode != 0:
        raise RuntimeError(f'{tool} failed on {png}: {res.stderr.strip()}')
    doc = json.loads(res.stdout)
    lines = []
    for line in doc.get('lines', []):
        ex = line['lineExpand']
        words = [(base64.b64decode(w['wordValue']).decode('utf-8', 'replace'), w['score'],
                  [c['score'] for c in w['characters']]) for w in ex['lineWords']]
        lines.append((base64.b64decode(ex['lineValue']).decode('utf-8', 'replace'), words))
    return lines


class Handle:
    """The library's C handle, through ctypes (one engine, one thread)."""

    class Params(ctypes.Structure):
        _fields_ = [('padding', ctypes.c_int32), ('maxSideLen', ctypes.c_int32),
                    ('boxScoreThresh', ctypes.c_float), ('boxThresh', ctypes.c_float),
                    ('unClipRatio', ctypes.c_float)]

    def __init__(self, models, lib=None):
        self.lib = ctypes.CDLL(lib or os.path.join(build_dir(), 'libardux_ocrsystem.so'))
        L = self.lib
        L.OcrInitThreads.restype = ctypes.c_void_p
        L.OcrInitThreads.argtypes = [ctypes.c_char_p] * 4 + [ctypes.c_int32]
        L.OcrDetect.restype = ctypes.c_int8
        L.OcrDetect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(self.Params)]
        L.OcrGetLen.restype = ctypes.c_int32
        L.OcrGetLen.argtypes = [ctypes.c_void_p]
        L.OcrGetResult.restype = ctypes.c_int8
        L.OcrGetResult.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32]
        L.OcrDestroy.argtypes = [ctypes.c_void_p]
        paths = [os.path.join(models, p).encode() for p in
                 ('det/det_model', 'det/cls_model', 'rec/rec_model', 'keys.txt')]
        self.h = L.OcrInitThreads(*paths, 1)
        if not self.h:
            raise RuntimeError('OcrInitThreads failed (see standard error)')

    def read(self, png, box_score=0.0, unclip=0.0):
        """The text of a page; 0 for a setting takes the handle's default."""
        p = self.Params(0, 0, box_score, 0.0, unclip)
        folder, name = os.path.split(png)
        if not self.lib.OcrDetect(self.h, (folder + os.sep).encode(), name.encode(), ctypes.byref(p)):
            return ''                                   # no text (the handle keeps the previous one)
        n = self.lib.OcrGetLen(self.h)
        buf = ctypes.create_string_buffer(n)
        if not self.lib.OcrGetResult(self.h, buf, n):
            return ''
        return buf.value.decode('utf-8', 'replace')

    def close(self):
        if self.h:
            self.lib.OcrDestroy(self.h)
            self.h = None


def right_words(lines, truth_lines):
    """[(word score, lowest character score, right?)] for every word written:
    each output line aligned with the truth line it resembles most, then its
    words with that line's words (a word is right when it is matched exactly)."""
    truth = [t.split() for t in truth_lines if t.split()]
    out = []
    for text, words in lines:
        ws = [w for w, _, _ in words]
        best, best_r = [], 0.0
        for t in truth:
            if not set(t) & set(ws) and len(ws) > 1:
                continue
            r = difflib.SequenceMatcher(None, text, ' '.join(t), autojunk=False).ratio()
            if r > best_r:
                best, best_r = t, r
        ok = set()
        sm = difflib.SequenceMatcher(None, ws, best, autojunk=False)
        for tag, i0, i1, _, _ in sm.get_opcodes():
            if tag == 'equal':
                ok.update(range(i0, i1))
        for i, (w, s, cs) in enumerate(words):
            out.append((s, min(cs) if cs else s, i in ok))
    return out


def calibration_table(words, key=0):
    """[(low, high, words, share right)] per score band of words' element `key`."""
    rows = []
    for lo, hi in zip(BANDS[:-1], BANDS[1:]):
        band = [w for w in words if lo <= w[key] < hi]
        rows.append((lo, min(hi, 1.0), len(band), sum(w[2] for w in band) / len(band) if band else float('nan')))
    return rows


def share_right_above(words, level=0.9, key=0):
    band = [w for w in words if w[key] >= level]
    return (sum(w[2] for w in band) / len(band) if band else float('nan')), len(band)


def plot(words, path):
    import cv2
    import numpy as np
    W, H, m = 560, 420, 50
    img = np.full((H, W, 3), 255, np.uint8)
    X = lambda v: int(m + v * (W - 2 * m))
    Y = lambda v: int(H - m - v * (H - 2 * m))
    cv2.rectangle(img, (X(0), Y(0)), (X(1), Y(1)), (0, 0, 0), 1)
    cv2.line(img, (X(0), Y(0)), (X(1), Y(1)), (180, 180, 180), 1)
    for v in (0, 0.5, 0.9, 1.0):
        cv2.putText(img, f'{v:g}', (X(v) - 8, H - m + 18), cv2.FONT_HERSHEY_SIMPLEX, 0.4, (0, 0, 0), 1)
        cv2.putText(img, f'{v:g}', (8, Y(v) + 4), cv2.FONT_HERSHEY_SIMPLEX, 0.4, (0, 0, 0), 1)
    cv2.line(img, (X(0), Y(0.97)), (X(1), Y(0.97)), (0, 160, 0), 1)
    for key, col, name in ((0, (200, 0, 0), 'word score (mean of characters)'),
                           (1, (0, 0, 200), 'lowest character score')):
        pts = [(X((lo + hi) / 2), Y(share)) for lo, hi, n, share in calibration_table(words, key) if n]
        for a, b in zip(pts, pts[1:]):
            cv2.line(img, a, b, col, 2)
        for p in pts:
            cv2.circle(img, p, 3, col, -1)
        cv2.putText(img, name, (X(0.03), Y(0.93 - 0.07 * key)), cv2.FONT_HERSHEY_SIMPLEX, 0.45, col, 1)
    cv2.putText(img, 'score band (middle)', (W // 2 - 70, H - 12), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (0, 0, 0), 1)
    cv2.putText(img, 'share of words right', (4, 24), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (0, 0, 0), 1)
    cv2.putText(img, '0.97', (X(1) + 4, Y(0.97) + 4), cv2.FONT_HERSHEY_SIMPLEX, 0.4, (0, 160, 0), 1)
    cv2.imwrite(path, img)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--dir', default=os.path.join(DATA, 'cond_heldout'))
    ap.add_argument('--sets', help='comma-separated (default: every folder in --dir)')
    ap.add_argument('--tool', default=os.path.join(build_dir(), 'tools', 'ardux-ocr'))
    ap.add_argument('--models', default=os.path.join(ROOT, 'models'))
    ap.add_argument('--score', default=SCORE, help='word scoring script: SCRIPT GT.txt OCR.txt')
    ap.add_argument('--handle', action='store_true', help='also the C handle, its defaults and the request settings')
    ap.add_argument('--tesseract', action='store_true', help='also tesseract-ocr (black-box peer)')
    ap.add_argument('--plot', help='write the calibration curve to this PNG')
    a = ap.parse_args(argv)
    sets = a.sets.split(',') if a.sets else sorted(d for d in os.listdir(a.dir) if os.path.isdir(os.path.join(a.dir, d)))
    if a.tesseract and shutil.which('tesseract') is None:
        subprocess.run(['apt-get', 'install', '-y', '-qq', 'tesseract-ocr'], check=True, stdout=subprocess.DEVNULL)
    handle = Handle(a.models) if a.handle else None
    work = tempfile.mkdtemp(prefix='ardux-cond-')
    cols = ['ardux-ocr'] + (['handle 0.6/2.0', 'handle 0.5/1.6'] if handle else []) + (['tesseract'] if a.tesseract else [])
    all_words = []
    rows = []
    try:
        for name in sets:
            pages = list_pages(os.path.join(a.dir, name))
            if not pages:
                print(f'{name}: no pages in {os.path.join(a.dir, name)} (python -m ardux_train.data.heldout_conditions)')
                continue
            sums = {c: [0.0, 0.0, 0.0] for c in cols}
            words = []
            for png in pages:
                gt = png[:-4] + '.gt.txt'
                with open(gt, encoding='utf-8') as f:
                    truth = f.read().split('\n')
                lines = tool_lines(a.tool, a.models, png)
                words += right_words(lines, truth)
                texts = {'ardux-ocr': ''.join(t + '\n' for t, _ in lines)}
                if handle:
                    texts['handle 0.6/2.0'] = handle.read(png)
                    texts['handle 0.5/1.6'] = handle.read(png, 0.5, 1.6)
                if a.tesseract:
                    texts['tesseract'] = subprocess.run(['tesseract', png, '-'], capture_output=True, text=True,
                                                        env=dict(os.environ, OMP_THREAD_LIMIT='1')).stdout
                for c in cols:
                    for i, v in enumerate(score_text(a.score, gt, texts[c], work)):
                        sums[c][i] += v
            n = len(pages)
            above, n_above = share_right_above(words)
            rows.append((name, n, {c: [v / n for v in sums[c]] for c in cols}, above, n_above, len(words)))
            all_words += words
            print(f'{name:12} {n:3} pages  ' + '  '.join(f'{c} F1 {sums[c][2] / n:.3f}' for c in cols)
                  + f'  words >= 0.9 right {above:.3f} ({n_above} of {len(words)})', flush=True)
    finally:
        if handle:
            handle.close()
        shutil.rmtree(work, ignore_errors=True)

    print('\nword F1 (mean of pages; P / R in the tool column)')
    print(f'| set | pages | ardux-ocr P / R / F1 | ' + ' | '.join(cols[1:]) + (' |' if len(cols) > 1 else '|')
          + ' words ≥ 0.9 right |')
    print('| --- ' * (len(cols) + 3) + '|')
    for name, n, m, above, n_above, nw in rows:
        t = m['ardux-ocr']
        print(f'| {name} | {n} | {t[0]:.3f} / {t[1]:.3f} / **{t[2]:.3f}** | '
              + ' | '.join(f'{m[c][2]:.3f}' for c in cols[1:]) + (' |' if len(cols) > 1 else '|')
              + f' {above:.3f} ({n_above}) |')
    if all_words:
        print(f'\ncalibration over {len(all_words)} words of {len(rows)} sets')
        print('| score band | words (word score) | share right | words (lowest char) | share right |')
        print('| --- | --- | --- | --- | --- |')
        for (lo, hi, n0, s0), (_, _, n1, s1) in zip(calibration_table(all_words, 0), calibration_table(all_words, 1)):
            print(f'| {lo:.2f}–{hi:.2f} | {n0} | {s0:.3f} | {n1} | {s1:.3f} |')
        for key, name in ((0, 'word score'), (1, 'lowest character score')):
            s, n = share_right_above(all_words, 0.9, key)
            print(f'{name} >= 0.9: {n} words, {s:.3f} right')
        if a.plot:
            plot(all_words, a.plot)
            print(f'plot: {a.plot}')
