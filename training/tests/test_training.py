"""Checks of the recogniser's data path and contract.

    /usr/bin/python3 -m unittest discover -s training/tests
"""
import os
import random
import unittest

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
TRAINING = os.path.dirname(HERE)

from ardux_train.data import corpus
from ardux_train.keys import DEFAULT_OUT, ZH_OUT, gb2312_hanzi, latin_keys, read_keys, zh_keys
from ardux_train.models.recogniser import Codec, Exported, Recogniser, to_input
from ardux_train.data.render import cut_crop, model_width


class KeysTest(unittest.TestCase):
    def test_committed_keys_match_generator_and_contract(self):
        keys = read_keys(DEFAULT_OUT)
        self.assertEqual(keys, latin_keys(), 'models/keys.txt is stale: run training/make_keys.py')
        self.assertEqual(len(keys), len(set(keys)))
        self.assertTrue(all(len(k) == 1 and not k.isspace() for k in keys))
        with open(DEFAULT_OUT, 'rb') as f:
            raw = f.read()
        self.assertNotIn(b'\r', raw)
        for c in [chr(c) for c in range(0x21, 0x7F)] + list('ÀÿéßÑ‘’“”–—•…€£°©®™'):
            self.assertIn(c, keys)


    def test_chinese_keys_extend_the_latin_list(self):
        keys = read_keys(ZH_OUT)
        self.assertEqual(keys, zh_keys(), 'models/zh/keys.txt is stale: run training/make_keys.py --lang zh')
        self.assertEqual(len(keys), len(set(keys)))
        self.assertEqual(keys[:len(latin_keys())], latin_keys())
        hanzi = gb2312_hanzi()
        self.assertEqual(len(hanzi), 6763)
        self.assertTrue(set(hanzi) <= set(keys))
        for c in '、。，：；？！“”‘’（）《》【】…—·「」０Ａｚ￥':
            self.assertIn(c, keys)


class ChineseTextTest(unittest.TestCase):
    def test_lines_stay_within_the_list_and_reach_rare_hanzi(self):
        from ardux_train.data import textgen_zh
        keys = zh_keys()
        zh = {'train': {'prose': ['这是一个测试段落, 包含 English words 和数字 42.'],
                        'ui': ['打开文件(O)...', '保存'], 'words': ['测试', '段落', '文件'],
                        'word_freq': [10, 5, 1]}}
        latin = {'train': {'en': ['Plain English prose for the Latin lines.'], 'code': ['x = f(y);'],
                           'words_en': ['alpha', 'beta']}}
        s = textgen_zh.TextSamplerZh(zh, latin, keys, 'train')
        rng = random.Random(5)
        seen, kinds = set(), set()
        for _ in range(600):
            kind, t = s.sample(rng)
            kinds.add(kind)
            self.assertTrue(t and t == ' '.join(t.split()), (kind, t))
            self.assertTrue(all(c in s.keyset or c == ' ' for c in t), (kind, t))
            seen.update(t)
        self.assertEqual(kinds, {k for k, _ in s.KINDS})
        # random hanzi: far more distinct characters than the tiny corpus holds
        self.assertGreater(len(seen & set(gb2312_hanzi())), 500)
        self.assertIn('，', seen)                # full-width punctuation next to hanzi
        self.assertTrue(textgen_zh.is_cjk('版本 3.2'))
        self.assertFalse(textgen_zh.is_cjk('version 3.2'))


class CodecTest(unittest.TestCase):
    def setUp(self):
        self.c = Codec(['a', 'b', 'l'])

    def test_classes(self):
        self.assertEqual(self.c.n, 5)              # blank, a, b, l, space
        self.assertEqual(self.c.encode('ab l'), [1, 2, 4, 3])
        self.assertEqual(self.c.encode('a?b'), [1, 2])   # unknown characters dropped

    def test_greedy_decoding(self):
        cases = [
            ([0, 1, 1, 0, 2, 2, 2, 0], 'ab'),       # repeats merged, blanks dropped
            ([3, 0, 3], 'll'),                       # a blank separates a doubled letter
            ([3, 3, 4, 4, 1], 'l a'),                # last class is the space
            ([0, 0, 0], ''),
        ]
        for ids, text in cases:
            self.assertEqual(self.c.decode(ids), text)


