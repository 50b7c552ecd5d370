#!/usr/bin/env python3
"""ONNX export of the recogniser, and its check against PyTorch.

The exported graph takes float32 [1,3,48,W] (any W >= 1, dynamic) and gives
float32 [1,T,N] probabilities (dynamic T). The check runs onnx.checker, then
ONNX Runtime (through training/ort_run, compiled on demand against
third_party/onnxruntime) on a few inputs, and compares with PyTorch.

    python3 training/export.py --ckpt training/checkpoints/rec_best.pt --out models/rec/rec_model
    python3 training/export.py --check models/rec/rec_model --ckpt training/checkpoints/rec_best.pt
    python3 training/export.py --bench models/rec/rec_model       # ms per 48x320 line
"""
import io
import os
import subprocess
import sys
import tempfile

import numpy as np
import onnx
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from common import write_atomic  # noqa: E402
from model import Exported, Recogniser  # noqa: E402

ORT_DIR = os.environ.get('ORT_DIR', os.path.join(ROOT, 'third_party', 'onnxruntime'))
ORT_RUN_SRC = os.path.join(HERE, 'ort_run.cpp')
OPSET = 13


def export(net, path):
    net.eval()
    m = Exported(net).eval()
    x = torch.zeros(1, 3, 48, 160)
    buf = io.BytesIO()
    with torch.no_grad():
        torch.onnx.export(m, x, buf, opset_version=OPSET, input_names=['x'], output_names=['probs'],
                          dynamic_axes={'x': {3: 'width'}, 'probs': {1: 'steps'}},
                          do_constant_folding=True)
    proto = onnx.load_from_string(buf.getvalue())
    proto.graph.output[0].type.tensor_type.shape.dim[0].dim_value = 1     # batch of one, as the input
    proto.doc_string = 'Ardux OCR text-line recogniser: [1,3,48,W] BGR (p/127.5-1) -> [1,ceil(W/4),N] probabilities'
    onnx.checker.check_model(proto)
    os.makedirs(os.path.dirname(os.path.abspath(path)) or '.', exist_ok=True)
    write_atomic(path, lambda tmp: onnx.save(proto, tmp))
    return path


def ort_tool(build_dir=None):
    """Compiles training/ort_run.cpp once (cached next to the sources' hash)."""
    build_dir = build_dir or os.path.join(HERE, 'build')
    os.makedirs(build_dir, exist_ok=True)
    exe = os.path.join(build_dir, 'ort_run')
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(ORT_RUN_SRC):
        inc, lib = os.path.join(ORT_DIR, 'include'), os.path.join(ORT_DIR, 'lib')
        write_atomic(exe, lambda tmp: subprocess.run(
            ['g++', '-O2', '-std=c++17', ORT_RUN_SRC, '-o', tmp, f'-I{inc}', f'-L{lib}', '-lonnxruntime',
             f'-Wl,-rpath,{lib}'], check=True))
    return exe


def ort_run(model_path, x, repeat=0):
    """Runs the model in ONNX Runtime; returns (output array, ms per run or None)."""
    exe = ort_tool()
    x = np.ascontiguousarray(x, np.float32)
    with tempfile.TemporaryDirectory() as d:
        fi, fo = os.path.join(d, 'in.f32'), os.path.join(d, 'out.f32')
        x.tofile(fi)
        cmd = [exe, model_path, fi, fo] + [str(s) for s in x.shape]
        if repeat:
            cmd += ['--repeat', str(repeat)]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f'ort_run failed: {r.stderr.strip()}')
        ms, shape = None, None
        for line in r.stdout.split('\n'):
            if line.startswith('ms '):
                ms = float(line.split()[1])
            elif line.startswith('shape'):
                shape = [int(v) for v in line.split()[1:]]
        y = np.fromfile(fo, np.float32).reshape(shape)
    return y, ms


def ort_run_many(model_path, xs):
    """Runs several inputs (each its own shape) in one ONNX Runtime session."""
    exe = ort_tool()
    with tempfile.TemporaryDirectory() as d:
        jobs = []
        for i, x in enumerate(xs):
            fi, fo = os.path.join(d, f'{i}.in'), os.path.join(d, f'{i}.out')
            np.ascontiguousarray(x, np.float32).tofile(fi)
            jobs.append(f'{fi} {fo} ' + ' '.join(str(s) for s in x.shape))
        lst = os.path.join(d, 'jobs.txt')
        with open(lst, 'w') as f:
            f.write('\n'.join(jobs) + '\n')
        r = subprocess.run([exe, model_path, '--list', lst], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f'ort_run failed: {r.stderr.strip()}')
        shapes = [[int(v) for v in l.split()[1:]] for l in r.stdout.split('\n') if l.startswith('shape')]
        return [np.fromfile(os.path.join(d, f'{i}.out'), np.float32).reshape(s) for i, s in enumerate(shapes)]


def check(model_path, net, widths=(1, 3, 47, 160, 333, 800), seed=0, tol=1e-4):
    """onnx.checker + ORT vs PyTorch on random and line-like inputs. Returns max abs diff."""
    onnx.checker.check_model(onnx.load(model_path))
    net.eval()
    m = Exported(net).eval()
    rng = np.random.default_rng(seed)
    worst = 0.0
    for w in widths:
        x = rng.uniform(-1, 1, (1, 3, 48, w)).astype(np.float32)
        if w > 100:                          # mostly white with dark strokes, like a line
            x = np.where(rng.random((1, 1, 48, w)) < 0.85, 1.0, -0.9).astype(np.float32).repeat(3, 1)
        with torch.no_grad():
            ref = m(torch.from_numpy(x)).numpy()
        got, _ = ort_run(model_path, x)
        if got.shape != ref.shape:
            raise AssertionError(f'width {w}: ORT shape {got.shape} != PyTorch {ref.shape}')
        if ref.shape[1] != (w + 3) // 4:
            raise AssertionError(f'width {w}: {ref.shape[1]} steps, expected {(w + 3) // 4}')
        if not np.allclose(got.sum(2), 1, atol=1e-4):
            raise AssertionError('output rows are not probabilities')
        worst = max(worst, float(np.abs(got - ref).max()))
    if worst > tol:
        raise AssertionError(f'ORT differs from PyTorch by {worst:.2e} (> {tol})')
    return worst


def bench(model_path, width=320, repeat=200):
    x = np.random.default_rng(0).uniform(-1, 1, (1, 3, 48, width)).astype(np.float32)
    return ort_run(model_path, x, repeat=repeat)[1]


def load_net(ckpt_path):
    ck = torch.load(ckpt_path, map_location='cpu')
    net = Recogniser(ck['nclass'], **ck.get('arch', {}))
    net.load_state_dict(ck['model'])
    return net.eval()


if __name__ == '__main__':
    import argparse
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--ckpt')
    ap.add_argument('--out')
    ap.add_argument('--check')
    ap.add_argument('--bench')
    a = ap.parse_args()
    torch.set_num_threads(1)
    if a.out:
        export(load_net(a.ckpt), a.out)
        d = check(a.out, load_net(a.ckpt))
        print(f'exported {a.out} ({os.path.getsize(a.out) / 1e6:.2f} MB); ORT vs PyTorch max abs diff {d:.2e}')
    if a.check:
        d = check(a.check, load_net(a.ckpt))
        print(f'ORT vs PyTorch max abs diff {d:.2e}')
    if a.bench:
        print(f'{bench(a.bench):.2f} ms per 48x320 line (ONNX Runtime, 1 thread)')
