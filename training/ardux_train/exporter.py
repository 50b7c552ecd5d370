"""Export and check, for every model: ONNX export with the model's contract
in its metadata, onnx.checker, and ONNX Runtime (the C++ API, through
training/native/ort_run.cpp built by CMake) against PyTorch; the contracts
stamped into the shipped models, and the recogniser's softmax temperature.
The trainers export through these; `python -m ardux_train.export` (export.py)
is their command line.

The recogniser's graph takes float32 [1,3,48,W] (any W >= 1) and gives
float32 [1,ceil(W/4),N] probabilities.
"""
import io
import os
import subprocess
import tempfile

import numpy as np
import onnx
from onnx import helper, numpy_helper
import torch

from ardux_train import contract
from ardux_train.loop import write_atomic
from ardux_train.models.recogniser import Exported, Recogniser
from ardux_train.paths import MODELS, native_tool

OPSET = 13


BATCH = 'batch'


def free_batch(proto):
    """Names the leading dimension of every graph input and output that is not
    a weight 'batch' where it is fixed at 1, so ONNX Runtime takes several
    crops in one run without the library editing the graph. Returns how many
    dimensions changed."""
    weights = {i.name for i in proto.graph.initializer}
    changed = 0
    for v in list(proto.graph.input) + list(proto.graph.output):
        if v.name in weights or not v.type.tensor_type.HasField('shape'):
            continue
        dims = v.type.tensor_type.shape.dim
        if len(dims) and dims[0].HasField('dim_value') and dims[0].dim_value == 1:
            dims[0].dim_param = BATCH                 # clears dim_value (a oneof)
            changed += 1
    return changed


def save_model(proto, path, c):
    """Frees the batch dimension, stamps the contract c into the model, runs
    onnx.checker and writes the file whole (temporary name, then rename)."""
    free_batch(proto)
    contract.stamp(proto, c)
    onnx.checker.check_model(proto)
    os.makedirs(os.path.dirname(os.path.abspath(path)) or '.', exist_ok=True)
    write_atomic(path, lambda tmp: onnx.save(proto, tmp))
    return path


def to_onnx(module, dummy, output_name, dynamic_axes=None):
    """torch.onnx.export of module (eval mode) into an in-memory ModelProto, with
    a free batch dimension on input and output besides dynamic_axes."""
    module.eval()
    dynamic_axes = {name: {0: BATCH, **(dynamic_axes or {}).get(name, {})} for name in ('x', output_name)}
    buf = io.BytesIO()
    with torch.no_grad():
        torch.onnx.export(module, dummy, buf, opset_version=OPSET, input_names=['x'], output_names=[output_name],
                          dynamic_axes=dynamic_axes, do_constant_folding=True)
    return onnx.load_from_string(buf.getvalue())


def compare(path, module, xs, tol=1e-4):
    """onnx.checker on the file, then each input of xs (float32 [1, C, H, W],
    shapes may differ) through ONNX Runtime and through module in PyTorch.
    Raises on a shape difference or a difference above tol; returns the largest."""
    onnx.checker.check_model(onnx.load(path))
    module.eval()
    xs = [np.ascontiguousarray(x, np.float32) for x in xs]
    with torch.no_grad():
        refs = [module(torch.from_numpy(x)).numpy() for x in xs]
    gots = ort_run_many(path, xs)
    worst = 0.0
    for x, r, g in zip(xs, refs, gots):
        if g.shape != r.shape:
            raise AssertionError(f'input {x.shape}: ONNX Runtime output {g.shape} != PyTorch {r.shape}')
        worst = max(worst, float(np.abs(g - r).max()))
    if worst > tol:
        raise AssertionError(f'ONNX Runtime differs from PyTorch by {worst:.2e} (> {tol})')
    return worst


# -- the recogniser ------------------------------------------------------------------------------