class LossTest(unittest.TestCase):
    def test_ctc_on_the_used_classes_equals_the_full_ctc(self):
        from ardux_train.trainers.rec import ctc_loss
        torch.manual_seed(1)
        ctc = torch.nn.CTCLoss(blank=0, zero_infinity=True)
        # many classes; few classes, repeated; a line too long for its steps (zeroed)
        for n, lengths in ((7185, [5, 1, 9]), (12, [3, 3, 2]), (30, [4, 19, 2])):
            logits = torch.randn(3, 20, n, requires_grad=True)
            tl = torch.tensor(lengths)
            tg = torch.randint(1, n, (int(tl.sum()),))
            if lengths[1] == 19:
                tg[4:8] = 7                      # repeats need blanks between: 19 labels no longer fit 20 steps
            full = ctc(logits.log_softmax(2).permute(1, 0, 2), tg, torch.full((3,), 20), tl)
            g_full, = torch.autograd.grad(full, logits)
            mine = ctc_loss(logits, tg, tl)
            g_mine, = torch.autograd.grad(mine, logits)
            self.assertAlmostEqual(float(full), float(mine), places=4)
            self.assertTrue(torch.allclose(g_full, g_mine, atol=1e-5))


class CropTest(unittest.TestCase):
    def test_axis_aligned_cut_is_the_page_region(self):
        page = np.random.default_rng(0).integers(0, 255, (100, 200, 3), dtype=np.uint8)
        crop = cut_crop(page, [[20, 10], [120, 10], [120, 40], [20, 40]])
        self.assertEqual(crop.shape, (30, 100, 3))
        np.testing.assert_allclose(crop[1:-1, 1:-1].astype(int), page[11:39, 21:119].astype(int), atol=1)

    def test_tall_crop_is_turned_counter_clockwise(self):
        page = np.full((100, 100, 3), 255, np.uint8)
        page[10:14, 40:44] = 0                        # mark near the crop's top-left
        crop = cut_crop(page, [[40, 10], [60, 10], [60, 40], [40, 40]])   # 20 wide, 30 high
        self.assertEqual(crop.shape[:2], (20, 30))
        ys, xs = np.where(crop[:, :, 0] < 128)
        self.assertGreater(ys.mean(), 14)             # now bottom-left
        self.assertLess(xs.mean(), 6)

    def test_width_at_height_48_truncates(self):
        self.assertEqual(model_width(100, 33), 145)   # 145.45
        self.assertEqual(model_width(1, 200), 1)      # never zero


