"""Checks of the detector's target rule, the page generator and the inputs of
the direction and orientation models.

    /usr/bin/python3 -m unittest discover -s training/tests
"""
import math
import os
import random
import unittest

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TRAINING = os.path.dirname(HERE)
ROOT = os.path.dirname(TRAINING)

from ardux_train import contract
from ardux_train.data import det_target as T
from ardux_train.data import fixed
from ardux_train.data import pages

LIB = os.path.join(os.environ.get('ARDUX_BUILD', os.path.join(ROOT, 'build')), 'libardux_ocrsystem.so')


# pages of each kind checked by the layout test
SEEDS = {'doc': 18, 'screen': 18, 'sparse': 18, 'zh doc': 4, 'zh screen': 4}


class ShrinkRule(unittest.TestCase):
    def test_growth_gives_the_box_back(self):
        # (w, h, r): long lines, short words, single characters, tall crops, both ratios
        for w, h, r in [(600, 12, 1.6), (40, 10, 1.6), (8, 10, 1.6), (10, 60, 1.6), (300, 30, 2.0),
                        (7, 7, 2.0), (1000, 6, 1.6), (3, 3, 1.6)]:
            s = T.shrink_distance(w, h, r)
            self.assertGreater(s, 0)
            self.assertLess(2 * s, min(w, h))
            self.assertAlmostEqual(T.growth(w - 2 * s, h - 2 * s, r), s, places=9, msg=(w, h, r))

    def test_known_limits(self):
        # a very long line keeps h * (1 - r / (r + 1)): 0.385 h for r = 1.6
        w, h = 1e7, 10.0
        s = T.shrink_distance(w, h, 1.6)
        self.assertAlmostEqual((h - 2 * s) / h, 1 - 1.6 / 2.6, places=4)
        # a square: (4r + 8) s^2 - 4 (r + 1) w s + r w^2 = 0 -> s = w (10.4 - 4) / 28.8 for r = 1.6
        self.assertAlmostEqual(T.shrink_distance(9, 9, 1.6), 9 * 6.4 / 28.8, places=9)

    def test_shrunk_quad_keeps_centre_and_direction(self):
        a = math.radians(3)
        u, v = np.array([math.cos(a), math.sin(a)]), np.array([-math.sin(a), math.cos(a)])
        c = np.array([100.0, 50.0])
        q = np.array([c - 60 * u - 8 * v, c + 60 * u - 8 * v, c + 60 * u + 8 * v, c - 60 * u + 8 * v])
        k = T.shrink_quad(q)
        s = T.shrink_distance(120, 16)
        np.testing.assert_allclose(k.mean(0), c, atol=1e-9)
        self.assertAlmostEqual(np.linalg.norm(k[1] - k[0]), 120 - 2 * s, places=6)
        self.assertAlmostEqual(np.linalg.norm(k[3] - k[0]), 16 - 2 * s, places=6)
        self.assertAlmostEqual(float(np.dot(k[1] - k[0], v)), 0.0, places=6)


