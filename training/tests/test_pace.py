"""Checks of the training pace settings: they change how fast a step runs,
never what it computes.

    /usr/bin/python3 -m unittest discover -s training/tests
"""
import argparse
import copy
import os
import tempfile
import unittest

import torch

from ardux_train import ckpt, pace
from ardux_train.trainers import rec


class PrecisionTest(unittest.TestCase):
    def test_auto_follows_the_cpu_flags(self):
        cases = (
            ('auto', {'avx2', 'avx512f', 'avx512_bf16'}, 'bf16'),
            ('auto', {'avx512f', 'amx_tile', 'amx_bf16'}, 'bf16'),
            ('auto', {'avx2', 'avx512f', 'avx512bw'}, 'fp32'),     # bfloat16 only emulated
            ('auto', set(), 'fp32'),                               # no /proc/cpuinfo
            ('fp32', {'avx512_bf16'}, 'fp32'),
            ('bf16', set(), 'bf16'),                               # asked for: slow, but the same result
        )
        for asked, flags, want in cases:
            self.assertEqual(pace.resolve_precision(asked, flags), want, (asked, flags))
        with self.assertRaisesRegex(ValueError, 'fp16'):
            pace.resolve_precision('fp16', set())

    def test_flags_are_read_from_cpuinfo(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'cpuinfo')
            with open(path, 'w') as f:
                f.write('processor\t: 0\nmodel name\t: X\nflags\t\t: fpu sse avx512f avx512_bf16\n\n'
                        'processor\t: 1\nflags\t\t: fpu\n')
            self.assertEqual(pace.cpu_flags(path), {'fpu', 'sse', 'avx512f', 'avx512_bf16'})
            self.assertEqual(pace.cpu_flags(os.path.join(d, 'missing')), set())


class FusedHeadTest(unittest.TestCase):
    def test_same_loss_and_gradients_as_the_plain_layer(self):
        torch.manual_seed(3)
        # (classes, target lengths, rows per block): Chinese-sized list; blocks that do not divide
        # the rows, and one block larger than all rows; a line too long for its steps (zeroed)
        for n, lengths, block in ((7185, [5, 1, 9], 7), (12, [3, 3, 2], 256), (30, [4, 19, 2], 16)):
            f = torch.randn(3, 20, 16, requires_grad=True)
            fc = torch.nn.Linear(16, n)
            with torch.no_grad():
                fc.weight.mul_(4)                    # confident logits: exp over a wide range
            tl = torch.tensor(lengths)
            tg = torch.randint(1, n, (int(tl.sum()),))
            if lengths[1] == 19:
                tg[4:8] = 7
            plain = rec.ctc_loss(fc(f), tg, tl)
            g_plain = torch.autograd.grad(plain, (f, fc.weight, fc.bias))
            used, inv = rec.used_classes(tg)
            lp = pace.head_log_probs(f, fc.weight, fc.bias, used, block)
            fused = rec._ctc_used(lp, inv, tl)
            g_fused = torch.autograd.grad(fused, (f, fc.weight, fc.bias))
            self.assertLess(abs(float(plain) - float(fused)), 1e-4, n)
            for name, a, b in zip(('features', 'weight', 'bias'), g_plain, g_fused):
                self.assertLess(float((a - b).abs().max()), 1e-4, (n, name))
            self.assertGreater(float(g_fused[1].abs().max()), 1e-3)     # not trivially zero

    def test_log_probs_equal_the_log_softmax_under_autocast_too(self):
        torch.manual_seed(4)
        f = torch.randn(2, 9, 8)
        fc = torch.nn.Linear(8, 50)
        used = torch.tensor([0, 3, 7, 49])
        want = fc(f).log_softmax(2)[..., used]
        with pace.autocast('bf16'):
            got = pace.head_log_probs(f, fc.weight, fc.bias, used, block=4)
        self.assertEqual(got.dtype, torch.float32)
        self.assertLess(float((got - want).abs().max()), 1e-5)


def _nets(channels_last):
    torch.manual_seed(5)
    return rec.make_nets(23, {'ch': (4, 8, 8, 8), 'feat': 12, 'hidden': 6}, 1e-3, channels_last)


def _batch():
    g = torch.Generator().manual_seed(6)
    x = torch.rand(3, 3, 48, 64, generator=g) * 2 - 1
    tl = torch.tensor([4, 2, 5])
    return x, torch.randint(1, 23, (11,), generator=g), tl


