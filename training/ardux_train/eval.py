"""Evaluations (run from training/):

    python -m ardux_train.eval rec-heldout [...]   # recogniser: CER on held-out rendered and clean lines
    python -m ardux_train.eval rec-pages [...]     # recogniser on the sample pages (classical line boxes)
    python -m ardux_train.eval det [...]           # detector (--heldout, --bench) and the whole library (--pages, --turns)
    python -m ardux_train.eval cls [...]           # direction classifier (rendered crops, page crops, --library)
    python -m ardux_train.eval ori --score-dir DIR # orientation model over the four turns of each page
    python -m ardux_train.eval pack --lang zh      # a language pack's figures: lines, its pages, English pages
    python -m ardux_train.eval conditions [...]    # the library on the held-out condition sets, score calibration
    python -m ardux_train.eval calibrate [...]     # the recogniser's softmax temperature for honest word scores

`python -m ardux_train.eval det -h` lists the options of one.
"""
import sys
from importlib import import_module

EVALS = {'rec-heldout': 'ardux_train.evals.heldout', 'rec-pages': 'ardux_train.evals.pages',
         'det': 'ardux_train.evals.det', 'cls': 'ardux_train.evals.cls', 'ori': 'ardux_train.evals.ori',
         'pack': 'ardux_train.evals.pack', 'conditions': 'ardux_train.evals.conditions',
         'calibrate': 'ardux_train.evals.calibrate'}


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if not argv or argv[0] not in EVALS:
        print(__doc__, file=sys.stderr)
        raise SystemExit(2 if not argv or argv[0] not in ('-h', '--help') else 0)
    return import_module(EVALS[argv[0]]).main(argv[1:])


if __name__ == '__main__':
    main()
