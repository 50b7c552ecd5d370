"""The Python side of the model contract (ardux_train/contract.py) against the
library's own functions, through native/contract_parity: the detector's page
scaling and normalisation, the crop of a box, the recogniser's scaling to
height 48, the direction classifier's stretch, the orientation model's centre
crop, and greedy CTC decoding, over a table of random pages, boxes and scores.
Needs numpy and OpenCV only (no torch).

    ARDUX_BUILD=../build /usr/bin/python3 -m unittest tests.library_parity     (from training/)
"""
import os
import subprocess
import tempfile
import unittest

import cv2
import numpy as np

from ardux_train import contract
from ardux_train.paths import native_tool

# (page width, page height): small, portrait and landscape documents, sides
# above and below the detector's 1024, sides just off multiples of 32, long strips
PAGES = [(120, 90), (850, 1100), (1275, 1650), (2000, 1414), (333, 1999), (1024, 1023), (64, 700),
         (1700, 260), (500, 500)]


def random_page(rng, w, h):
    """Paper-like page: light background, dark strokes, some colour and noise."""
    page = np.full((h, w, 3), rng.integers(200, 256, 3), np.uint8)
    for _ in range(max(4, w * h // 20000)):
        x, y = int(rng.integers(0, w)), int(rng.integers(0, h))
        colour = tuple(int(c) for c in rng.integers(0, 120, 3))
        cv2.line(page, (x, y), (x + int(rng.integers(-60, 60)), y + int(rng.integers(-8, 8))), colour,
                 int(rng.integers(1, 4)))
    noise = rng.integers(-12, 13, page.shape)
    return np.clip(page.astype(np.int32) + noise, 0, 255).astype(np.uint8)


def random_box(rng, w, h):
    """Four integer corners TL, TR, BR, BL inside the page: level, tilted, or tall."""
    cw = int(rng.integers(2, max(3, min(w, 400))))
    ch = int(rng.integers(2, max(3, min(h, 60))))
    if rng.random() < 0.25:
        cw, ch = ch, cw                        # a tall crop, turned by the library
    a = rng.uniform(-0.3, 0.3) if rng.random() < 0.5 else 0.0
    cx, cy = rng.uniform(0, w), rng.uniform(0, h)
    pts = np.array([[-cw / 2, -ch / 2], [cw / 2, -ch / 2], [cw / 2, ch / 2], [-cw / 2, ch / 2]])
    rot = np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]])
    q = pts @ rot.T + [cx, cy]
    q[:, 0] = np.clip(q[:, 0], 0, w - 1)
    q[:, 1] = np.clip(q[:, 1], 0, h - 1)
    return np.round(q).astype(int)