class StepperTest(unittest.TestCase):
    def test_new_settings_learn_what_the_old_ones_do(self):
        x, tg, tl = _batch()
        runs = {}
        for cl, fused in ((False, False), (True, True), (True, False), (False, True)):
            net, ema, opt = _nets(cl)
            step = rec.Stepper(net, ema, opt, 'fp32', cl, fused)
            torch.manual_seed(7)                        # the same dropout masks
            losses = [step(x, tg, tl, 1e-3, 0.5) for _ in range(3)]
            runs[cl, fused] = losses, rec.plain_state(net), ema.state_dict()
            for k, v in ema.state_dict().items():       # what is exported stays NCHW
                self.assertTrue(v.is_contiguous(), k)
        base_losses, base_net, base_ema = runs[False, False]
        for key, (losses, state, avg) in runs.items():
            for a, b in zip(base_losses, losses):
                self.assertAlmostEqual(a, b, delta=1e-4, msg=key)
            for k in base_net:
                self.assertLess(float((base_net[k].float() - state[k].float()).abs().max()), 1e-4, (key, k))
                self.assertLess(float((base_ema[k].float() - avg[k].float()).abs().max()), 1e-4, (key, k))

    def test_bf16_step_stays_float32_outside_the_forward(self):
        x, tg, tl = _batch()
        net, ema, opt = _nets(True)
        loss = rec.Stepper(net, ema, opt, 'bf16', True, True)(x, tg, tl, 1e-3, 0.5)
        self.assertTrue(loss == loss and loss > 0)
        self.assertTrue(all(p.dtype == torch.float32 for p in net.parameters()))
        self.assertTrue(all(v.dtype == torch.float32 for st in opt.state.values() for v in st.values()
                            if torch.is_tensor(v) and v.dim()))

    def test_checkpoint_of_either_layout_resumes_in_the_other(self):
        x, tg, tl = _batch()
        net, ema, opt = _nets(False)
        rec.Stepper(net, ema, opt)(x, tg, tl, 1e-3, 0.5)
        ck = ckpt.unpack(ckpt.pack({'model': rec.plain_state(net), 'ema': ema.state_dict(),
                                    'opt': opt.state_dict()}))
        net2, ema2, opt2 = _nets(True)
        rec.restore(net2, ema2, opt2, copy.deepcopy(ck))
        conv = net2.cnn[4].weight
        self.assertTrue(conv.is_contiguous(memory_format=torch.channels_last))
        self.assertTrue(opt2.state[conv]['exp_avg'].is_contiguous(memory_format=torch.channels_last))
        self.assertEqual(opt2.state[conv]['exp_avg'].dtype, torch.float32)
        back = rec.plain_state(net2)
        for k, v in ck['model'].items():
            self.assertTrue(back[k].is_contiguous(), k)
            self.assertTrue(torch.equal(back[k], v), k)
        # and training goes on from there the same way in both layouts
        net3, ema3, opt3 = _nets(False)
        rec.restore(net3, ema3, opt3, copy.deepcopy(ck))
        torch.manual_seed(8)
        a = rec.Stepper(net2, ema2, opt2, 'fp32', True, True)(x, tg, tl, 1e-3, 0.5)
        torch.manual_seed(8)
        b = rec.Stepper(net3, ema3, opt3)(x, tg, tl, 1e-3, 0.5)
        self.assertAlmostEqual(a, b, delta=1e-4)


class PackedCheckpointTest(unittest.TestCase):
    def test_error_bounds_of_each_packing(self):
        g = torch.Generator().manual_seed(9)
        # sizes: under one block, not a multiple of a block, several blocks; values over many magnitudes
        for n in (300, 1000, 2048):
            x = torch.randn(n, generator=g) * torch.exp(torch.randn(n, generator=g) * 4)
            x[:7] = torch.tensor([0.0, -0.0, 1e-30, -3e30, 1.0, -1.0, 2.0 ** -126])
            back = ckpt.unpack24(ckpt.pack24(x))
            self.assertTrue(bool(((back - x).abs() <= x.abs() * 2.0 ** -16).all()), n)
            self.assertTrue(torch.equal(back[4:7], x[4:7]))            # exact where 24 bits hold it

            y = torch.randn(n, generator=g) * torch.linspace(1e-4, 3.0, n)
            back = ckpt.unpack8(ckpt.pack8(y))
            pad = torch.nn.functional.pad(y, (0, (-n) % ckpt.BLOCK)).view(-1, ckpt.BLOCK)
            bound = (pad.abs().amax(1) / 254).repeat_interleave(ckpt.BLOCK)[:n]
            self.assertTrue(bool(((back - y).abs() <= bound * 1.0001 + 1e-12).all()), n)

            v = (torch.randn(n, generator=g) * 6).exp() * 1e-8         # Adam's second moment
            v[::13] = 0
            p = ckpt.pack_log8(v)
            back = ckpt.unpack_log8(p)
            self.assertTrue(torch.equal(back == 0, v == 0), n)
            step = ((p['hi'] - p['lo']) / 254).repeat_interleave(ckpt.BLOCK)[:n]
            m = v > 0
            self.assertTrue(bool(((back[m].log() - v[m].log()).abs() <= step[m] / 2 + 1e-5).all()), n)

    def test_packed_checkpoint_is_half_the_size_and_plain_ones_load_as_they_are(self):
        x, tg, tl = _batch()
        net, ema, opt = _nets(False)
        net.fc = torch.nn.Linear(12, 2000)                 # most of the weights in one big layer
        net, ema, opt = net, copy.deepcopy(net), torch.optim.Adam(net.parameters(), lr=1e-3)
        for i in range(2):
            torch.manual_seed(i)
            rec.Stepper(net, ema, opt)(x, tg, tl, 1e-3, 0.5)
        plain = {'model': rec.plain_state(net), 'ema': ema.state_dict(), 'opt': opt.state_dict(), 'step': 2}
        with tempfile.TemporaryDirectory() as d:
            paths = {k: os.path.join(d, f'{k}.pt') for k in ('plain', 'packed')}
            torch.save(plain, paths['plain'])
            torch.save(ckpt.pack(plain), paths['packed'])
            self.assertLess(os.path.getsize(paths['packed']), 0.55 * os.path.getsize(paths['plain']))
            old = ckpt.load(paths['plain'])
            for k, v in plain['model'].items():
                self.assertTrue(torch.equal(old['model'][k], v), k)
            new = ckpt.load(paths['packed'])
        self.assertEqual(new['step'], 2)
        self.assertEqual(sorted(new['model']), sorted(plain['model']))
        for k, v in plain['ema'].items():
            self.assertEqual(new['ema'][k].dtype, v.dtype, k)
            self.assertLess(float((new['ema'][k].float() - v.float()).abs().max()), 1e-3, k)
        net2 = copy.deepcopy(net)
        opt2 = torch.optim.Adam(net2.parameters(), lr=1e-3)
        net2.load_state_dict(new['model'])
        opt2.load_state_dict(new['opt'])                  # Adam takes the unpacked state back
        self.assertEqual(len(opt2.state), len(opt.state))