@unittest.skipUnless(os.path.exists(LIB), 'the library is not built')
class ThroughTheLibrary(unittest.TestCase):
    """A perfect target map put through the library's own box search gives the line boxes back."""

    def test_boxes_come_back(self):
        h, w = 256, 320
        boxes = [(20, 20, 300, 34), (20, 50, 60, 59), (100, 50, 112, 61), (30, 80, 290, 120),
                 (200, 150, 210, 240), (40, 200, 150, 207)]
        quads = [np.float32([[x0, y0], [x1, y0], [x1, y1], [x0, y1]]) for x0, y0, x1, y1 in boxes]
        m = T.target_map((h, w), quads).astype(np.float32)
        found = [b for _, b in T.library_boxes(m, w, h)]          # ratio 1: map = page
        pairs, rec, prec = T.match(quads, found, thresh=0.5)
        self.assertEqual((rec, prec), (1.0, 1.0))
        for i, j, iou in pairs:
            x0, y0, x1, y1 = boxes[i]
            # off by at most about a pixel on each side
            self.assertGreater(iou, 1 - 4.5 * (1 / (x1 - x0) + 1 / (y1 - y0)), boxes[i])

    def test_a_whole_rendered_page(self):
        gen = fixed.page_generator('heldout')
        page, lines, kind = gen.page(random.Random(11))
        img, quads, _ = pages.to_detector(page, lines)
        m = T.target_map(img.shape[:2], quads).astype(np.float32)
        ph, pw = page.shape[:2]
        found = [b for _, b in T.library_boxes(m, pw + 100, ph + 100)]
        truth = [np.float32([[l['box'][0], l['box'][1]], [l['box'][2], l['box'][1]], [l['box'][2], l['box'][3]],
                             [l['box'][0], l['box'][3]]]) + 50 for l in lines]
        pairs, rec, prec = T.match(truth, found)
        self.assertGreater(len(truth), 5)
        self.assertGreaterEqual(rec, 0.98)
        self.assertGreaterEqual(prec, 0.98)
        # and at their size: a bias of a pixel in the band comes back some 20 %
        # too tall on the small lines of a page scaled down for the detector
        heights = [np.linalg.norm(found[j][3] - found[j][0]) / np.linalg.norm(truth[i][3] - truth[i][0])
                   for i, j, _ in pairs]
        self.assertLess(abs(float(np.median(heights)) - 1), 0.06)

    def test_directions_through_the_engine(self):
        # the engine's regions of a page turned 180 degrees land back on the
        # page's lines, and each region is counted once each way up
        from ardux_train.evals import cls as eval_cls
        gen = fixed.page_generator('heldout')
        page, lines, _ = gen.page(random.Random(11))
        models = os.path.join(ROOT, 'models')
        by = eval_cls.library_directions([('p', page, lines)], os.path.join(models, 'det', 'cls_model'),
                                         os.path.join(models, 'det', 'det_model'))
        self.assertEqual(by['pages'], [2, 2])
        self.assertGreaterEqual(by['all'][1], 2 * len(lines) * 0.8)
        self.assertGreaterEqual(by['text crops'][1], 0.9 * by['all'][1])
        self.assertEqual(by['all'][0], by['all'][1])

    def test_sharpened_output_keeps_every_box_and_raises_its_score(self):
        import torch
        from ardux_train.models.detector import REGION_LEVEL, det_probability
        # the level the library thresholds at stays where it is; order is kept
        z0 = math.log(REGION_LEVEL / (1 - REGION_LEVEL))
        p = det_probability(torch.tensor([z0 - 3, z0 - 0.5, z0, z0 + 0.5, z0 + 3], dtype=torch.float64))
        self.assertAlmostEqual(float(p[2]), REGION_LEVEL, places=12)
        self.assertTrue(bool((p[1:] > p[:-1]).all()))
        # a soft map, as a detector gives, against its sharpened form
        h, w = 200, 320
        boxes = [(20, 20, 300, 40), (20, 60, 140, 76), (30, 100, 290, 124), (40, 150, 150, 166)]
        quads = [np.float32([[x0, y0], [x1, y0], [x1, y1], [x0, y1]]) for x0, y0, x1, y1 in boxes]
        soft = cv2.GaussianBlur(T.target_map((h, w), quads).astype(np.float32), (0, 0), 2.5) * 0.97 + 0.01
        sharp = det_probability(torch.from_numpy(np.log(soft / (1 - soft)))).numpy()
        before = T.library_boxes(soft, w, h, box_score=0.0)
        after = T.library_boxes(sharp, w, h, box_score=0.0)
        self.assertEqual(len(before), len(boxes))
        self.assertEqual([q.tolist() for _, q in before], [q.tolist() for _, q in after])
        for (s0, _), (s1, _) in zip(before, after):
            self.assertLess(s0, 0.7)
            self.assertGreater(s1, s0 + 0.1)


