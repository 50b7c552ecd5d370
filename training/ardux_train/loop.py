"""The training loop every trainer runs (steps, progress log, evaluation
hook, checkpoints, stop on SIGTERM or after a time), and what goes with it:
the learning-rate schedule, the weight average, the log, files written whole
or not at all (checkpoints, exported models, data caches)."""
import hashlib
import math
import os
import pickle
import signal
import time


def cosine_lr(step, total, base, warm, low):
    """Linear warm-up to `base` over the first `warm` steps, then half a cosine
    down to `low` at step `total` (and `low` after it)."""
    if step < warm:
        return base * (step + 1) / warm
    t = min(1.0, (step - warm) / max(1, total - warm))
    return low + (base - low) * 0.5 * (1 + math.cos(math.pi * t))


def write_atomic(path, write):
    """Calls write(tmp) on a temporary name beside `path`, then moves it into
    place, so a reader (or a resumed run after a kill) never sees half a file.
    The name carries the process id: two trainers may build the same cache."""
    tmp = f'{path}.{os.getpid()}.tmp'
    try:
        write(tmp)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def fingerprint(obj):
    """A short digest of a held-out set. Checkpoints keep it: a best score
    carried over from another set (rendered on another machine, or by a changed
    generator) does not compare, and is dropped on resume."""
    return hashlib.md5(pickle.dumps(obj, protocol=4)).hexdigest()[:16]


def save_torch(obj, path):
    import torch
    write_atomic(path, lambda tmp: torch.save(obj, tmp))


def cached(path, build, keep=True):
    """The pickled object at `path`; built by build() and stored there first
    when missing (stored only with `keep`, e.g. not for smoke runs)."""
    if os.path.exists(path):
        with open(path, 'rb') as f:
            return pickle.load(f)
    data = build()
    if keep:
        os.makedirs(os.path.dirname(path) or '.', exist_ok=True)

        def dump(tmp):
            with open(tmp, 'wb') as f:
                pickle.dump(data, f, protocol=4)
        write_atomic(path, dump)
    return data


class Log:
    """Timestamped lines to stdout and appended to a file (None: stdout only)."""

    def __init__(self, path, stamp='%H:%M:%S'):
        self.path, self.stamp = path, stamp
        if path:
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)

    def __call__(self, msg):
        line = f'{time.strftime(self.stamp)} {msg}'
        print(line, flush=True)
        if self.path:
            with open(self.path, 'a', encoding='utf-8') as f:
                f.write(line + '\n')


def ema_update(ema, net, decay):
    """ema <- decay * ema + (1 - decay) * net, for weights and float buffers;
    integer buffers (batch norm's counts) are copied."""
    import torch
    with torch.no_grad():
        for pe, p in zip(ema.parameters(), net.parameters()):
            pe.mul_(decay).add_(p.detach(), alpha=1 - decay)
        for be, b in zip(ema.buffers(), net.buffers()):
            if be.dtype.is_floating_point:
                be.mul_(decay).add_(b, alpha=1 - decay)
            else:
                be.copy_(b)


class Loop:
    """The steps of a run, the same for every trainer.

    run(step, train_step, progress, evaluate, save) calls train_step(step) for
    each step up to `steps`; it returns a dict of numbers that are summed over
    the steps between two progress lines, which progress(step, sums, n, seconds)
    turns into the line logged every `log_every` steps. Every `eval_every`
    steps and at the last one, evaluate(step) runs and a checkpoint follows
    (save(step)); an evaluation that fails for the system's reasons (OSError: a
    helper program being rebuilt, a full disk) is logged and the run goes on,
    the next evaluation tries again. Besides, a checkpoint at least every
    `ckpt_minutes`. SIGTERM
    (kill PID) and `stop_after` minutes stop the run with a checkpoint. Returns
    the step reached."""

    def __init__(self, say, steps, eval_every, log_every=50, ckpt_minutes=5.0, stop_after=0.0):
        self.say, self.steps, self.eval_every, self.log_every = say, steps, eval_every, log_every
        self.ckpt_minutes, self.stop_after = ckpt_minutes, stop_after
        self.stop = []

    def run(self, step, train_step, progress, evaluate, save):
        previous = signal.signal(signal.SIGTERM, lambda *_: self.stop.append(1))
        try:
            return self._run(step, train_step, progress, evaluate, save)
        finally:
            signal.signal(signal.SIGTERM, previous)

    def _run(self, step, train_step, progress, evaluate, save):
        start = last_ck = tick = time.time()
        sums, n = {}, 0
        while step < self.steps:
            if self.stop:
                save(step)
                self.say(f'stopped by SIGTERM at step {step} (checkpoint written)')
                return step
            for k, v in train_step(step).items():
                sums[k] = sums.get(k, 0.0) + v
            step += 1
            n += 1
            if step % self.log_every == 0:
                self.say(progress(step, sums, n, time.time() - tick))
                sums, n, tick = {}, 0, time.time()
            if step % self.eval_every == 0 or step == self.steps:
                try:
                    evaluate(step)
                except OSError as e:
                    self.say(f'evaluation at step {step} failed, training goes on: {e}')
                save(step)
                last_ck = time.time()
            elif time.time() - last_ck > self.ckpt_minutes * 60:
                save(step)
                last_ck = time.time()
                self.say(f'checkpoint at step {step}')
            if self.stop_after and time.time() - start > self.stop_after * 60:
                save(step)
                self.say(f'stopping after {self.stop_after} min at step {step} (checkpoint written)')
                return step
        save(step)
        return step