def export(net, path, keys_path, trained_with=None):
    """The recogniser net (probabilities, right edge padded inside) to path, with
    the contract of the character list at keys_path."""
    net.eval()
    proto = to_onnx(Exported(net).eval(), torch.zeros(1, 3, 48, 160), 'probs',
                    {'x': {3: 'width'}, 'probs': {1: 'steps'}})
    proto.doc_string = 'Ardux OCR text-line recogniser: [B,3,48,W] BGR (p/127.5-1) -> [B,ceil(W/4),N] probabilities'
    nclass = net.fc.out_features
    c = contract.contract('recognizer', keys_path, trained_with)
    if c['classes'] != nclass:
        raise ValueError(f'{keys_path} has {c["keys_entries"]} entries: {c["classes"]} classes, '
                         f'the network has {nclass}')
    return save_model(proto, path, c)


def ort_tool():
    """training/native/ort_run.cpp, built by CMake (target ort_run)."""
    return native_tool('ort_run')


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


def ort_run_many(model_path, xs, all_outputs=False):
    """Runs several inputs (each its own shape) in one ONNX Runtime session:
    the first output of each, or with all_outputs the list of all its outputs."""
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
        cmd = [exe, model_path, '--list', lst] + (['--all-outputs'] if all_outputs else [])
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f'ort_run failed: {r.stderr.strip()}')
        shapes = [[int(v) for v in l.split()[1:]] for l in r.stdout.split('\n') if l.startswith('shape')]
        n = len(shapes) // max(1, len(xs))          # outputs per input
        outs = [[np.fromfile(os.path.join(d, f'{i}.out' + (f'.{k}' if k else '')), np.float32)
                 .reshape(shapes[i * n + k]) for k in range(n)] for i in range(len(xs))]
        return outs if all_outputs else [o[0] for o in outs]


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
    from ardux_train import ckpt
    ck = ckpt.load(ckpt_path)
    net = Recogniser(ck['nclass'], **ck.get('arch', {}))
    net.load_state_dict(ck['model'])
    return net.eval()


# -- the detector and the classifiers -----------------------------------------------------------

def export_detector(net, path, trained_with=None):
    """The detector (the sharpened text probability inside the graph) to path."""
    from ardux_train.models.detector import WithSigmoid
    proto = to_onnx(WithSigmoid(net).eval(), torch.zeros(1, 3, 128, 96), 'prob',
                    {'x': {2: 'height', 3: 'width'}, 'prob': {2: 'height', 3: 'width'}})
    proto.doc_string = ('Ardux OCR text detector: [1,3,H,W] BGR (pixel*norm - mean*norm), H and W multiples '
                        'of 32 -> [1,1,H,W] text probability')
    return save_model(proto, path, contract.contract('detector', trained_with=trained_with))


def check_detector(path, net, sizes=((64, 96), (224, 160), (1120, 864)), tol=1e-4):
    """ONNX Runtime against PyTorch on sparse dark dots on white, at a few page sizes."""
    from ardux_train.models.detector import WithSigmoid
    rng = np.random.default_rng(0)
    xs = []
    for h, w in sizes:
        img = np.full((h, w, 3), 255, np.uint8)
        img[rng.random((h, w)) < 0.1] = 0
        xs.append(contract.detector_input(img)[None])
    gots = ort_run_many(path, xs)
    for x, g in zip(xs, gots):
        if g.shape != (1, 1) + x.shape[2:]:
            raise AssertionError(f'output shape {g.shape} for input {x.shape}')
    return compare(path, WithSigmoid(net), xs, tol)


CLASSIFIER_DOC = {
    'classifier': 'Ardux OCR line direction: [1,3,48,192] BGR (p/127.5-1) -> [1,2] probabilities (upright, upside down)',
    'orientation': 'Ardux OCR page orientation: [1,3,224,224] BGR (p/255) -> [1,4] probabilities for 0, 90, 180, 270',
}


def export_classifier(net, path, role, trained_with=None):
    """A classifier (softmax inside the graph) of role 'classifier' or 'orientation' to path."""
    from ardux_train.models.classifier import WithSoftmax
    c = contract.contract(role, trained_with=trained_with)
    shape = (1, 3, c['input']['height'], c['input']['width'])
    proto = to_onnx(WithSoftmax(net).eval(), torch.zeros(*shape), 'probs')
    proto.doc_string = CLASSIFIER_DOC[role]
    return save_model(proto, path, c)