def regions_apart(shape, quads):
    """The first two lines (i, j, 'overlap' or 'touch') whose target regions
    share a pixel or touch one another's (8-neighbours); None when every line
    is a region of its own."""
    count = np.zeros(shape, np.int32)
    label = np.zeros(shape, np.int32)
    for i, q in enumerate(quads, 1):
        x0, y0 = np.maximum(np.floor(q.min(0)).astype(int) - 2, 0)
        x1, y1 = np.minimum(np.ceil(q.max(0)).astype(int) + 3, (shape[1], shape[0]))
        if x1 <= x0 or y1 <= y0:
            continue
        m = T.target_map((y1 - y0, x1 - x0), [q - np.float32([x0, y0])]).astype(bool)
        win = (slice(y0, y1), slice(x0, x1))
        if (count[win][m] > 0).any():
            return int(label[win][m & (count[win] > 0)][0]), i, 'overlap'
        count[win] += m
        label[win][m] = i
    h, w = shape
    for dy, dx in ((0, 1), (1, 0), (1, 1), (1, -1)):
        a = label[:h - dy, max(0, -dx):w - max(0, dx)]         # each pixel and its neighbour (dy, dx)
        b = label[dy:, max(0, dx):w - max(0, -dx)]
        hit = (a > 0) & (b > 0) & (a != b)
        if hit.any():
            k = tuple(np.argwhere(hit)[0])
            return int(a[k]), int(b[k]), 'touch'
    return None


class PageLayout(unittest.TestCase):
    def test_regions_apart_finds_overlap_and_touch(self):
        def quad(x0, y0, x1, y1):
            return np.float32([[x0, y0], [x1, y0], [x1, y1], [x0, y1]])
        # a line 190 x 20 px (its band about 7 x 177 px, from (17, 17) on)
        # and a second one: below it, beside it, and at its corners
        for second, want in [((10, 30, 200, 50), None), ((10, 19, 200, 39), None), ((10, 18, 200, 38), 'touch'),
                             ((10, 15, 200, 35), 'overlap'), ((190, 10, 290, 30), None),
                             ((188, 10, 288, 30), 'touch'), ((184, 10, 284, 30), 'overlap'),
                             ((188, 18, 288, 38), 'touch'), ((188, 2, 288, 22), 'touch'),
                             ((190, 18, 290, 38), None), ((60, 12, 100, 28), 'overlap')]:
            got = regions_apart((120, 320), [quad(10, 10, 200, 30), quad(*second)])
            self.assertEqual(got and got[2], want, second)

    def test_lines_are_inside_the_page_and_apart(self):
        # every kind of page, Latin and Chinese: each line's band is a region of
        # its own (no overlap, no touch) and every box lies on the page
        latin, zh = fixed.page_generator('train'), fixed.page_generator('train', 'zh')
        kinds = [('doc', latin, lambda g, r: g.document(r)), ('screen', latin, lambda g, r: g.screen(r)),
                 ('sparse', latin, lambda g, r: g.document(r, sparse=True)),
                 ('zh doc', zh, lambda g, r: g.document(r)), ('zh screen', zh, lambda g, r: g.screen(r))]
        for kind, gen, make in kinds:
            for seed in range(SEEDS[kind]):
                c = make(gen, random.Random(seed))
                lines, w, h = c.lines, c.w, c.h
                self.assertTrue(lines, (seed, kind))
                dw, dh, rw, rh = contract.detector_size(w, h)       # as to_detector() puts them
                quads = [(pages.line_quad(l) + 50) * np.float32([rw, rh]) for l in lines]
                self.assertIsNone(regions_apart((dh, dw), quads), (seed, kind))
                for l in lines:
                    x0, y0, x1, y1 = l['box']
                    self.assertTrue(-0.5 * (y1 - y0) <= x0 < x1 <= w + 0.5 * (y1 - y0) and 0 <= y0 < y1 <= h + 2,
                                    (seed, kind, l))

    def test_the_canvas_leaves_out_a_line_that_would_touch(self):
        # the same line drawn again lower and lower: left out (no ink, no box)
        # until its band keeps its distance, whatever the font
        from PIL import ImageFont
        for face, text in ((fixed.fonts()[0], 'Mg'), (fixed.cjk_fonts()[0], '中文 Mg')):
            font = ImageFont.truetype(face['path'], 40, index=face['index'])
            drawn = []
            for step in range(0, 50, 2):
                c = pages.Canvas(400, 300, (255, 255, 255))
                self.assertIsNotNone(c.text(20, 100, text, font, 40, (0, 0, 0)))
                ink = (np.asarray(c.img) < 128).sum()
                box = c.text(20, 100 + step, text, font, 40, (0, 0, 0))
                self.assertEqual(box is None, (np.asarray(c.img) < 128).sum() == ink, (face['family'], step))
                self.assertEqual(len(c.lines), 1 if box is None else 2)
                drawn.append(box is not None)
                if box is not None:
                    img, quads, _ = pages.to_detector(np.asarray(c.img), c.lines)
                    self.assertIsNone(regions_apart(img.shape[:2], quads), (face['family'], step))
            # left out while close, drawn once far enough, and never again left out
            self.assertEqual(drawn, sorted(drawn), face['family'])
            self.assertFalse(drawn[0])
            self.assertTrue(drawn[-1])

    def test_library_size(self):
        # (page w, h) -> detector input (w, h), as OcrLite pads and scales
        for (w, h), want in [((1275, 1650), (864, 1120)), ((800, 600), (896, 672)),
                             ((1920, 1080), (1120, 640)), ((1024, 1024), (1120, 1120))]:
            self.assertEqual(pages.library_size(w, h)[:2], want)


