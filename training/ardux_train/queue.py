"""The training queue: every unfinished run, in priority order, each resumed
from its own checkpoint (run from training/):

    nohup /usr/bin/python3 -m ardux_train.queue >> logs/queue.out 2>&1 &
    /usr/bin/python3 -m ardux_train.queue --status

configs/queue.json lists the runs: name (its checkpoints/NAME_latest.pt),
priority (lower first), the trainer's arguments (what follows
`python -m ardux_train.train`), and the step at which the run is finished.
A run is finished when its checkpoint has reached that step. Up to `slots`
runs train at once (each with the threads its arguments give, e.g.
--threads 0); the next waits for a slot. Each run holds checkpoints/NAME.lock
while its trainer lives (the trainer inherits the lock), so a second queue
never starts a second trainer of the same run. SIGTERM is passed on to every
trainer; the queue waits until each has written its checkpoint and ended.
A trainer that fails is logged and not started again by this queue.

A run with "milestone": N and "milestone_eval": [eval arguments] is measured
whenever its checkpoint passes a multiple of N (so N should be a multiple of
the run's evaluation interval: its export of that step is then in place):
`python -m ardux_train.eval ARGS` runs at low priority beside the training and
its output goes into HISTORY.md under a heading "queue milestone: NAME step S",
which is also how a restarted queue knows that milestone is done.
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from ardux_train.paths import CHECKPOINTS, CONFIGS, LOGS, ROOT, TRAINING

QUEUE = os.path.join(CONFIGS, 'queue.json')
HISTORY = os.path.join(TRAINING, 'HISTORY.md')
MILESTONE = 'queue milestone: {name} step {step}'


def read_queue(path):
    """The runs of a queue file, in the order they are taken; a clear error
    for a malformed one."""
    try:
        with open(path, encoding='utf-8') as f:
            q = json.load(f)
    except (OSError, ValueError) as e:
        raise SystemExit(f'queue: cannot read {path}: {e}')
    runs = q.get('runs') if isinstance(q, dict) else None
    if not isinstance(runs, list) or not runs:
        raise SystemExit(f'queue: {path} needs a non-empty list "runs"')
    seen = set()
    for i, r in enumerate(runs):
        ok = isinstance(r, dict) and isinstance(r.get('name'), str) and r['name'].isidentifier() \
            and isinstance(r.get('args'), list) and all(isinstance(a, str) for a in r['args']) and r['args'] \
            and isinstance(r.get('until'), int) and isinstance(r.get('priority', 0), (int, float))
        if not ok:
            raise SystemExit(f'queue: {path}: run {i} needs "name" (a word), "args" (strings), "until" (a step) '
                             f'and a numeric "priority"')
        if 'milestone' in r and not (isinstance(r['milestone'], int) and r['milestone'] > 0
                                     and isinstance(r.get('milestone_eval'), list) and r['milestone_eval']):
            raise SystemExit(f'queue: {path}: run {r["name"]}: "milestone" needs a step count above 0 and '
                             f'"milestone_eval" the eval arguments')
        if r['name'] in seen:
            raise SystemExit(f'queue: {path}: run {r["name"]} is listed twice')
        seen.add(r['name'])
    slots = q.get('slots', 2)
    if not isinstance(slots, int) or slots < 1:
        raise SystemExit(f'queue: {path}: "slots" must be a count of 1 or more')
    return sorted(runs, key=lambda r: r.get('priority', 0)), slots


_steps = {}


def checkpoint_step(name, ckdir=CHECKPOINTS):
    """The step of checkpoints/NAME_latest.pt, or None when there is none
    (read again only when the file changed)."""
    path = os.path.join(ckdir, f'{name}_latest.pt')
    try:
        st = os.stat(path)
    except OSError:
        return None
    key = (st.st_mtime_ns, st.st_size, st.st_ino)
    if _steps.get(path, (None,))[0] != key:
        import torch
        try:
            step = int(torch.load(path, map_location='cpu')['step'])
        except Exception:                           # noqa: BLE001 - a file caught half written
            # a trainer that writes in place can be read mid-write: keep the step last
            # read (or none) and look again when the file changes
            return _steps.get(path, (None, None))[1]
        _steps[path] = (key, step)
    return _steps[path][1]


def milestones_done(name, history=HISTORY):
    """The steps of NAME's milestones already in the history file."""
    try:
        with open(history, encoding='utf-8') as f:
            text = f.read()
    except OSError:
        return set()
    pattern = re.escape(MILESTONE.format(name=name, step='@')).replace('@', r'(\d+)')
    return {int(m) for m in re.findall(pattern, text)}


