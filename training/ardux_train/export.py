#!/usr/bin/env python3
"""Export and check, for every model, from the command line (the work itself
is in exporter.py): ONNX export with the model's contract in its metadata,
onnx.checker, and ONNX Runtime (the C++ API, through training/native/ort_run.cpp
built by CMake) against PyTorch. det, cls and ori go through their trainer's
--export-from.

    python -m ardux_train.export rec --ckpt checkpoints/rec_best.pt --out ../models/rec/rec_model
    python -m ardux_train.export det --ckpt checkpoints/det_latest.pt --out ../models/det/det_model
    python -m ardux_train.export cls --ckpt checkpoints/cls_latest.pt --out ../models/det/cls_model
    python -m ardux_train.export ori --ckpt checkpoints/ori_latest.pt --out ../models/ori/ori_model
    python -m ardux_train.export check-rec --ckpt checkpoints/rec_best.pt --model ../models/rec/rec_model
    python -m ardux_train.export bench ../models/rec/rec_model      # ms per 48x320 line
    python -m ardux_train.export stamp                              # contracts into the shipped models
    python -m ardux_train.export temperature ../models/rec/rec_model --temperature 1.7

`temperature` softens the probabilities of an exported recogniser in place
(softmax(logits / T), the decoded text unchanged) so that its scores say how
often a word is right; T comes from `python -m ardux_train.eval calibrate`.
Run it after every recogniser export that is to be shipped.

The recogniser's graph takes float32 [1,3,48,W] (any W >= 1) and gives
float32 [1,ceil(W/4),N] probabilities.
"""
import argparse
import os

import onnx
import torch

from ardux_train import contract
from ardux_train import train
from ardux_train.exporter import (bench, check, export, free_batch_shipped, load_net, set_temperature,
                                  stamp_shipped)
from ardux_train.paths import MODELS


def main(argv=None):
    ap = argparse.ArgumentParser(prog='python -m ardux_train.export', description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('what', choices=['rec', 'det', 'cls', 'ori', 'check-rec', 'bench', 'stamp', 'show',
                                     'temperature', 'free-batch'])
    ap.add_argument('model', nargs='?', help='bench / show: the ONNX file')
    ap.add_argument('--ckpt', help='the checkpoint to export or check against')
    ap.add_argument('--out', help='where to write the model')
    ap.add_argument('--keys', help='rec: the character list (default: the one whose size fits the checkpoint)')
    ap.add_argument('--models', default=MODELS, help='stamp, free-batch: the models folder')
    ap.add_argument('--temperature', type=float, help='temperature: the recogniser\'s softmax temperature (1: none)')
    a = ap.parse_args(argv)
    torch.set_num_threads(1)
    if a.what == 'rec':
        net = load_net(a.ckpt)
        keys = a.keys or keys_for(net.fc.out_features)
        export(net, a.out, keys, trained_with=f'rec step {torch.load(a.ckpt, map_location="cpu")["step"]}')
        d = check(a.out, net)
        print(f'exported {a.out} ({os.path.getsize(a.out) / 1e6:.2f} MB); ORT vs PyTorch max abs diff {d:.2e}')
    elif a.what == 'check-rec':
        print(f'ORT vs PyTorch max abs diff {check(a.model or a.out, load_net(a.ckpt)):.2e}')
    elif a.what == 'bench':
        print(f'{bench(a.model):.2f} ms per 48x320 line (ONNX Runtime, 1 thread)')
    elif a.what == 'stamp':
        stamp_shipped(a.models)
    elif a.what == 'free-batch':
        free_batch_shipped(a.models)
    elif a.what == 'temperature':
        if a.model is None or a.temperature is None or not a.temperature > 0:
            ap.error('temperature needs the ONNX file and --temperature T > 0')
        n = set_temperature(a.model, a.temperature)
        print(f'{a.model}: temperature {a.temperature:g}; decoded classes unchanged on {n} inputs')
    elif a.what == 'show':
        print(contract.to_json(contract.read(onnx.load(a.model))))
    else:
        train.main([a.what, '--export-from', a.ckpt] + (['--out', a.out] if a.out else []))


def keys_for(nclass):
    """The shipped character list with nclass - 2 entries."""
    for p in (os.path.join(MODELS, 'keys.txt'), os.path.join(MODELS, 'zh', 'keys.txt')):
        if len(contract.read_list_entries(p)) + 2 == nclass:
            return p
    raise ValueError(f'no shipped character list has {nclass - 2} entries: give --keys')


if __name__ == '__main__':
    main()