class ClassifierInputs(unittest.TestCase):
    def test_direction_input(self):
        from ardux_train.trainers import classifier as train_cls
        crop = np.zeros((30, 500, 3), np.uint8)
        crop[:, :250] = 255
        x = train_cls.to_input(crop)
        self.assertEqual(x.shape, (3, 48, 192))
        self.assertAlmostEqual(float(x[0, 0, 0]), 1.0, places=5)
        self.assertAlmostEqual(float(x[0, 0, -1]), -1.0, places=5)
        X, Y = train_cls.batch_from([crop], random.Random(1))
        np.testing.assert_array_equal(X[1].numpy(), X[0].numpy()[:, ::-1, ::-1])
        self.assertEqual(Y.tolist(), [0, 1])

    def test_clutter_stays_at_the_edges(self):
        from ardux_train.trainers import classifier as train_cls
        # dark text in the middle rows of a light crop: rules, bars and frames
        # go to the edges in the text's colour, never across the text, and the
        # turned copy is still the exact turn of the upright one
        crop = np.full((48, 192, 3), 230, np.uint8)
        crop[14:34, 20:170] = (40, 20, 10)
        rng = random.Random(7)
        sides = set()
        for _ in range(200):
            out = train_cls.add_clutter(crop, rng)
            changed = np.argwhere((out != crop).any(2))
            self.assertGreater(len(changed), 0)
            for y, x in changed:
                self.assertTrue(y < 10 or y > 37 or x < 8 or x > 183, (y, x))
            # the text's colour, or a blend of it with the background
            t = (230.0 - out[tuple(changed.T)]) / (230.0 - np.array([40, 20, 10]))
            self.assertLess(float(np.ptp(t, axis=1).max()), 0.02)
            self.assertTrue(((t >= 0.29) & (t <= 1.0)).all())
            sides.add((bool((changed[:, 0] < 10).any()), bool((changed[:, 0] > 37).any())))
        self.assertEqual(sides >= {(True, False), (False, True), (True, True)}, True, sides)
        X, _ = train_cls.batch_from([crop] * 8, random.Random(2), clutter=1.0)
        for i in range(0, 16, 2):
            np.testing.assert_array_equal(X[i + 1].numpy(), X[i].numpy()[:, ::-1, ::-1])

    def test_crop_truth(self):
        from ardux_train.evals import cls as eval_cls
        for text, same in [('SOS', True), ('pod', True), ('8', True), ('l', True), ('NOON', True),
                           ('(x)', True), ('69', True), ('no', False), ('Sign in', False), ('1', False),
                           ('a', False), ('', False), ('   ', False),
                           ('中', True), ('一十一', True), ('口中口', True), ('田中', False), ('文', False), ('中文', False)]:
            self.assertEqual(eval_cls.reads_same_turned(text), same, text)
        lines = [{'box': (10, 10, 60, 20), 'text': 'left'}, {'box': (80, 10, 140, 20), 'text': 'right'},
                 {'box': (10, 40, 60, 50), 'text': 'below'}]
        for corners, want in [([[5, 8], [150, 8], [150, 22], [5, 22]], 'left right'),   # two columns run together
                              ([[5, 38], [65, 38], [65, 52], [5, 52]], 'below'),
                              ([[70, 30], [140, 30], [140, 60], [70, 60]], '')]:        # a figure
            self.assertEqual(eval_cls.text_in(np.float32(corners), lines), want)
        # a region's groups: its width in heights, a tall one stood on its side
        for corners, want in [([[5, 8], [150, 8], [150, 22], [5, 22]], ['width 6-20 heights', 'text crops']),
                              ([[70, 30], [80, 30], [80, 90], [70, 90]],
                               ['width 6-20 heights', 'on no text line (figure, rule, noise)']),
                              ([[5, 38], [65, 38], [65, 52], [5, 52]], ['width 2-6 heights', 'text crops'])]:
            self.assertEqual(eval_cls.box_groups(np.float32(corners), lines), want)
        self.assertEqual(eval_cls.box_groups(np.float32([[0, 0], [9, 0], [9, 9], [0, 9]]), None),
                         ['width < 2 heights'])

    def test_classifier_text_mix(self):
        from ardux_train.data import cls_crops

        class Lines:                       # stands in for the recogniser's text sampler
            keys = list('abcdefghijklmnopqrstuvwxyz0123456789')
            keyset = set(keys)

            def word(self, rng):
                return 'lorem'

            def sample(self, rng, kind=None):
                kind = kind or 'heading'
                return kind, ' '.join(['word%d' % rng.randint(0, 9)] * rng.randint(1, 6))

        text = cls_crops.ClassifierText(Lines())
        rng = random.Random(3)
        got = {'short': 0, 'long': 0, 'other': 0}
        for _ in range(600):
            kind, t = text.sample(rng)
            if kind == 'short':
                got['short'] += 1
                self.assertTrue(1 <= len(t) <= 4 and t.strip(), t)
            elif len(t) > 40:
                got['long'] += 1
                self.assertIn(kind, cls_crops.LONG_KINDS)
                self.assertLessEqual(len(t), 180)
                self.assertFalse(t.endswith(' ') or t.startswith(' '), t)
                self.assertTrue(all(w.startswith('word') and len(w) == 5 for w in t.split()), t)
            else:
                got['other'] += 1
        for k, share in (('short', 0.3), ('long', 0.2), ('other', 0.5)):
            self.assertAlmostEqual(got[k] / 600, share, delta=0.07, msg=got)
        # a kind asked for is passed through untouched
        self.assertEqual(text.sample(rng, 'code')[0], 'code')

    def test_classifier_text_mix_chinese(self):
        from ardux_train.data import textgen_zh
        from ardux_train.data import cls_crops

        class Lines:                       # stands in for textgen_zh's sampler
            hanzi = list('中文字体测试读取打开')
            cjk_punct = ['，', '。']
            keys = hanzi + cjk_punct + list('0123456789') + [u for u in textgen_zh.UNITS if len(u) == 1]
            keyset = set(keys)

            def _word(self, rng):
                return '测试字体'

            def sample(self, rng, kind=None):
                kind = kind or 'ui'
                return kind, ''.join(rng.choice(self.hanzi) for _ in range(rng.randint(2, 20)))

        text = cls_crops.ClassifierTextZh(Lines())
        rng = random.Random(3)
        got = {'short': 0, 'long': 0}
        for _ in range(600):
            kind, t = text.sample(rng)
            self.assertTrue(t and t == t.strip(), t)
            if kind == 'short':
                got['short'] += 1
                self.assertLessEqual(len(t), 4, t)
                self.assertTrue(set(t) <= Lines.keyset, t)
            elif len(t) > 20:
                got['long'] += 1
                self.assertIn(kind, cls_crops.LONG_KINDS_ZH)
                self.assertTrue(30 <= len(t) <= 90 and ' ' not in t, t)    # Chinese runs on without spaces
        for k, share in (('short', 0.3), ('long', 0.2)):
            self.assertAlmostEqual(got[k] / 600, share, delta=0.07, msg=got)

    def test_orientation_input_and_turns(self):
        from ardux_train import contract
        from ardux_train.models import orientation
        rng = np.random.default_rng(0)
        page = rng.integers(0, 255, (1650, 1275, 3), dtype=np.uint8)
        page[:400] = 255
        X = orientation.four_turns(page)
        self.assertEqual(X.shape, (4, 3, 224, 224))
        self.assertLessEqual(float(X.max()), 1.0)
        # the library's centre crop of a turned page is the turned crop
        np.testing.assert_allclose(X[2], X[0][:, ::-1, ::-1], atol=1 / 255)
        np.testing.assert_allclose(X[1], np.rot90(X[0], -1, (1, 2)), atol=1 / 255)
        for side, want in [(331, 320), (256, 256), (20, 32), (64, 64)]:
            self.assertEqual(contract.lower32(side), want)