def milestone_due(run, step, history=HISTORY):
    """The latest milestone step that `step` has passed and the history lacks, or None."""
    every = run.get('milestone')
    if not every or step is None or step < every:
        return None
    m = step // every * every
    return None if m in milestones_done(run['name'], history) else m


def take_lock(name, ckdir=CHECKPOINTS):
    """An open file holding checkpoints/NAME.lock, or None when another
    process holds it."""
    f = open(os.path.join(ckdir, f'{name}.lock'), 'a')
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        f.close()
        return None
    return f


def is_locked(name, ckdir=CHECKPOINTS):
    if not os.path.exists(os.path.join(ckdir, f'{name}.lock')):
        return False
    f = take_lock(name, ckdir)
    if f is None:
        return True
    f.close()
    return False


def status(runs, ckdir=CHECKPOINTS):
    """One line per run: name, priority, step / until, and its state."""
    lines = []
    for r in runs:
        step = checkpoint_step(r['name'], ckdir)
        state = ('finished' if step is not None and step >= r['until']
                 else 'running' if is_locked(r['name'], ckdir) else 'waiting')
        lines.append(f'{r["name"]:16s} priority {r.get("priority", 0):<4} step {step if step is not None else "-"}'
                     f' / {r["until"]}  {state}')
    return lines


def trainer_command(run):
    return [sys.executable, '-m', 'ardux_train.train', *run['args']]


def eval_command(run, models=None):
    """The milestone's evaluation; with models, it reads that folder instead of ../models."""
    extra = ['--models', models] if models else []
    return ['nice', '-n', '19', sys.executable, '-m', 'ardux_train.eval', *run['milestone_eval'], *extra]


def snapshot_models(source):
    """A copy of the models folder in a new temporary folder: a trainer may
    export a new best while a milestone is measured, and every page of the
    milestone must be read by the same model."""
    import tempfile
    folder = tempfile.mkdtemp(prefix='ardux-milestone-')
    shutil.copytree(source, os.path.join(folder, 'models'))
    return folder