class CoresTest(unittest.TestCase):
    def test_threads_are_the_cores_the_rest_of_the_machine_leaves(self):
        from ardux_train.loop import idle_threads
        # (busy s, all s) readings over 20 s on 15 cores (300 core-seconds), own CPU s, cap -> threads
        cases = (
            (((0, 0), (20, 300)), 20, 15, 14),       # only this run: all but half a core
            (((0, 0), (20, 300)), 20, 4, 4),         # held to the cap
            (((0, 0), (220, 300)), 20, 15, 4),       # others keep 10 cores busy
            (((0, 0), (300, 300)), 40, 15, 1),       # others busy everywhere: never fewer than 1
            (((100, 900), (118, 1200)), 20, 15, 14), # own time beyond the busy time read (rounding)
            (((0, 0), (0, 0)), 0, 15, 1),            # no time passed
        )
        for (before, after), own, cap, want in cases:
            self.assertEqual(idle_threads(before, after, own, 15, cap), want, (before, after, own, cap))

    def test_follows_proc_stat_and_fixed_counts_stay(self):
        from ardux_train.loop import Cores
        with tempfile.TemporaryDirectory() as d:
            stat = os.path.join(d, 'stat')

            def write(busy, idle):                   # jiffies: user nice system idle iowait irq softirq steal
                with open(stat, 'w') as f:
                    f.write(f'cpu  {busy} 0 0 {idle} 0 0 0 0 0 0\ncpu0 1 0 0 1 0 0 0 0 0 0\n')
            tick = os.sysconf('SC_CLK_TCK')
            got = []
            cores = Cores(0, every=0, stat=stat, set_threads=got.append, cores=8)
            self.assertEqual(got, [1])               # starts on one thread
            write(0, 0)
            self.assertIsNone(cores.check())         # the first reading
            write(2 * 100 * tick, 6 * 100 * tick)    # others kept 2 of 8 cores busy over 100 s
            self.assertEqual(cores.check(), 5)
            self.assertEqual(got, [1, 5])
            write(10 * 100 * tick, 6 * 100 * tick)   # then all 8 for the next 100 s
            self.assertEqual(cores.check(), 1)
            os.remove(stat)
            self.assertIsNone(cores.check())         # no /proc/stat: stays as it is
            fixed = []
            self.assertIsNone(Cores(3, every=0, stat=stat, set_threads=fixed.append, cores=8).check())
            self.assertEqual(fixed, [3])
            with self.assertRaises(ValueError):
                Cores(-1, set_threads=fixed.append)


class OptionsTest(unittest.TestCase):
    def test_switches_from_the_command_line_and_defaults(self):
        ap = argparse.ArgumentParser()
        pace.add_options(ap, channels_last=True, fused_head=True)
        cases = (([], ('auto', True, True)),
                 (['--no-fused-head', '--precision', 'fp32'], ('fp32', True, False)),
                 (['--no-channels-last', '--channels-last'], ('auto', True, True)))
        for argv, want in cases:
            a = ap.parse_args(argv)
            self.assertEqual((a.precision, a.channels_last, a.fused_head), want, argv)
        ap.set_defaults(fused_head=False)                 # what a config file's "fused_head": false does
        self.assertFalse(ap.parse_args([]).fused_head)
        self.assertTrue(ap.parse_args(['--fused-head']).fused_head)


if __name__ == '__main__':
    unittest.main()
