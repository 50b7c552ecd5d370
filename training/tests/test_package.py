"""Checks of what ties the package together: the committed checkpoints load
into its networks and optimisers, the settings files fit their trainers, the
loop stops and resumes as it says, and the contract metadata says what the
library applies.

    /usr/bin/python3 -m unittest discover -s tests -t .     (from training/)
"""
import argparse
import hashlib
import json
import os
import tempfile
import unittest

import numpy as np
import torch

from ardux_train import ckpt, contract
from ardux_train.loop import Loop, config_defaults
from ardux_train.paths import CHECKPOINTS, CONFIGS, MODELS


def _networks():
    """(checkpoint name, network built as its trainer builds it for a resume)."""
    from ardux_train.models.classifier import Classifier
    from ardux_train.models.detector import DetNet
    from ardux_train.models.orientation import new_net
    from ardux_train.models.recogniser import Recogniser
    from ardux_train.trainers.rec import ARCH

    def rec(name, lang):
        ck = ckpt.load(os.path.join(CHECKPOINTS, f'{name}_latest.pt'))
        return Recogniser(ck['nclass'], **ARCH[lang])

    def cls():
        args = torch.load(os.path.join(CHECKPOINTS, 'cls_latest.pt'), map_location='cpu')['args']
        return Classifier(2, w=tuple(int(w) for w in args['widths'].split(',')), rows=contract.CLS_HEIGHT // 16)
    return [('rec', lambda: rec('rec', 'en')), ('rec_zh', lambda: rec('rec_zh', 'zh')), ('det', DetNet),
            ('cls', cls), ('ori', new_net)]


class CommittedCheckpoints(unittest.TestCase):
    def test_every_checkpoint_resumes_into_the_package_networks(self):
        # Strict loading of weights (and of the recogniser's weight average), and
        # the optimiser's state going back in unchanged: a resume under this code
        # continues the committed runs exactly.
        for name, build in _networks():
            path = os.path.join(CHECKPOINTS, f'{name}_latest.pt')
            if not os.path.exists(path):
                continue
            with self.subTest(name):
                ck = ckpt.load(path)                # packed or plain
                net = build()
                net.load_state_dict(ck['model'], strict=True)
                if 'ema' in ck:
                    build().load_state_dict(ck['ema'], strict=True)
                params = list(net.parameters())
                groups = ck['opt']['param_groups']
                if 'aux' in ck:          # the direction classifier's training-only reading head
                    from ardux_train.trainers.classifier import ReadingHead
                    from ardux_train.keys import DEFAULT_OUT, read_keys
                    head = ReadingHead(net, read_keys(DEFAULT_OUT), 1.0)
                    head.load_state_dict(ck['aux'], strict=True)
                    opt = torch.optim.Adam(params, lr=1e-3)
                    opt.add_param_group({'params': list(head.parameters())})
                else:
                    opt = torch.optim.Adam(params, lr=1e-3)
                self.assertEqual([len(g['params']) for g in groups], [len(g['params']) for g in opt.param_groups])
                opt.load_state_dict(ck['opt'])
                back = opt.state_dict()
                for k, v in ck['opt']['state'].items():
                    for field, t in v.items():
                        if torch.is_tensor(t):
                            np.testing.assert_array_equal(back['state'][k][field].float().numpy(), t.float().numpy())
                for k, t in ck['model'].items():
                    self.assertTrue(torch.equal(net.state_dict()[k], t), k)


class Configs(unittest.TestCase):
    def test_every_setting_is_an_option_of_its_trainer(self):
        from ardux_train import train
        for f in sorted(os.listdir(CONFIGS)):
            if f == 'queue.json':                # the queue's own file (tests/test_queue.py)
                continue
            model = f.split('_')[0].split('.')[0]
            with self.subTest(f):
                trainer, run = train.trainer(model)
                seen = {}

                def parse(ap, argv=None):
                    config_defaults(ap, os.path.join(CONFIGS, f))
                    seen.update(vars(ap.parse_args([])))
                    raise SystemExit(0)
                orig = trainer.parse_args
                trainer.parse_args = parse
                try:
                    with self.assertRaises(SystemExit):
                        run([])
                finally:
                    trainer.parse_args = orig
                with open(os.path.join(CONFIGS, f)) as fh:
                    want = {k: v for k, v in json.load(fh).items() if not k.startswith('_')}
                for k, v in want.items():
                    self.assertEqual(seen[k], v, k)

    def test_unknown_setting_is_refused(self):
        ap = argparse.ArgumentParser()
        ap.add_argument('--steps', type=int, default=1)
        with tempfile.NamedTemporaryFile('w', suffix='.json') as f:
            json.dump({'steps': 5, 'stpes': 6}, f)
            f.flush()
            with self.assertRaises(SystemExit) as e:
                config_defaults(ap, f.name)
            self.assertIn('stpes', str(e.exception))


class TrainingLoop(unittest.TestCase):
    def run_loop(self, steps, start=0, stop_at=None, fail_eval_at=(), **kw):
        events, lines = [], []
        loop = Loop(lines.append, steps, kw.pop('eval_every', 3), kw.pop('log_every', 2), **kw)

        def train_step(at):
            events.append(('step', at))
            if stop_at is not None and at == stop_at:
                loop.stop.append(1)           # what SIGTERM does
            return {'loss': 1.0}
        def evaluate(at):
            if at in fail_eval_at:
                raise PermissionError(13, 'Permission denied', 'build/training/det_post')
            events.append(('eval', at))
        end = loop.run(start, train_step, lambda at, s, n, dt: f'step {at} mean {s["loss"] / n}',
                       evaluate, lambda at: events.append(('save', at)))
        return end, events, lines

    def test_evaluations_checkpoints_and_progress(self):
        end, events, lines = self.run_loop(7)
        self.assertEqual(end, 7)
        self.assertEqual([e for e in events if e[0] != 'step'],
                         [('eval', 3), ('save', 3), ('eval', 6), ('save', 6), ('eval', 7), ('save', 7), ('save', 7)])
        self.assertEqual(lines, ['step 2 mean 1.0', 'step 4 mean 1.0', 'step 6 mean 1.0'])

    def test_resume_continues_at_the_step_and_sigterm_saves(self):
        end, events, lines = self.run_loop(10, start=4, stop_at=5)
        self.assertEqual(end, 6)
        self.assertEqual(events, [('step', 4), ('step', 5), ('eval', 6), ('save', 6), ('save', 6)])
        self.assertIn('stopped by SIGTERM at step 6 (checkpoint written)', lines)

    def test_a_failed_evaluation_is_logged_and_the_run_goes_on(self):
        end, events, lines = self.run_loop(7, fail_eval_at=(3,))
        self.assertEqual(end, 7)
        self.assertEqual([e for e in events if e[0] != 'step'],
                         [('save', 3), ('eval', 6), ('save', 6), ('eval', 7), ('save', 7), ('save', 7)])
        self.assertTrue(any(l.startswith('evaluation at step 3 failed, training goes on:') and 'det_post' in l
                            for l in lines))

    def test_a_finished_run_does_nothing_but_save(self):
        self.assertEqual(self.run_loop(5, start=5)[1], [('save', 5)])


class ContractMetadata(unittest.TestCase):
    def test_list_digest_as_the_library_reads_the_list(self):
        # BOM dropped, one trailing CR per line dropped, a last newline optional,
        # empty lines kept as entries
        cases = [(b'a\nb\n', ['a', 'b']), (b'a\nb', ['a', 'b']), (b'\xef\xbb\xbfa\r\nb\r\n', ['a', 'b']),
                 (b'a\n\nb\n', ['a', '', 'b']), (b'a\r\r\n', ['a\r']), (b'', []),
                 ('中\n文\n'.encode(), ['中', '文'])]
        for raw, entries in cases:
            with self.subTest(raw), tempfile.NamedTemporaryFile('wb') as f:
                f.write(raw)
                f.flush()
                self.assertEqual(contract.read_list_entries(f.name), entries)
                want = hashlib.sha256(''.join(e + '\n' for e in entries).encode()).hexdigest()
                self.assertEqual(contract.keys_digest(contract.read_list_entries(f.name)), want)

    def test_roles_carry_the_library_constants(self):
        keys = os.path.join(MODELS, 'keys.txt')
        rec = contract.contract('recognizer', keys, trained_with='rec step 1')
        n = len(contract.read_list_entries(keys))
        self.assertEqual((rec['classes'], rec['keys_entries'], rec['input']['height']), (n + 2, n, 48))
        self.assertEqual(rec['trained_with'], 'rec step 1')
        det = contract.contract('detector')
        self.assertEqual((det['input']['multiple'], det['trained_for']['unclip'], det['trained_for']['side']),
                         (32, 1.6, 1024))
        self.assertEqual(contract.contract('classifier')['labels'], [0, 180])
        ori = contract.contract('orientation')
        self.assertEqual((ori['channels'], ori['mean'], ori['labels']), ('BGR', [0, 0, 0], [0, 90, 180, 270]))
        for role in ('detector', 'classifier', 'recognizer', 'orientation'):
            c = contract.contract(role, keys)
            self.assertEqual((c['version'], c['role']), (1, role))
            self.assertNotIn(' ', contract.to_json(c))
        with self.assertRaises(ValueError):
            contract.contract('recognizer')
        with self.assertRaises(ValueError):
            contract.contract('reader')

    def test_shipped_models_carry_their_contract(self):
        import onnx
        from ardux_train.exporter import shipped
        for path, role, keys in shipped():
            with self.subTest(path):
                got = contract.read(onnx.load(path, load_external_data=False))
                self.assertIsNotNone(got, f'{path} has no contract')
                got.pop('trained_with', None)        # free text, whatever run exported it
                self.assertEqual(got, contract.contract(role, keys))

    def test_stamp_replaces_the_entry_and_keeps_others(self):
        import onnx
        proto = onnx.ModelProto()
        proto.metadata_props.add(key='other', value='x')
        contract.stamp(proto, {'version': 1, 'role': 'detector'})
        contract.stamp(proto, contract.contract('classifier'))
        self.assertEqual([p.key for p in proto.metadata_props], ['other', 'ardux_contract'])
        self.assertEqual(contract.read(proto)['role'], 'classifier')


if __name__ == '__main__':
    unittest.main()
