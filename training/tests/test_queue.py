"""Checks of the training queue with stand-in trainers (small Python
programs that write checkpoints), not real training.

    /usr/bin/python3 -m unittest discover -s training/tests
"""
import json
import os
import sys
import tempfile
import textwrap
import time
import unittest

import torch

from ardux_train import queue

# A stand-in trainer: NAME STEP_TO MODE. 'run' writes its checkpoint at STEP_TO and ends;
# 'wait' waits for SIGTERM, then writes STEP_TO and ends; 'fail' ends with exit 3.
TRAINER = textwrap.dedent('''
    import os, signal, sys, time, torch
    name, to, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    ckdir = os.environ['QUEUE_TEST_CKPTS']
    with open(os.path.join(ckdir, name + '.started'), 'a') as f:
        f.write('x')
    if mode == 'fail':
        sys.exit(3)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    open(os.path.join(ckdir, name + '.ready'), 'w').close()
    while mode == 'wait' and not stop:
        time.sleep(0.05)
    path = os.path.join(ckdir, name + '_latest.pt')
    torch.save({'step': to}, path + '.tmp')          # written whole, as the trainers do
    os.replace(path + '.tmp', path)
''')


def _run(name, until, args, priority=0):
    return {'name': name, 'priority': priority, 'args': args, 'until': until}


class QueueFileTest(unittest.TestCase):
    def test_runs_in_priority_order_and_clear_errors(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'q.json')

            def read(obj):
                with open(path, 'w') as f:
                    f.write(obj if isinstance(obj, str) else json.dumps(obj))
                return queue.read_queue(path)
            runs, slots = read({'runs': [_run('b', 5, ['rec'], 2), _run('a', 5, ['det'], 1)]})
            self.assertEqual([r['name'] for r in runs], ['a', 'b'])
            self.assertEqual(slots, 2)
            bad = (('{"runs": [', 'cannot read'),
                   ({'runs': []}, 'non-empty'),
                   ({'runs': [{'name': 'a', 'args': ['rec']}]}, 'until'),
                   ({'runs': [_run('a b', 5, ['rec'])]}, 'name'),
                   ({'runs': [_run('a', 5, [])]}, 'args'),
                   ({'runs': [_run('a', 5, ['rec']), _run('a', 6, ['rec'])]}, 'twice'),
                   ({'runs': [_run('a', 5, ['rec'])], 'slots': 0}, 'slots'),
                   ({'runs': [dict(_run('a', 5, ['rec']), milestone=500)]}, 'milestone_eval'))
            for obj, msg in bad:
                with self.assertRaisesRegex(SystemExit, msg):
                    read(obj)
            with self.assertRaisesRegex(SystemExit, 'cannot read'):
                queue.read_queue(os.path.join(d, 'missing.json'))

    def test_a_checkpoint_caught_half_written_is_read_again_later(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'r_latest.pt')
            with open(path, 'wb') as f:
                f.write(b'PK\x03\x04 not yet whole')
            self.assertIsNone(queue.checkpoint_step('r', d))
            torch.save({'step': 7}, path)
            self.assertEqual(queue.checkpoint_step('r', d), 7)
            with open(path, 'r+b') as f:                  # the next write, half done
                f.truncate(40)
            self.assertEqual(queue.checkpoint_step('r', d), 7)
            torch.save({'step': 9}, path)
            self.assertEqual(queue.checkpoint_step('r', d), 9)

    def test_committed_queue_reads(self):
        runs, _ = queue.read_queue(queue.QUEUE)
        self.assertTrue(runs)


class QueueTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ck = self.tmp.name
        os.environ['QUEUE_TEST_CKPTS'] = self.ck
        self.script = os.path.join(self.ck, 'trainer.py')
        with open(self.script, 'w') as f:
            f.write(TRAINER)
        self.lines = []

    def tearDown(self):
        del os.environ['QUEUE_TEST_CKPTS']
        self.tmp.cleanup()

    def queue(self, runs, slots=1):
        return queue.Queue(runs, slots, self.lines.append, ckdir=self.ck, logdir=self.ck,
                           command=lambda r: [sys.executable, self.script, *r['args']], poll=0.05)

    def started(self, name):
        path = os.path.join(self.ck, name + '.started')
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            return len(f.read())

    def test_resumes_unfinished_runs_in_order_and_leaves_the_rest(self):
        torch.save({'step': 10}, os.path.join(self.ck, 'done_latest.pt'))
        torch.save({'step': 4}, os.path.join(self.ck, 'half_latest.pt'))
        held = queue.take_lock('held', self.ck)               # another queue's trainer
        runs = [_run('half', 10, ['half', '10', 'run'], 1), _run('done', 10, ['done', '99', 'run'], 0),
                _run('held', 10, ['held', '10', 'run'], 2), _run('bad', 10, ['bad', '10', 'fail'], 3),
                _run('stuck', 10, ['stuck', '5', 'run'], 4)]
        runs.sort(key=lambda r: r['priority'])
        self.assertIn('running', queue.status(runs, self.ck)[2])
        self.queue(runs).run()
        held.close()
        self.assertEqual(queue.checkpoint_step('half', self.ck), 10)
        self.assertEqual(queue.checkpoint_step('done', self.ck), 10)    # finished: never started
        self.assertEqual([self.started(n) for n in ('done', 'half', 'held', 'bad', 'stuck')], [0, 1, 0, 1, 2])
        self.assertIn('exit 3', ' '.join(self.lines))                  # a failure is logged, not retried
        # 'stuck' ended at step 5, short of 10, and went no further when started again: left there
        self.assertEqual(queue.checkpoint_step('stuck', self.ck), 5)
        states = [line.split()[-1] for line in queue.status(runs, self.ck)]
        self.assertEqual(states, ['finished', 'finished', 'waiting', 'waiting', 'waiting'])

    def test_milestones_are_measured_once_into_the_history(self):
        history = os.path.join(self.ck, 'HISTORY.md')
        with open(history, 'w') as f:
            f.write('# History\n\n### queue milestone: other step 20 (earlier)\n')
        run = _run('rec', 40, ['rec', '25', 'run'])
        run.update(milestone=10, milestone_eval=['pack', '--lang', 'zh'])
        # (step, milestones in the history) -> the milestone due
        for step, want in ((None, None), (5, None), (25, 20), (30, 30)):
            self.assertEqual(queue.milestone_due(run, step, history), want, step)
        measured = []
        models = os.path.join(self.ck, 'models')
        os.makedirs(os.path.join(models, 'zh'))
        with open(os.path.join(models, 'zh', 'rec_model'), 'w') as f:
            f.write('step 20')

        def measure(r, snapshot):
            # the evaluation reads a copy taken when it starts: a new export
            # of the trainer's does not reach it
            measured.append((r['milestone_eval'], os.path.dirname(snapshot)))
            with open(os.path.join(models, 'zh', 'rec_model'), 'w') as f:
                f.write('step 25')
            return [sys.executable, '-c', f'print(open({os.path.join(snapshot, "zh", "rec_model")!r}).read())']
        for _ in range(2):                                 # the second queue finds it done
            q = self.queue([run])
            q.history, q.measure, q.models = history, measure, models
            q.run()
        self.assertEqual([m for m, _ in measured], [['pack', '--lang', 'zh']])
        self.assertFalse(os.path.exists(measured[0][1]))   # the copy is removed afterwards
        with open(history) as f:
            text = f.read()
        self.assertIn('### queue milestone: rec step 20 (', text)
        self.assertIn('    step 20\n', text)
        self.assertIn('`python -m ardux_train.eval pack --lang zh` (exit 0)', text)
        self.assertEqual(queue.milestones_done('rec', history), {20})
        self.assertEqual(queue.milestones_done('other', history), {20})
        self.assertIsNone(queue.milestone_due(run, 29, history))

    def test_sigterm_is_passed_on_and_waits_for_the_checkpoint(self):
        q = self.queue([_run('long', 100, ['long', '37', 'wait']), _run('next', 100, ['next', '100', 'run'])],
                       slots=1)
        q.start_next()
        self.assertTrue(queue.is_locked('long', self.ck))
        deadline = time.time() + 60
        while not os.path.exists(os.path.join(self.ck, 'long.ready')) and time.time() < deadline:
            time.sleep(0.05)
        q.stop()
        while q.running and time.time() < deadline:
            q.reap()
            time.sleep(0.05)
        self.assertFalse(q.running)
        self.assertEqual(queue.checkpoint_step('long', self.ck), 37)    # written after the signal
        self.assertFalse(queue.is_locked('long', self.ck))
        q.start_next()                                                  # stopping: nothing new starts
        self.assertEqual(self.started('next'), 0)


if __name__ == '__main__':
    unittest.main()
