"""Checks of the int8 quantizer (ardux_train/quantize.py).

    /usr/bin/python3 -m unittest discover -s training/tests
"""
import collections
import os
import subprocess
import tempfile
import unittest

import numpy as np
import onnx
import torch

from ardux_train import exporter
from ardux_train import quantize as Q
from ardux_train.models.recogniser import Recogniser


def line_like(rng, w):
    """Mostly white with dark strokes, as a text line looks to the recogniser."""
    x = np.where(rng.random((1, 1, 48, w)) < 0.85, 1.0, -0.9) + rng.normal(0, 0.05, (1, 1, 48, w))
    return np.clip(x, -1, 1).astype(np.float32).repeat(3, 1)


class RangesTest(unittest.TestCase):
    def test_quant_params_hold_the_range_and_zero(self):
        # (rmin, rmax, type, scale, zero point)
        for lo, hi, t, scale, zp in [(0.0, 6.0, np.uint8, 6 / 255, 0),           # a ReLU: zero at the bottom
                                     (-1.0, 1.0, np.uint8, 2 / 255, 128),
                                     (2.0, 5.0, np.uint8, 5 / 255, 0),           # widened to hold 0
                                     (-3.0, -1.0, np.uint8, 3 / 255, 255),
                                     (-1.0, 1.0, np.int8, 2 / 255, 0),
                                     (0.0, 6.0, np.int8, 6 / 255, -128),
                                     (0.0, 0.0, np.uint8, 1.0, 0)]:              # never active: any scale
            s, z = Q.quant_params(lo, hi, t)
            self.assertAlmostEqual(s, scale, places=6, msg=(lo, hi, t))
            self.assertEqual(z, zp, msg=(lo, hi, t))

    def test_percentile_clips_outliers_min_max_keeps_them(self):
        r = Q.Ranges()
        rng = np.random.default_rng(0)
        a = np.concatenate([rng.uniform(-1, 3, 99990), np.zeros(5000), [40.0, -25.0]]).astype(np.float32)
        for part in np.array_split(rng.permutation(a), 7):          # seen in pieces, as calibration does
            r.add('t', part)
        self.assertEqual(r.range('t'), (-25.0, 40.0))
        lo, hi = r.range('t', 99.9)
        want_lo, want_hi = np.percentile(a, 0.1), np.percentile(a, 99.9)
        step = 2 ** (1 / Q.Ranges.BPO)                               # one bin: 1/32 octave
        self.assertTrue(want_hi <= hi <= want_hi * step ** 2, (hi, want_hi))
        self.assertTrue(want_lo * step ** 2 <= lo <= want_lo, (lo, want_lo))
        r.add('relu', np.array([0, 0, 0.5, 2.0], np.float32))
        self.assertEqual(r.range('relu', 99.0)[0], 0.0)              # a ReLU's range starts at 0

    def test_weights_per_output_channel(self):
        w = np.random.default_rng(1).normal(0, 1, (4, 3, 3, 3)).astype(np.float32)
        w[1] *= 100                                                   # one loud channel must not drown the rest
        w[2] = 0
        for reduce, qmax in ((False, 127), (True, 63)):
            q, s = Q.quantize_weight(w, 0, reduce)
            self.assertEqual(q.dtype, np.int8)
            self.assertEqual(s.shape, (4,))
            self.assertEqual(s[2], 1.0)
            # every non-zero channel reaches the end of the range, none passes it
            np.testing.assert_array_equal(np.abs(q).reshape(4, -1).max(1), [qmax, qmax, 0, qmax])
            back = q * s[:, None, None, None]
            self.assertTrue(np.all(np.abs(back - w) <= s[:, None, None, None] / 2 + 1e-6), reduce)

    def test_u8s8_pair_sums(self):
        # 2 input channels, 1x1 kernel: the pair is (channel 0, channel 1) at each position
        x = np.array([[[255, 255, 0]], [[255, 10, 255]]], np.uint8)            # [C=2, H=1, W=3]
        w = np.array([[[[127]], [[127]]], [[[-128]], [[-1]]], [[[63]], [[63]]]], np.int8)  # [M=3, 2, 1, 1]
        r = Q.u8s8_overflows(x, w, zp=0)
        # sums: 64770, 33655, 32385 | -32895, -32650, -255 | 32130, 16695, 16065
        self.assertEqual(r['pairs'], (2 + 1, 9, 64770))
        # a 3x3 kernel over a padded image: the padding (the zero point 255) takes part in the sums
        x = np.zeros((1, 2, 2), np.uint8)
        w = np.full((1, 1, 3, 3), 127, np.int8)
        bad, total, worst = Q.u8s8_overflows(x, w, zp=255, pads=(1, 1, 1, 1))['pairs']
        self.assertEqual((total, worst), (4 * 4, 2 * 255 * 127))            # 4 positions, pairs (0,1) .. (6,7)
        self.assertGreater(bad, 0)
        self.assertEqual(Q.u8s8_overflows(x, w // 2, zp=255, pads=(1, 1, 1, 1))['any'][0], 0)


class RecogniserGraphTest(unittest.TestCase):
    """The quantizer on a recogniser of the shipped architecture (random weights,
    exported and tempered as the shipped one is), through ONNX Runtime."""

    @classmethod
    def setUpClass(cls):
        torch.manual_seed(0)
        net = Recogniser(12).eval()
        with torch.no_grad():                                         # decided classes, not a near-uniform output
            net.fc.weight.mul_(30)
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        keys = os.path.join(d, 'keys.txt')
        with open(keys, 'w', encoding='utf-8') as f:
            f.write(''.join(f'{c}\n' for c in 'abcdefghij'))
        cls.float_path = os.path.join(d, 'rec_model')
        exporter.export(net, cls.float_path, keys)
        exporter.set_temperature(cls.float_path, 1.7)
        cls.float_model = onnx.load(cls.float_path)
        rng = np.random.default_rng(2)
        cls.q, cls.ranges = Q.quantize(cls.float_model, (line_like(rng, w) for w in (40, 97, 160, 333, 64, 250)))
        cls.q_path = os.path.join(d, 'rec_int8')
        onnx.save(cls.q, cls.q_path)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_plan_quantizes_the_cnn_only(self):
        nodes, calibrated, shared = Q.plan(self.float_model)
        self.assertEqual([n.op_type for n in nodes], ['Conv'] * 7)
        # the first conv's (padded) input and every ReLU output; the pools keep their input's scale
        self.assertEqual(len(calibrated), 8)
        self.assertTrue(all(t.endswith('Relu_output_0') for t in calibrated[1:]))
        self.assertEqual(len(shared), 4)
        ops = {n.output[0]: n.op_type for n in self.float_model.graph.node}
        self.assertEqual({ops[t] for t in shared}, {'MaxPool'})
        self.assertTrue(all(ops[src] == 'Relu' for src in shared.values()))

    def test_contract_kept_and_float_tail(self):
        f, q = self.float_model, self.q
        self.assertEqual([(o.domain, o.version) for o in q.opset_import], [(o.domain, o.version) for o in f.opset_import])
        self.assertEqual(str(q.graph.input), str(f.graph.input))
        self.assertEqual(str(q.graph.output), str(f.graph.output))
        meta_f = {p.key: p.value for p in f.metadata_props}
        meta_q = {p.key: p.value for p in q.metadata_props}
        self.assertEqual({k: v for k, v in meta_q.items() if k != Q.META_KEY}, meta_f)
        self.assertIn('min/max', meta_q[Q.META_KEY])
        ops = collections.Counter(n.op_type for n in q.graph.node)
        for op in ('LSTM', 'MatMul', 'Div', 'Softmax'):
            self.assertEqual(ops[op], 1, op)
        # a pair on each of the 8 calibrated and 4 pooled tensors; weights and biases only dequantized
        self.assertEqual(ops['QuantizeLinear'], 8 + 4)
        self.assertEqual(ops['DequantizeLinear'], 8 + 4 + 7 + 7)
        # each conv reads its weights and bias from a DequantizeLinear of int8 / int32 values; no float copy stays
        kinds = {t.name: t.data_type for t in q.graph.initializer}
        made_by = {n.output[0]: n for n in q.graph.node}
        for conv in [n for n in q.graph.node if n.op_type == 'Conv']:
            for i, want in ((1, onnx.TensorProto.INT8), (2, onnx.TensorProto.INT32)):
                dq = made_by[conv.input[i]]
                self.assertEqual((dq.op_type, kinds[dq.input[0]]), ('DequantizeLinear', want), conv.name)
        float_convs = [n for n in f.graph.node if n.op_type == 'Conv']
        self.assertFalse({i for n in float_convs for i in n.input[1:]} & set(kinds))
        self.assertLess(len(q.SerializeToString()), 0.6 * len(f.SerializeToString()))

    def test_runs_close_to_float_any_width(self):
        rng = np.random.default_rng(3)
        xs = [line_like(rng, w) for w in (1, 5, 48, 211, 640)]
        for x, a, b in zip(xs, exporter.ort_run_many(self.float_path, xs), exporter.ort_run_many(self.q_path, xs)):
            self.assertEqual(a.shape, b.shape)
            self.assertEqual(b.shape[1], (x.shape[3] + 3) // 4)
            np.testing.assert_allclose(b.sum(-1), 1, atol=1e-5)
            self.assertLess(np.abs(a - b).max(), 0.1, x.shape)
            self.assertGreaterEqual(np.mean(a.argmax(-1) == b.argmax(-1)), 0.9, x.shape)

    def test_reduced_range_weights_stay_7_bit(self):
        rng = np.random.default_rng(5)
        calib = [line_like(rng, w) for w in (40, 97, 160, 333)]
        xs = [line_like(rng, w) for w in (7, 120, 500)]
        want = exporter.ort_run_many(self.float_path, xs)
        for reduce, lo, hi in ((True, -63, 63), (False, -127, 127)):
            q, _ = Q.quantize(self.float_model, iter(calib), reduce_range=reduce)
            weights = [onnx.numpy_helper.to_array(t) for t in q.graph.initializer
                       if t.data_type == onnx.TensorProto.INT8 and t.dims[0] > 1 and len(t.dims) == 4]
            self.assertEqual(len(weights), 7)
            self.assertEqual((min(w.min() for w in weights), max(w.max() for w in weights)), (lo, hi), reduce)
            meta = {p.key: p.value for p in q.metadata_props}[Q.META_KEY]
            self.assertEqual('7-bit' in meta, reduce)
            path = os.path.join(self.dir.name, f'rec_reduce_{reduce}')
            onnx.save(q, path)
            for x, a, b in zip(xs, want, exporter.ort_run_many(path, xs)):
                self.assertLess(np.abs(a - b).max(), 0.1, (reduce, x.shape))
                self.assertGreaterEqual(np.mean(a.argmax(-1) == b.argmax(-1)), 0.9, (reduce, x.shape))

    def test_onnx_runtime_fuses_every_conv(self):
        opt = os.path.join(self.dir.name, 'optimized.onnx')
        x = os.path.join(self.dir.name, 'x.f32')
        line_like(np.random.default_rng(4), 120).tofile(x)
        subprocess.run([exporter.ort_tool(), self.q_path, x, x + '.out', '1', '3', '48', '120', '--optimized', opt],
                       check=True, capture_output=True)
        ops = collections.Counter(n.op_type for n in onnx.load(opt).graph.node)
        self.assertEqual(ops['QLinearConv'], 7)
        self.assertEqual(ops['Conv'], 0)
        self.assertEqual(ops['Relu'], 0)
        self.assertLessEqual(ops['QuantizeLinear'], 1)                # only the input is quantized on its own


if __name__ == '__main__':
    unittest.main()