class ReadingHeadTraining(unittest.TestCase):
    """The direction classifier's training-only reading head."""

    def setUp(self):
        import torch
        from ardux_train.trainers import classifier as train_cls
        from ardux_train.models.classifier import Classifier
        torch.manual_seed(0)
        self.torch, self.train_cls = torch, train_cls
        self.keys = list('abcdefghijklmnopqrstuvwxyz')
        self.net = Classifier(2, w=(8, 8, 16, 16), rows=3)

    def head(self):
        return self.train_cls.ReadingHead(self.net, self.keys, 0.3)

    def test_what_is_read(self):
        h = self.head()
        got = h.targets(['ab', 'a  b', '', None, 'x' * 14, 'x' * 15, '??', 'a?', '中文', 'ab 中文'])
        self.assertEqual(got[0], [1, 2])
        self.assertEqual(got[1], [1, h.codec.space, 2])          # runs of spaces read as one
        self.assertEqual(got[2:4], [None, None])
        self.assertEqual(len(got[4]), 14)
        self.assertIsNone(got[5])                                # too long for 24 steps
        self.assertIsNone(got[6])                                # nothing the keys know
        # a character the head cannot name (a hanzi inside a Latin line too) is not
        # dropped from the target, which would call it blank: the crop is not read
        self.assertEqual(got[7:], [None, None, None])

    def test_loss_reaches_both_and_leaves_export_alone(self):
        torch = self.torch
        h = self.head()
        x = torch.randn(4, 3, 48, 192)
        y = torch.tensor([0, 1, 0, 1])
        with torch.no_grad():
            plain = self.train_cls.F.cross_entropy(self.net(x), y, label_smoothing=0.05)
        logits, loss = h.loss(self.net, (x, y, ['abc', 'x' * 40]))
        self.assertEqual(tuple(logits.shape), (4, 2))
        self.assertTrue(torch.isfinite(loss) and float(loss) > float(plain))
        loss.backward()
        self.assertGreater(float(h.out.weight.grad.abs().sum()), 0)
        self.assertGreater(float(self.net.body[0][0].weight.grad.abs().sum()), 0)
        # with nothing to read the loss is the classifier's alone
        _, only = h.loss(self.net, (x, y, ['', 'x' * 40]))
        self.assertAlmostEqual(float(only), float(self.train_cls.F.cross_entropy(
            self.net(x), y, label_smoothing=0.05)), places=5)
        self.assertFalse(any(k.startswith(('conv', 'out')) for k in self.net.state_dict()))

    def test_init_fine_tunes_from_another_runs_weights(self):
        import argparse
        import tempfile
        torch = self.torch
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, 'src')
            a = argparse.Namespace(ckpt_dir=src, log=os.path.join(d, 'log'), seed=1, lr=1e-3, fresh=False)
            h = self.head()
            tr = self.train_cls.Trainer('cls', a, self.net, os.path.join(d, 'm'), 'classifier', h)
            with torch.no_grad():
                self.net.fc.bias.fill_(0.5)
                h.out.bias.fill_(0.25)
            tr.step = 14000
            tr.save()
            from ardux_train.models.classifier import Classifier
            net2 = Classifier(2, w=(8, 8, 16, 16), rows=3)
            h2 = self.train_cls.ReadingHead(net2, self.keys, 0.3)
            b = argparse.Namespace(ckpt_dir=os.path.join(d, 'ft'), log=os.path.join(d, 'log2'), seed=1, lr=1e-3,
                                   fresh=False, init=os.path.join(src, 'cls_latest.pt'))
            ft = self.train_cls.Trainer('cls', b, net2, os.path.join(d, 'm2'), 'classifier', h2)
            self.assertEqual(ft.step, 0)                         # its own schedule from the start
            self.assertEqual(ft.best, -1.0)
            self.assertTrue(bool((net2.fc.bias == 0.5).all()) and bool((h2.out.bias == 0.25).all()))
            self.assertEqual(len(ft.opt.param_groups), 2)
            self.assertEqual(ft.opt.state_dict()['state'], {})   # a fresh optimiser
            # once the fine-tune has a checkpoint of its own, it resumes from that
            ft.step = 7
            ft.save()
            again = self.train_cls.Trainer('cls', b, net2, os.path.join(d, 'm2'), 'classifier',
                                           self.train_cls.ReadingHead(net2, self.keys, 0.3))
            self.assertEqual(again.step, 7)

    def test_resume_adds_the_head_to_a_plain_checkpoint(self):
        import argparse
        import tempfile
        torch = self.torch
        with tempfile.TemporaryDirectory() as d:
            a = argparse.Namespace(ckpt_dir=d, log=os.path.join(d, 'log'), seed=1, lr=1e-3, fresh=False)
            plain = self.train_cls.Trainer('cls', a, self.net, os.path.join(d, 'm'), 'classifier')
            plain.step = 5
            plain.save()
            h = self.head()
            tr = self.train_cls.Trainer('cls', a, self.net, os.path.join(d, 'm'), 'classifier', h)
            self.assertEqual(tr.step, 5)
            self.assertEqual(len(tr.opt.param_groups), 2)
            x, y = torch.randn(4, 3, 48, 192), torch.tensor([0, 1, 0, 1])
            _, loss = h.loss(self.net, (x, y, ['ab', 'cd']))
            loss.backward()
            tr.opt.step()                   # Adam state for both groups
            with torch.no_grad():
                h.out.bias.fill_(0.25)
            tr.save()
            h2 = self.head()
            tr2 = self.train_cls.Trainer('cls', a, self.net, os.path.join(d, 'm'), 'classifier', h2)
            self.assertEqual(len(tr2.opt.param_groups), 2)
            self.assertTrue(bool((h2.out.bias == 0.25).all()))
            # and a run without the head resumes that checkpoint with the network's state alone
            tr3 = self.train_cls.Trainer('cls', a, self.net, os.path.join(d, 'm'), 'classifier')
            self.assertEqual(len(tr3.opt.param_groups), 1)
            self.assertEqual(tr3.step, 5)
            self.train_cls.F.cross_entropy(self.net(x), y).backward()
            tr3.opt.step()


if __name__ == '__main__':
    unittest.main()