class ModelContractTest(unittest.TestCase):
    def test_steps_and_probabilities(self):
        torch.manual_seed(0)
        net = Exported(Recogniser(12)).eval()
        for w in (1, 3, 4, 5, 320, 321):
            with torch.no_grad():
                y = net(torch.zeros(1, 3, 48, w))
            self.assertEqual(tuple(y.shape), (1, (w + 3) // 4, 12))
            self.assertTrue(torch.allclose(y.sum(2), torch.ones(1, y.shape[1]), atol=1e-5))

    def test_steps_stay_aligned_with_columns(self):
        # a change in the right half of the line must not move the left-most steps
        torch.manual_seed(0)
        net = Recogniser(12).eval()
        x = torch.ones(1, 3, 48, 400)
        x2 = x.clone()
        x2[:, :, :, 300:] = -1
        with torch.no_grad():
            a, b = net.cnn(x), net.cnn(x2)
        diff = (a - b).abs().amax(dim=(0, 1, 2))
        self.assertEqual(float(diff[:70].max()), 0.0)
        self.assertGreater(float(diff[76:].max()), 0.0)

    def test_input_scaling(self):
        img = np.array([[[0, 127, 255]]], np.uint8)           # B, G, R of one pixel
        x = to_input(img)
        self.assertEqual(x.shape, (3, 1, 1))
        np.testing.assert_allclose(x[:, 0, 0], [-1.0, -0.003921628, 1.0], atol=1e-6)


class TemperatureTest(unittest.TestCase):
    def test_softens_scores_keeps_classes_and_comes_off_again(self):
        import tempfile
        import onnx
        from ardux_train import exporter
        torch.manual_seed(0)
        net = Recogniser(12).eval()
        x = np.random.default_rng(0).uniform(-1, 1, (1, 3, 48, 40)).astype(np.float32)
        with tempfile.TemporaryDirectory() as d:
            keys, model = os.path.join(d, 'keys.txt'), os.path.join(d, 'rec_model')
            with open(keys, 'w', encoding='utf-8') as f:
                f.write(''.join(f'{c}\n' for c in 'abcdefghij'))
            exporter.export(net, model, keys)
            with open(model, 'rb') as f:
                shipped = f.read()
            before, _ = exporter.ort_run(model, x)
            for t in (2.0, 1.7):                          # a second temperature replaces the first
                exporter.set_temperature(model, t)
            after, _ = exporter.ort_run(model, x)
            meta = {p.key: p.value for p in onnx.load(model).metadata_props}
            self.assertEqual(meta[exporter.TEMPERATURE_KEY], '1.7')
            self.assertIn('ardux_contract', meta)
            z = np.log(before) / 1.7
            want = np.exp(z - z.max(-1, keepdims=True))
            want /= want.sum(-1, keepdims=True)
            np.testing.assert_allclose(after, want, atol=1e-5)
            np.testing.assert_array_equal(after.argmax(-1), before.argmax(-1))
            self.assertLess(after.max(), before.max())
            exporter.set_temperature(model, 1.0)
            with open(model, 'rb') as f:
                self.assertEqual(f.read(), shipped)


class DefaultExportTest(unittest.TestCase):
    def test_only_the_packs_own_runs_write_the_shipped_models(self):
        from ardux_train.paths import ROOT, TRAINING
        from ardux_train.trainers.rec import default_export
        cases = [(None, False, os.path.join(ROOT, 'models', 'rec', 'rec_model')),
                 ('rec', False, os.path.join(ROOT, 'models', 'rec', 'rec_model')),
                 (None, True, os.path.join(ROOT, 'models', 'zh', 'rec', 'rec_model')),
                 ('rec_zh', True, os.path.join(ROOT, 'models', 'zh', 'rec', 'rec_model')),
                 ('rec_zh_fp32', True, os.path.join(TRAINING, 'runs', 'rec_zh_fp32', 'rec_model')),
                 ('rec_zh', False, os.path.join(TRAINING, 'runs', 'rec_zh', 'rec_model')),
                 ('rec_cond', False, os.path.join(TRAINING, 'runs', 'rec_cond', 'rec_model'))]
        for name, zh, want in cases:
            with self.subTest(name=name, zh=zh):
                self.assertEqual(default_export(name, zh), want)


class ExportBatchTest(unittest.TestCase):
    def test_exports_name_the_batch_and_older_files_are_freed_in_place(self):
        import tempfile
        import onnx
        from ardux_train import contract, exporter
        torch.manual_seed(0)
        net = Recogniser(12).eval()
        rng = np.random.default_rng(0)
        lines = rng.uniform(-1, 1, (2, 3, 48, 40)).astype(np.float32)
        with tempfile.TemporaryDirectory() as d:
            keys, model = os.path.join(d, 'keys.txt'), os.path.join(d, 'rec_model')
            with open(keys, 'w', encoding='utf-8') as f:
                f.write(''.join(f'{c}\n' for c in 'abcdefghij'))
            exporter.export(net, model, keys)
            g = onnx.load(model).graph
            for v in (g.input[0], g.output[0]):
                self.assertEqual(v.type.tensor_type.shape.dim[0].dim_param, exporter.BATCH, v.name)
            both, _ = exporter.ort_run(model, lines)
            for i in range(2):
                one, _ = exporter.ort_run(model, lines[i:i + 1])
                np.testing.assert_allclose(both[i:i + 1], one, atol=1e-5)

            # A file exported with a batch of one, as before, is freed without
            # any other change, once.
            old = onnx.load(model)
            for v in (old.graph.input[0], old.graph.output[0]):
                v.type.tensor_type.shape.dim[0].dim_value = 1
            onnx.save(old, model)
            c = contract.read(old)
            self.assertEqual(exporter.free_batch_file(model, c), 2)
            self.assertEqual(exporter.free_batch_file(model, c), 0)
            freed = onnx.load(model)
            self.assertEqual(list(freed.graph.node), list(old.graph.node))
            self.assertEqual(freed.graph.input[0].type.tensor_type.shape.dim[0].dim_param, exporter.BATCH)


class CorpusTest(unittest.TestCase):
    def test_groff_markup_is_stripped(self):
        src = '.TH LS 1\n.SH NAME\nls \\- list \\fBdirectory\\fR contents\n.\\" a comment\n' \
              '.TP\n.BR \\-a , " \\-\\-all"\ndo not ignore entries starting with \\(lq.\\(rq\n'
        text = corpus.strip_groff(src)
        self.assertIn('ls - list directory contents', text)
        self.assertIn('-a, --all', text)
        self.assertIn('starting with “.”', text)
        self.assertNotIn('comment', text)
        self.assertNotIn('\\f', text)

    def test_split_is_stable_and_disjoint(self):
        paras = [f'paragraph number {i}' for i in range(2000)]
        a = [corpus.split_of(p, 2) for p in paras]
        self.assertEqual(a, [corpus.split_of(p, 2) for p in paras])
        self.assertTrue(10 < a.count('heldout') < 90)

    def test_reserved_documents_are_excluded(self):
        for p in ('/usr/share/doc/r-doc-pdf/x.txt', '/usr/share/doc/libtasn1-doc/README',
                  '/usr/share/doc/debian-handbook/a', '/usr/share/doc/gnuplot-doc/README'):
            self.assertTrue(corpus.EXCLUDE.search(p), p)
        self.assertFalse(corpus.EXCLUDE.search('/usr/share/doc/coreutils/README'))


class RendererTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from ardux_train.data import fixed
        from ardux_train.data.render import LineRenderer
        fs = fixed.fonts(('DejaVu Sans', 'DejaVu Serif'))
        pools = {'train': {'en': ['The quick brown fox jumps over the lazy dog near the bank.'],
                           'fr': ['Le cœur déçu mais l’âme plutôt naïve.'],
                           'code': ['x = f(a[1], "b") -> 3;'],
                           'words_en': ['alpha', 'beta'], 'words_fr': ['été', 'garçon']}}
        cls.keys = latin_keys()
        cls.r = LineRenderer(fs, pools, cls.keys, 'train', max_width=768)

    def test_lines_have_model_height_and_clean_labels(self):
        rng = random.Random(1)
        keyset = set(self.keys) | {' '}
        for _ in range(60):
            img, text, info = self.r.sample(rng)
            self.assertEqual(img.dtype, np.uint8)
            self.assertEqual(img.shape[0], 48)
            self.assertEqual(img.shape[2], 3)
            self.assertLessEqual(img.shape[1], 768)
            self.assertTrue(text and set(text) <= keyset, text)
            self.assertEqual(text, ' '.join(text.split()))

    def test_same_seed_same_line(self):
        a = self.r.sample(random.Random(5))
        b = self.r.sample(random.Random(5))
        self.assertEqual(a[1], b[1])
        np.testing.assert_array_equal(a[0], b[0])


class FixedInputsTest(unittest.TestCase):
    """The checks' own texts (tests/fixtures/) and named font files."""

    def test_pages_and_lines_come_from_them_alone(self):
        # fontconfig, the data caches and the machine's documents are never asked
        import glob
        import subprocess
        from unittest import mock
        from ardux_train.data import corpus_zh, fixed, fonts

        def refuse(*args, **kw):
            raise AssertionError(f'the machine was asked: {args}')
        with mock.patch.dict(fixed._CACHE, clear=True), mock.patch.object(subprocess, 'run', refuse), \
                mock.patch.object(glob, 'glob', refuse), mock.patch.object(fonts, 'load', refuse), \
                mock.patch.object(fonts, 'discover', refuse), mock.patch.object(corpus, 'load', refuse), \
                mock.patch.object(corpus_zh, 'load', refuse):
            for lang in ('en', 'zh'):
                _, lines, _ = fixed.page_generator('heldout', lang).page(random.Random(3))
                self.assertTrue(lines, lang)
                img, text, _ = fixed.line_renderer('train', lang).sample(random.Random(1))
                self.assertTrue(text and img.shape[0] == 48, lang)

    def test_pools_split_apart_and_a_missing_face_names_its_package(self):
        from unittest import mock
        from ardux_train.data import fixed
        for pools, names in ((fixed.pools(), [*fixed.LANGS, 'code'] + [f'words_{l}' for l in fixed.LANGS]),
                             (fixed.pools_zh(), ['prose', 'ui', 'words', 'word_freq'])):
            for name in names:
                train, held = pools['train'][name], pools['heldout'][name]
                self.assertTrue(train and held, name)
                if name != 'word_freq':
                    self.assertFalse(set(train) & set(held), name)
        freq = fixed.pools_zh()['train']['word_freq']
        self.assertEqual(freq, sorted(freq, reverse=True))
        gone = (('DejaVu Sans', 'Book', '/nonexistent/DejaVuSans.ttf', 0, 'fonts-dejavu-core'),)
        with mock.patch.dict(fixed._CACHE, clear=True), mock.patch.object(fixed, 'LATIN_FACES', gone):
            with self.assertRaisesRegex(FileNotFoundError, r'/nonexistent/DejaVuSans.ttf .*fonts-dejavu-core'):
                fixed.fonts()


class LineFinderTest(unittest.TestCase):
    def test_finds_the_lines_of_a_two_column_page(self):
        from ardux_train.evals import pages as eval_pages
        from ardux_train.data import synth_page
        texts = ['Section heading words'] + [
            'lorem ipsum dolor sit amet, consectetur (adipiscing) elit: sed do eiusmod tempor 1.5 mm'] * 200
        from ardux_train.data import fixed
        for font in (fixed.font_path('DejaVu Serif', 'Book'), fixed.font_path('Liberation Sans', 'Regular')):
            page, lines = synth_page.page(texts, font, size=20)
            found = eval_pages.find_lines(page)

            def iou(a, b):
                ix = max(0, min(a[2], b[2]) - max(a[0], b[0]))
                iy = max(0, min(a[3], b[3]) - max(a[1], b[1]))
                i = ix * iy
                return i / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - i)
            hits = sum(1 for b, _ in lines if max(iou(b, f) for f in found) > 0.6)
            self.assertGreaterEqual(hits, 0.95 * len(lines), font)
            self.assertLessEqual(len(found), 1.05 * len(lines), font)


if __name__ == '__main__':
    unittest.main()
