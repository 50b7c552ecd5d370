"""The recogniser's held-out line sets: rendered lines whose text comes from
the held-out corpus split, every font family equally represented, drawn with
fixed seeds. The trainer scores itself on them and the evaluations
(evals/heldout.py, evals/calibrate.py) draw the same ones.
"""
import random

from ardux_train.data.conditions import Conditions
from ardux_train.loop import cached


def make_eval_set(renderer, n, seed, clean=False, families=None, conditions=()):
    """n held-out lines, every family equally represented; with `conditions`
    (names) the lines take them in turn."""
    rng = random.Random(seed)
    out = []
    fams = families or renderer.families
    for i in range(n):
        fam = fams[i % len(fams)]
        if conditions:
            renderer.conditions = Conditions({conditions[i % len(conditions)]: 1.0})
        img, text, info = renderer.sample(rng, family=fam, clean=clean)
        out.append((img, text, info))
    renderer.conditions = None
    return out


def load_eval_set(path, renderer, n, seed, clean=False):
    return cached(path, lambda: make_eval_set(renderer, n, seed, clean))
