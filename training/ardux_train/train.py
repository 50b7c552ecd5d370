"""Trains one model (run from training/):

    python -m ardux_train.train rec [--lang zh]   # text-line recogniser (Latin, or Chinese and Latin)
    python -m ardux_train.train det               # text detector
    python -m ardux_train.train cls               # line direction classifier
    python -m ardux_train.train ori               # page orientation model

A run starts from nothing or resumes from checkpoints/NAME_latest.pt. Its
settings are those of configs/NAME.json (rec_en.json / rec_zh.json for the
recogniser: the runs of the shipped models); any option given after the model
name overrides them, --config FILE reads another file, --smoke runs a few steps
in a temporary folder without a config. `python -m ardux_train.train det -h`
lists a trainer's options.
"""
import functools
import os
import sys
from importlib import import_module

from ardux_train.paths import CONFIGS

# model -> (trainer module, task of a trainer that trains more than one model)
TRAINERS = {'rec': ('ardux_train.trainers.rec', None),
            'det': ('ardux_train.trainers.det', None),
            'cls': ('ardux_train.trainers.classifier', 'cls'),
            'ori': ('ardux_train.trainers.classifier', 'ori')}


def default_config(model, argv):
    if '--smoke' in argv or '--export-from' in argv or any(a == '--config' or a.startswith('--config=')
                                                             for a in argv):
        return []
    name = model
    if model == 'rec':
        lang = 'en'
        for i, arg in enumerate(argv):
            if arg == '--lang' and i + 1 < len(argv):
                lang = argv[i + 1]
            elif arg.startswith('--lang='):
                lang = arg.split('=', 1)[1]
        name = f'rec_{lang}'
    path = os.path.join(CONFIGS, f'{name}.json')
    return ['--config', path] if os.path.exists(path) else []


def trainer(model):
    """(module, main) of the trainer of `model`: main(argv) runs it."""
    name, task = TRAINERS[model]
    module = import_module(name)
    return module, module.main if task is None else functools.partial(module.main, task=task)


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if not argv or argv[0] not in TRAINERS:
        print(__doc__, file=sys.stderr)
        raise SystemExit(2 if not argv or argv[0] not in ('-h', '--help') else 0)
    model, rest = argv[0], argv[1:]
    _, run = trainer(model)
    return run(default_config(model, rest) + rest)


if __name__ == '__main__':
    main()