def read_cpu_times(path='/proc/stat'):
    """(busy, all) seconds of the whole machine so far, summed over its cores."""
    with open(path, encoding='ascii') as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    user, nice, system, idle, iowait = fields[:5]
    rest = sum(fields[5:8])                       # irq, softirq, steal (guest time is within user)
    tick = os.sysconf('SC_CLK_TCK')
    busy = user + nice + system + rest
    return busy / tick, (busy + idle + iowait) / tick


def idle_threads(before, after, own_s, cores, cap):
    """Threads a run may use: the cores the rest of the machine left idle
    between two read_cpu_times() readings, its own CPU time `own_s` over that
    span not counted as busy; at least 1, at most `cap`. Half a core counts
    as busy, so a run never takes the last core a build is about to use."""
    busy = (after[0] - before[0]) - own_s
    span = (after[1] - before[1]) / max(1, cores)         # wall seconds the readings span
    if span <= 0:
        return 1
    others = max(0.0, busy / span)                        # cores the rest of the machine kept busy
    return int(max(1, min(cap, math.floor(cores - others - 0.5))))


class Cores:
    """--threads for a trainer: N > 0 fixes the thread count; 0 follows the
    machine, every `every` seconds (check() between steps) set to the cores the
    rest of the machine leaves idle (idle_threads). Returns the count when it
    changed, else None."""

    def __init__(self, threads, every=20.0, cap=None, stat='/proc/stat', set_threads=None, cores=None):
        import torch
        if threads < 0:
            raise ValueError(f'threads {threads}: expected 0 (follow the machine) or a count')
        self.fixed = threads
        self.every, self.stat = every, stat
        self.cores = cores or (len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else os.cpu_count())
        self.cap = cap or self.cores
        self.set_threads = set_threads or torch.set_num_threads
        self.now = 1 if threads == 0 else threads
        self.set_threads(self.now)
        self.last = None

    def check(self):
        if self.fixed:
            return None
        t = time.monotonic()
        if self.last and t - self.last[0] < self.every:
            return None
        try:
            reading = read_cpu_times(self.stat)
        except (OSError, ValueError, IndexError):
            return None                                   # no /proc/stat: stay as we are
        own = time.process_time()
        if self.last is None:
            self.last = (t, reading, own)
            return None
        n = idle_threads(self.last[1], reading, own - self.last[2], self.cores, self.cap)
        self.last = (t, reading, own)
        if n == self.now:
            return None
        self.now = n
        self.set_threads(n)
        return n


def config_defaults(ap, path):
    """Sets the defaults of argparse parser ap from the JSON object at path
    (keys are the options' names, with - or _); options given on the command
    line still win. Unknown keys are an error."""
    import json
    with open(path, encoding='utf-8') as f:
        values = json.load(f)
    known = {a.dest for a in ap._actions}
    values = {k.replace('-', '_'): v for k, v in values.items() if not k.startswith('_')}
    unknown = sorted(set(values) - known)
    if unknown:
        raise SystemExit(f'{path}: unknown settings {", ".join(unknown)}')
    ap.set_defaults(**values)


def parse_args(ap, argv=None):
    """ap.parse_args(argv) with --config FILE: a JSON object of settings that
    become the options' defaults (the command line still wins)."""
    ap.add_argument('--config', help='JSON file of settings (see training/configs/); the command line wins')
    pre, _ = ap.parse_known_args(argv)
    if pre.config:
        config_defaults(ap, pre.config)
    return ap.parse_args(argv)