def check_classifier(path, net, xs, tol=1e-4):
    """ONNX Runtime against PyTorch on xs [N, 3, H, W]; outputs must be probabilities."""
    from ardux_train.models.classifier import WithSoftmax
    xs = [np.ascontiguousarray(x[None], np.float32) for x in xs]
    for g in ort_run_many(path, xs):
        if abs(float(g.sum()) - 1) > 1e-4:
            raise AssertionError('ONNX Runtime output is not a probability vector')
    return compare(path, WithSoftmax(net), xs, tol)


# -- the shipped models' contracts ---------------------------------------------------------------

def shipped(models=MODELS):
    """(path, role, character list or None) of each model the repository ships."""
    return [(os.path.join(models, 'det', 'det_model'), 'detector', None),
            (os.path.join(models, 'det', 'cls_model'), 'classifier', None),
            (os.path.join(models, 'rec', 'rec_model'), 'recognizer', os.path.join(models, 'keys.txt')),
            (os.path.join(models, 'ori', 'ori_model'), 'orientation', None),
            (os.path.join(models, 'zh', 'rec', 'rec_model'), 'recognizer', os.path.join(models, 'zh', 'keys.txt'))]


def sample_inputs(c, seed=0):
    """Inputs of a model's contract for comparing two files of it: line-like
    strokes on white at two or three sizes, normalised as the contract says."""
    rng = np.random.default_rng(seed)
    h, w, k = c['input']['height'], c['input']['width'], c['input']['multiple']
    if h and w:
        sizes = [(h, w)]
    elif h:
        sizes = [(h, 1), (h, 57), (h, 320)]
    else:
        sizes = [(k * 3, k * 4), (k * 10, k * 7)]
    xs = []
    for hh, ww in sizes:
        img = np.full((hh, ww, 3), 255, np.uint8)
        img[rng.random((hh, ww)) < 0.15] = rng.integers(0, 120)
        mean, norm = c['mean'], c['norm']
        if len(mean) == 1:
            mean, norm = mean * 3, norm * 3
        xs.append(contract.normalise(img, mean, norm)[None])
    return xs


def replace_checked(path, new, c, what, agree=np.array_equal, also=None):
    """Writes the model proto new over the file at path once ONNX Runtime gives
    outputs that agree (agree(before, after), same shapes) for both files on
    sample_inputs(c); also(tmp, xs, befores), when given, checks more on the
    new file first. Raises naming what was done to the model. Returns the number
    of inputs compared."""
    with tempfile.TemporaryDirectory() as d:
        tmp = os.path.join(d, 'model')
        onnx.save(new, tmp)
        xs = sample_inputs(c)
        before, after = ort_run_many(path, xs), ort_run_many(tmp, xs)
        for x, b, a in zip(xs, before, after):
            if b.shape != a.shape or not agree(b, a):
                raise AssertionError(f'{path}: ONNX Runtime output differs after {what} (input {x.shape})')
        if also is not None:
            also(tmp, xs, before)
        write_atomic(path, lambda f: onnx.save(new, f))
    return len(xs)


def stamp_file(path, c):
    """Writes contract c into the model at path without touching anything else,
    after checking that the graph and initialisers are byte for byte the same and
    that ONNX Runtime gives exactly the same outputs for both files. Returns the
    number of outputs compared."""
    old = onnx.load(path)
    new = onnx.load(path)
    contract.stamp(new, c)
    onnx.checker.check_model(new)
    if new.graph.SerializeToString() != old.graph.SerializeToString() or new.opset_import != old.opset_import:
        raise AssertionError(f'{path}: the graph changed while stamping')
    return replace_checked(path, new, c, 'stamping')


TEMPERATURE_KEY = 'ardux_temperature'