class Queue:
    def __init__(self, runs, slots, say, ckdir=CHECKPOINTS, logdir=LOGS, command=trainer_command, poll=5.0,
                 history=HISTORY, measure=eval_command, models=os.path.join(ROOT, 'models')):
        self.runs, self.slots, self.say = runs, slots, say
        self.ckdir, self.logdir, self.command, self.poll = ckdir, logdir, command, poll
        self.history, self.measure, self.models = history, measure, models
        self.measuring = None                      # (run, step, Popen, output file, snapshot) of the milestone being measured
        self.running = {}                          # name -> (Popen, lock file, log file, first step)
        self.done = set()                          # finished, failed or held by another process
        self.stopping = False

    def start_next(self):
        if self.stopping:
            return
        for r in self.runs:
            if len(self.running) >= self.slots:
                return
            name = r['name']
            if name in self.done or name in self.running:
                continue
            step = checkpoint_step(name, self.ckdir)
            if step is not None and step >= r['until']:
                self.done.add(name)
                continue
            lock = take_lock(name, self.ckdir)
            if lock is None:
                self.say(f'{name}: another process holds {name}.lock; left to it')
                self.done.add(name)
                continue
            os.makedirs(self.logdir, exist_ok=True)
            log = open(os.path.join(self.logdir, f'{name}_queue.out'), 'a')
            p = subprocess.Popen(self.command(r), cwd=TRAINING, stdout=log, stderr=subprocess.STDOUT,
                                 pass_fds=(lock.fileno(),), start_new_session=True)
            self.running[name] = (p, lock, log, step)
            self.say(f'{name}: started from step {step if step is not None else 0} (pid {p.pid})')

    def reap(self):
        for name, (p, lock, log, first) in list(self.running.items()):
            rc = p.poll()
            if rc is None:
                continue
            del self.running[name]
            lock.close()
            log.close()
            step = checkpoint_step(name, self.ckdir)
            self.say(f'{name}: trainer ended (exit {rc}) at step {step}')
            if rc != 0 or self.stopping or step == first:
                self.done.add(name)               # failed, stopped, or ends without getting further
            # a clean exit short of `until` that got further (e.g. --stop-after) is started again

    def milestones(self):
        """Finishes the milestone being measured (its output into the history)
        or starts the next one that is due; one at a time."""
        if self.measuring:
            run, step, p, out, snapshot = self.measuring
            if p.poll() is None:
                return
            self.measuring = None
            shutil.rmtree(snapshot, ignore_errors=True)
            out.seek(0)
            text = out.read().decode('utf-8', 'replace').strip().splitlines()
            out.close()
            if self.stopping and p.returncode:
                return                                  # cut short by SIGTERM: measured again next time
            head = MILESTONE.format(name=run['name'], step=step)
            cmd = ' '.join(['python -m ardux_train.eval', *run['milestone_eval']])
            with open(self.history, 'a', encoding='utf-8') as f:
                f.write(f'\n### {head} ({time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())})\n\n'
                        f'`{cmd}` (exit {p.returncode}):\n\n' + ''.join(f'    {t}\n' for t in text[-30:]))
            self.say(f'{run["name"]}: milestone step {step} measured (exit {p.returncode}), in {self.history}')
            return
        if self.stopping:
            return
        for run in self.runs:
            step = milestone_due(run, checkpoint_step(run['name'], self.ckdir), self.history)
            if step is not None:
                import tempfile
                out = tempfile.TemporaryFile()
                snapshot = snapshot_models(self.models)
                p = subprocess.Popen(self.measure(run, os.path.join(snapshot, 'models')), cwd=TRAINING, stdout=out, stderr=subprocess.STDOUT,
                                     start_new_session=True)
                self.measuring = (run, step, p, out, snapshot)
                self.say(f'{run["name"]}: measuring milestone step {step} (pid {p.pid})')
                return

    def stop(self, *_):
        if not self.stopping:
            self.stopping = True
            self.say('SIGTERM: passed on to the trainers; waiting for their checkpoints')
            for p, *_ in self.running.values():
                p.send_signal(signal.SIGTERM)
            if self.measuring:
                self.measuring[2].send_signal(signal.SIGTERM)

    def run(self):
        previous = signal.signal(signal.SIGTERM, self.stop)
        try:
            while True:
                self.reap()
                self.start_next()
                self.milestones()
                if not self.running and not self.measuring:
                    self.milestones()                   # the last run's last milestone
                    if not self.measuring:
                        break
                time.sleep(self.poll)
        finally:
            signal.signal(signal.SIGTERM, previous)
        self.say('queue ' + ('stopped' if self.stopping else 'empty: every run finished, failed or held elsewhere'))


def main(argv=None):
    from ardux_train.loop import Log
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--queue', default=QUEUE, help='the queue file (default configs/queue.json)')
    ap.add_argument('--status', action='store_true', help='show each run\'s step and state, start nothing')
    a = ap.parse_args(argv)
    runs, slots = read_queue(a.queue)
    if a.status:
        print('\n'.join(status(runs)))
        return
    Queue(runs, slots, Log(os.path.join(LOGS, 'queue.log'))).run()


if __name__ == '__main__':
    main()
