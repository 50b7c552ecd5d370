"""Checks of the real page conditions (data/conditions.py, page_conditions.py,
damage.py): the warps move the line boxes with the ink, the 1-bit scan is
1-bit and keeps the text, the recolouring keeps ink and paper apart, display
pages span the sizes the detector must find, and the mixer draws what it is
told, the same way for the same seed.

    /usr/bin/python3 -m unittest tests.test_conditions      (from training/)
"""
import random
import unittest

import cv2
import numpy as np

from ardux_train import contract
from ardux_train.data import conditions as C
from ardux_train.data import damage
from ardux_train.data import page_conditions as PC
from ardux_train.data import pages


def bars_page(ink=(20, 20, 20)):
    """A white page with bars of colour `ink` (BGR) where the 'lines' are: the boxes are exact."""
    img = np.full((600, 800, 3), 255, np.uint8)
    lines = []
    for k, (x0, y0, x1, y1) in enumerate([(60, 60, 700, 90), (60, 130, 400, 150), (300, 300, 760, 380),
                                          (100, 480, 180, 540)]):
        img[y0:y1, x0:x1] = ink
        lines.append({'box': (x0, y0, x1, y1), 'text': f'line {k}'})
    return img, lines


def red(img):
    """The red ink of bars_page(RED): a warp's dark surround is not ink."""
    i = img.astype(int)
    return i[:, :, 2] - np.maximum(i[:, :, 0], i[:, :, 1]) > 50


def dark(img):
    return cv2.cvtColor(img, cv2.COLOR_BGR2GRAY) < 128


RED = (30, 30, 220)


def ink_inside(img, lines, is_ink=dark):
    """Share of the ink pixels inside the lines' quads, and the least inked quad's share of ink."""
    ink = is_ink(img)
    mask = np.zeros(ink.shape, np.uint8)
    means = []
    for l in lines:
        m = np.zeros(ink.shape, np.uint8)
        cv2.fillPoly(m, [np.round(pages.line_quad(l)).astype(np.int32)], 1)
        mask |= m
        means.append(ink[m > 0].mean())
    return ink[mask > 0].sum() / max(1, ink.sum()), min(means)


class Warps(unittest.TestCase):
    def test_boxes_follow_the_ink(self):
        warps = [('turned 15', lambda r, i, l: PC.rotate(r, i, l, angle=15.0)),
                 ('turned -9', lambda r, i, l: PC.rotate(r, i, l, angle=-9.0)),
                 ('perspective', lambda r, i, l: PC.perspective(r, i, l, 0.1)),
                 ('curl', lambda r, i, l: PC.curl(r, i, l, 0.01)),
                 ('photograph', PC.photograph)]
        for name, warp in warps:
            for seed in range(3):
                img, lines = bars_page(RED)
                out, moved = warp(random.Random(seed), img, lines)
                self.assertEqual(len(moved), len(lines), name)
                inside, fill = ink_inside(out, moved, red)
                # nearly all ink in some box, and every box nearly full of ink
                self.assertGreater(inside, 0.97, (name, seed))
                self.assertGreater(fill, 0.8, (name, seed))
                for l in moved:             # the box is the quad's bounding rectangle
                    q = l['quad']
                    self.assertEqual(tuple(np.float32(l['box'])), (q[:, 0].min(), q[:, 1].min(),
                                                                  q[:, 0].max(), q[:, 1].max()))

    def test_turned_lines_reach_the_detector_target(self):
        img, lines = bars_page()
        out, moved = PC.rotate(random.Random(0), img, lines, angle=12.0)
        small, quads, _ = pages.to_detector(out, moved)
        from ardux_train.data import det_target as T
        tgt = T.target_map(small.shape[:2], quads)
        ink = cv2.cvtColor(small, cv2.COLOR_BGR2GRAY) < 100
        self.assertGreater(tgt.sum(), 0)
        self.assertGreater(ink[tgt > 0].mean(), 0.95)        # the target lies on the turned bars


class Photometric(unittest.TestCase):
    def test_bilevel_is_one_bit_and_keeps_the_text(self):
        img, lines = bars_page()
        for seed in range(6):
            for page in (img, 255 - img):                     # dark text on paper, light text on dark
                out = damage.bilevel(random.Random(seed), page)
                self.assertEqual(set(np.unique(out)) - {0, 255}, set())
                inside, fill = ink_inside(out, lines)
                self.assertGreater(inside, 0.9, seed)         # specks may fall outside
                self.assertGreater(fill, 0.7, seed)           # dropouts thin the bars, never erase them

    def test_recolour_keeps_ink_and_paper_apart(self):
        img, lines = bars_page()
        for seed in range(8):
            out = damage.recolour(random.Random(seed), img)
            g = cv2.cvtColor(out, cv2.COLOR_BGR2GRAY).astype(np.float32)
            ink = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY) < 128
            self.assertGreater(abs(g[ink].mean() - g[~ink].mean()), 15, seed)

    def test_subpixel_fringes_only_at_edges(self):
        img, _ = bars_page()
        out = damage.subpixel(random.Random(1), img)
        diff = np.abs(out.astype(int) - img.astype(int)).max(2)
        self.assertGreater(diff.max(), 50)
        self.assertEqual(diff[200:280, 0:250].max(), 0)      # flat areas unchanged


class Mixer(unittest.TestCase):
    def test_bad_mixes_are_refused(self):
        for mix in ({'blur': 0.1}, {'photo': 0.7, 'tilt': 0.5}, {'photo': -0.1}):
            with self.assertRaises(ValueError, msg=mix):
                C.Conditions(mix)
        self.assertEqual(C.parse_mix('{"photo": 0.2}'), {'photo': 0.2})
        self.assertFalse(C.Conditions({}))

    def test_shares_are_drawn_as_given(self):
        mix = {'bilevel': 0.2, 'screen': 0.1}
        rng = random.Random(4)
        picks = [C.Conditions(mix).pick(rng) for _ in range(20000)]
        for name, share in list(mix.items()) + [(None, 0.7)]:
            self.assertAlmostEqual(picks.count(name) / len(picks), share, delta=0.015)


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from ardux_train.data import fixed
        cls.gen = fixed.page_generator('heldout')

    def test_display_text_spans_the_detector_sizes(self):
        heights = []
        for seed in range(24):
            img, lines, kind = PC.display_page(random.Random(seed), self.gen)
            self.assertTrue(lines, seed)
            H, W = img.shape[:2]
            f = contract.detector_ratio(W, H)
            first = lines[0]['box']
            h = first[3] - first[1]
            self.assertLessEqual(h, 1.3 * 400 * 1.1, seed)     # em within 6-400 px, box ~1.1 em
            heights.append(h * f)
        self.assertLess(min(heights), 12)
        self.assertGreater(max(heights), 120)

    def test_same_seed_same_page(self):
        for name in C.NAMES:
            a = PC.conditioned_page(random.Random(7), self.gen, name, compose=0.5)
            b = PC.conditioned_page(random.Random(7), self.gen, name, compose=0.5)
            self.assertTrue(np.array_equal(a[0], b[0]), name)
            self.assertEqual([l['text'] for l in a[1]], [l['text'] for l in b[1]], name)
            self.assertTrue(a[1], name)


if __name__ == '__main__':
    unittest.main()