def set_temperature(path, t):
    """Divides the recogniser's logits at path by t before its softmax (replacing
    an earlier temperature), records t in the metadata and checks with ONNX
    Runtime that every step's most probable class is unchanged."""
    proto = onnx.load(path)
    g = proto.graph
    soft = [n for n in g.node if n.op_type == 'Softmax' and n.output[0] == g.output[0].name]
    if len(soft) != 1:
        raise ValueError(f'{path}: no softmax gives the output {g.output[0].name}')
    soft = soft[0]
    old = [n for n in g.node if n.op_type == 'Div' and n.output[0] == soft.input[0] and n.name == 'temperature']
    for n in old:                                     # an earlier temperature: take it out again
        soft.input[0] = n.input[0]
        g.node.remove(n)
        g.initializer.remove(next(i for i in g.initializer if i.name == n.input[1]))
    if t != 1.0:
        g.initializer.append(numpy_helper.from_array(np.array(t, np.float32), 'temperature_value'))
        div = helper.make_node('Div', [soft.input[0], 'temperature_value'], ['logits_tempered'],
                                    name='temperature')
        g.node.insert(list(g.node).index(soft), div)
        soft.input[0] = 'logits_tempered'
    props = [p for p in proto.metadata_props if p.key != TEMPERATURE_KEY]
    del proto.metadata_props[:]
    proto.metadata_props.extend(props)
    if t != 1.0:
        proto.metadata_props.add(key=TEMPERATURE_KEY, value=f'{t:g}')
    onnx.checker.check_model(proto)
    return replace_checked(path, proto, contract.read(proto), 'a temperature (the decoded classes changed)',
                           agree=lambda b, a: np.array_equal(b.argmax(-1), a.argmax(-1)))


def free_batch_file(path, c):
    """Frees the batch dimension of the model at path (free_batch) without
    touching anything else, after checking that its nodes and weights are byte
    for byte the same, that ONNX Runtime gives exactly the same outputs for one
    input, and that a batch of two gives each input's own output. Returns the
    number of dimensions freed (0: nothing to do, the file is left alone)."""
    old = onnx.load(path)
    new = onnx.load(path)
    n = free_batch(new)
    if n == 0:
        return 0
    onnx.checker.check_model(new)
    same = (list(new.graph.node) == list(old.graph.node)
            and list(new.graph.initializer) == list(old.graph.initializer))
    if not same:
        raise AssertionError(f'{path}: the graph changed while freeing its batch')
    def batch_of_two(tmp, xs, before):
        pairs = [np.concatenate([x, x[:, :, :, ::-1]]) for x in xs]
        singles = ort_run_many(tmp, [p[1:] for p in pairs])
        for p, b, one, two in zip(pairs, before, singles, ort_run_many(tmp, pairs)):
            if two.shape[0] != 2 or not (np.allclose(two[:1], b, atol=1e-5) and np.allclose(two[1:], one, atol=1e-5)):
                raise AssertionError(f'{path}: a batch of two does not give each input its own output '
                                     f'(input {p.shape})')

    replace_checked(path, new, c, 'freeing the batch', also=batch_of_two)
    return n


def free_batch_shipped(models=MODELS):
    for path, role, keys in shipped(models):
        n = free_batch_file(path, contract.read(onnx.load(path)))
        name = os.path.relpath(path, os.path.dirname(models))
        print(f'{name}: ' + (f'{n} batch dimensions freed (nodes and weights unchanged, outputs identical, '
                             'a batch of two equals its parts)' if n else 'batch already free'))


def stamp_shipped(models=MODELS):
    for path, role, keys in shipped(models):
        c = contract.contract(role, keys)
        if role == 'recognizer':
            nclass = onnx.load(path).graph.output[0].type.tensor_type.shape.dim[2].dim_value
            if nclass and nclass != c['classes']:
                raise AssertionError(f'{path}: {nclass} classes, {keys} gives {c["classes"]}')
        n = stamp_file(path, c)
        print(f'{os.path.relpath(path, os.path.dirname(models))}: {contract.to_json(c)} '
              f'(graph unchanged, ONNX Runtime outputs identical on {n} inputs)')
