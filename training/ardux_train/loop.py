"""Pieces every trainer shares: the learning-rate schedule, and files that are
written whole or not at all (checkpoints, exported models, data caches)."""
import hashlib
import math
import os
import pickle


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