class ContractParity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = native_tool('contract_parity')
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def library(self, requests):
        jobs = self.path('jobs.txt')
        with open(jobs, 'w', encoding='utf-8') as f:
            f.write(''.join(r + '\n' for r in requests))
        out = subprocess.run([self.tool, jobs], capture_output=True, text=True, check=True, timeout=300).stdout
        answers = out.split('\n')[:len(requests)]
        for r, a in zip(requests, answers):
            self.assertFalse(a.startswith('error'), f'{r}: {a}')
        return answers

    def floats(self, name, shape):
        return np.fromfile(self.path(name), np.float32).reshape(shape)

    def test_page_crop_and_model_inputs(self):
        rng = np.random.default_rng(20261216)
        pages, requests = {}, []
        for i, (w, h) in enumerate(PAGES):
            page = random_page(rng, w, h)
            pages[i] = page
            cv2.imwrite(self.path(f'p{i}.png'), page)
            requests += [f'det {self.path(f"p{i}.png")} {self.path(f"p{i}.det")}',
                         f'ori {self.path(f"p{i}.png")} {self.path(f"p{i}.ori")}']
            for j in range(4):
                q = random_box(rng, w, h)
                pages[(i, j)] = q
                crop = self.path(f'c{i}_{j}.png')
                requests.append(f'crop {self.path(f"p{i}.png")} {crop} ' + ' '.join(str(v) for v in q.ravel()))
        answers = iter(self.library(requests))
        crops = []
        for i, (w, h) in enumerate(PAGES):
            page = pages[i]
            with self.subTest('detector', size=(w, h)):
                _, dw, dh, rw, rh = next(answers).split()
                img, (prw, prh) = contract.detector_image(page)
                self.assertEqual((img.shape[1], img.shape[0]), (int(dw), int(dh)))
                self.assertEqual(contract.detector_size(w, h)[:2], (int(dw), int(dh)))
                self.assertAlmostEqual(prw, float(rw), places=6)
                self.assertAlmostEqual(prh, float(rh), places=6)
                np.testing.assert_array_equal(contract.detector_input(img),
                                              self.floats(f'p{i}.det', (3, int(dh), int(dw))))
            with self.subTest('orientation', size=(w, h)):
                self.assertEqual(next(answers), 'ori')
                np.testing.assert_array_equal(contract.orientation_input(page),
                                              self.floats(f'p{i}.ori', (3, 224, 224)))
            for j in range(4):
                q = pages[(i, j)]
                with self.subTest('crop', size=(w, h), box=q.tolist()):
                    _, cw, ch = next(answers).split()
                    mine = contract.cut_crop(page, q)
                    theirs = cv2.imread(self.path(f'c{i}_{j}.png'), cv2.IMREAD_COLOR)
                    self.assertEqual(mine.shape, theirs.shape)
                    self.assertEqual((theirs.shape[1], theirs.shape[0]), (int(cw), int(ch)))
                    np.testing.assert_array_equal(mine, theirs)
                    crops.append((self.path(f'c{i}_{j}.png'), theirs))
        requests = []
        for k, (path, _) in enumerate(crops):
            requests += [f'rec {path} {self.path(f"k{k}.rec")}', f'cls {path} {self.path(f"k{k}.cls")}']
        answers = iter(self.library(requests))
        for k, (path, crop) in enumerate(crops):
            with self.subTest('recogniser and classifier', crop=crop.shape):
                width = int(next(answers).split()[1])
                self.assertEqual(contract.model_width(crop.shape[1], crop.shape[0]), width)
                np.testing.assert_array_equal(contract.recogniser_input(contract.to_model_height(crop)),
                                              self.floats(f'k{k}.rec', (3, 48, width)))
                self.assertEqual(next(answers), 'cls')
                np.testing.assert_array_equal(contract.classifier_input(crop), self.floats(f'k{k}.cls', (3, 48, 192)))

    def test_greedy_decoding(self):
        # a list with a byte-order mark, CRLF ends, multi-byte and empty entries
        raw = '\ufeffa\r\nb\r\n中\r\n\r\n€\r\nz'.encode('utf-8')
        keys_path = self.path('keys.txt')
        with open(keys_path, 'wb') as f:
            f.write(raw)
        keys = contract.read_list_entries(keys_path)
        self.assertEqual(keys, ['a', 'b', '中', '', '€', 'z'])
        n = len(keys) + 2
        rng = np.random.default_rng(7)
        cases = []
        for t in (1, 2, 5, 40, 200):
            cases.append(rng.random((t, n)).astype(np.float32))
            # few levels: ties between classes (the lower one wins), runs of repeats and blanks
            cases.append(rng.integers(0, 3, (t, n)).astype(np.float32))
        cases.append(np.zeros((6, n), np.float32))                            # all ties: all blank
        space = np.zeros((4, n), np.float32)
        space[:, n - 1] = 1                                                   # the last class is the space
        cases.append(space)
        requests = []
        for k, c in enumerate(cases):
            c.tofile(self.path(f'l{k}.f32'))
            requests.append(f'decode {keys_path} {self.path(f"l{k}.f32")} {c.shape[0]} {c.shape[1]}')
        for c, a in zip(cases, self.library(requests)):
            with self.subTest(steps=c.shape[0]):
                self.assertTrue(a.startswith('text '), a)
                self.assertEqual(contract.ctc_greedy(c, keys), a[len('text '):])


if __name__ == '__main__':
    unittest.main()
