#!/usr/bin/env python3
"""Static int8 quantization of an exported model (QDQ form), calibrated on training data.

    python -m ardux_train.quantize rec ../models/rec/rec_model /tmp/rec_int8 --lines 500
    python -m ardux_train.quantize det ../models/det/det_model /tmp/det_int8 --pages 20
    python -m ardux_train.quantize rec IN OUT --percentile 99.99      # clip the rare extremes
    python -m ardux_train.quantize rec IN OUT --saturation 8          # int16 overflows of CPUs without VNNI

The float graph is kept and QuantizeLinear / DequantizeLinear pairs are put
around its convolutions: weights int8 per output channel (symmetric; 7 bits,
[-63, 63], unless --no-reduce-range: on x86 CPUs without VNNI ONNX Runtime adds
two uint8 x int8 products into a saturating int16, which full-range weights
overflow; --saturation N counts how often, see u8s8_overflows), biases
int32 at the scale input x weight, activations uint8 (or int8) per tensor with
ranges measured on the model's own inputs. ONNX Runtime's optimiser turns each
DequantizeLinear -> Conv -> QuantizeLinear into one QLinearConv (int8 kernels),
drops a ReLU whose QuantizeLinear already clips at zero, and runs MaxPool on the
8-bit values when its output keeps its input's scale (it does here). What is not
between quantized tensors (the LSTM, the classifier, the temperature, the
softmax, the detector's output layer) stays float, as do the inputs, outputs,
opset and metadata; an entry `ardux_quantized` says how the file was made.

Calibration runs the float model itself (ONNX Runtime through ort_run, the
measured tensors exposed as extra outputs): recogniser lines of the line
generator's train split (a share of them under page conditions, as the
condition fine-tunes draw them), each at its own width, or detector pages of
the page generator's train split at the library's detector size. A range is
the minimum and maximum seen, or with --percentile P the P-th and (100-P)-th
percentiles of all values seen (from a histogram of 1/32 octave bins).
"""
import argparse
import json
import os
import random
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from ardux_train import contract
from ardux_train.exporter import ort_run_many
from ardux_train.loop import write_atomic

META_KEY = 'ardux_quantized'
# ops whose output may keep the scale of their input: they only pick or move values
PASS_THROUGH = ('MaxPool', 'Resize')
# the condition mix of the recogniser's and detector's condition fine-tunes (configs/*_cond.json)
REC_CONDITIONS = {'size': 0.1, 'bilevel': 0.1, 'photo': 0.07, 'tilt': 0.05, 'colour': 0.05, 'screen': 0.08}
DET_CONDITIONS = {'size': 0.12, 'bilevel': 0.08, 'photo': 0.08, 'tilt': 0.1, 'colour': 0.06, 'screen': 0.06}


# -- which tensors ------------------------------------------------------------------------------

def constants(graph):
    """{name: array} of the graph's constant tensors: initializers, Constant
    nodes, and Identity nodes of those (the exporter shares equal weights so)."""
    out = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
    for n in graph.node:
        if n.op_type == 'Constant':
            v = next((a.t for a in n.attribute if a.name == 'value'), None)
            if v is not None:
                out[n.output[0]] = numpy_helper.to_array(v)
        elif n.op_type == 'Identity' and n.input[0] in out:
            out[n.output[0]] = out[n.input[0]]
    return out


def plan(model, ops=('Conv',), add=False):
    """What to quantize in model's graph.

    Returns (nodes, calibrated, shared): the nodes (of the types in ops, with a
    constant weight) whose weights become int8, the activation tensors whose
    ranges are measured, and {tensor: tensor whose scale it takes} for the
    outputs of pass-through ops (MaxPool, Resize) whose input is quantized: they
    then run on the 8-bit values. A node's input is quantized, and its output, or
    the output of the ReLU that alone reads it. With add=True an Add of two
    quantized tensors (a residual) gets a quantized output too."""
    g = model.graph
    inits = constants(g)
    consumers = {}
    for n in g.node:
        for i in n.input:
            consumers.setdefault(i, []).append(n)
    outputs = {o.name for o in g.output}

    def after_relu(t):
        use = consumers.get(t, [])
        if len(use) == 1 and use[0].op_type == 'Relu' and t not in outputs:
            return use[0].output[0]
        return t

    nodes, acts = [], []
    for n in g.node:
        if n.op_type in ops and len(n.input) > 1 and n.input[1] in inits and n.input[0] not in inits:
            nodes.append(n)
            acts += [n.input[0], after_relu(n.output[0])]
    quantized = set(acts)
    shared = {}
    for n in g.node:                            # graph order: one such output can feed the next
        if n.op_type in PASS_THROUGH and n.input[0] in quantized:
            t = n.output[0]
            if t in quantized or (add and any(c.op_type == 'Add' for c in consumers.get(t, []))):
                shared[t] = n.input[0]
                quantized.add(t)
        elif add and n.op_type == 'Add' and all(i in quantized and i not in inits for i in n.input):
            t = after_relu(n.output[0])
            acts.append(t)
            quantized.add(t)
    calibrated = [t for t in dict.fromkeys(acts) if t not in shared]
    return nodes, calibrated, shared


# -- ranges -------------------------------------------------------------------------------------

class Ranges:
    """Running minimum and maximum of each tensor, and a histogram of its values
    on a log scale (1/32 octave bins of |v| from 2^-24 to 2^24, for each sign;
    zeros counted apart) for percentile ranges."""

    BPO, LO, HI = 32, -24, 24

    def __init__(self):
        self.nbins = (self.HI - self.LO) * self.BPO
        self.lo, self.hi, self.pos, self.neg, self.zeros = {}, {}, {}, {}, {}

    def _bins(self, v):
        b = np.floor((np.log2(v) - self.LO) * self.BPO).astype(np.int64)
        return np.bincount(np.clip(b, 0, self.nbins - 1), minlength=self.nbins)

    def add(self, name, a):
        a = np.asarray(a, np.float32).ravel()
        if not a.size:
            return
        if name not in self.lo:
            self.lo[name], self.hi[name] = float(a.min()), float(a.max())
            self.pos[name] = np.zeros(self.nbins, np.int64)
            self.neg[name] = np.zeros(self.nbins, np.int64)
            self.zeros[name] = 0
        self.lo[name] = min(self.lo[name], float(a.min()))
        self.hi[name] = max(self.hi[name], float(a.max()))
        self.pos[name] += self._bins(a[a > 0])
        self.neg[name] += self._bins(-a[a < 0])
        self.zeros[name] += int((a == 0).sum())

    def _quantile(self, name, q):
        """The value below which a share q of the values lie (bin edge away from zero)."""
        neg, pos = self.neg[name][::-1], self.pos[name]
        counts = np.concatenate([neg, [self.zeros[name]], pos])
        k = int(np.searchsorted(np.cumsum(counts), q * counts.sum()))
        if k < len(neg):                      # bin of negative values: its edge away from zero
            b = len(neg) - 1 - k
            return -2.0 ** (self.LO + (b + 1) / self.BPO)
        if k == len(neg):
            return 0.0
        b = k - len(neg) - 1
        return 2.0 ** (self.LO + (b + 1) / self.BPO)

    def range(self, name, percentile=None):
        """(rmin, rmax), always holding 0."""
        lo, hi = self.lo[name], self.hi[name]
        if percentile is not None and percentile < 100:
            lo = max(lo, self._quantile(name, 1 - percentile / 100))
            hi = min(hi, self._quantile(name, percentile / 100))
        return min(lo, 0.0), max(hi, 0.0)


def quant_params(rmin, rmax, dtype=np.uint8):
    """(scale, zero point) of an asymmetric 8-bit range holding [rmin, rmax] and 0 exactly."""
    qmin, qmax = (0, 255) if dtype == np.uint8 else (-128, 127)
    rmin, rmax = min(rmin, 0.0), max(rmax, 0.0)
    scale = (rmax - rmin) / (qmax - qmin)
    if scale <= 0:
        return 1.0, qmin if dtype == np.uint8 else 0
    zp = int(np.clip(round(qmin - rmin / scale), qmin, qmax))
    return float(np.float32(scale)), zp


def calibrate(model, tensors, inputs, chunk=16, runner=None):
    """Runs the float model on each input with `tensors` exposed as outputs and
    returns their Ranges. inputs: an iterable of float32 arrays (one model input
    each). runner(model_path, xs) -> per input, a list of the exposed tensors
    (default: ort_run --all-outputs)."""
    m = onnx.ModelProto()
    m.CopyFrom(model)
    have = {o.name for o in m.graph.output}
    for t in tensors:
        if t not in have:
            m.graph.output.append(helper.make_tensor_value_info(t, TensorProto.FLOAT, None))
    names = [o.name for o in m.graph.output]
    ranges = Ranges()
    run = runner or _ort_all_outputs
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'calibrate.onnx')
        onnx.save(m, path)

        def measure(batch):
            for outs in run(path, batch):
                for name, y in zip(names, outs):
                    if name in tensors:
                        ranges.add(name, y)

        batch = []
        for x in inputs:
            batch.append(x)
            if len(batch) >= chunk:
                measure(batch)
                batch = []
        if batch:
            measure(batch)
    return ranges


def _ort_all_outputs(model_path, xs):
    return ort_run_many(model_path, xs, all_outputs=True)


# -- the rewrite --------------------------------------------------------------------------------

def quantize_weight(w, axis=0, reduce_range=False):
    """Symmetric int8 per channel along axis: (int8 weights, float32 scales).
    With reduce_range the weights use 7 bits, [-63, 63], so that two uint8 x
    int8 products never leave int16 (see u8s8_overflows)."""
    qmax = 63 if reduce_range else 127
    w = np.asarray(w, np.float32)
    other = tuple(i for i in range(w.ndim) if i != axis)
    amax = np.abs(w).max(axis=other) if other else np.abs(w)
    scale = np.where(amax > 0, amax / qmax, 1.0).astype(np.float32)
    shape = [1] * w.ndim
    shape[axis] = -1
    q = np.clip(np.round(w / scale.reshape(shape)), -qmax, qmax).astype(np.int8)
    return q, scale


def rewrite(model, nodes, params, shared, act_type=np.uint8, reduce_range=False):
    """Puts the QDQ pairs into a copy of model. params: {tensor: (scale, zero
    point)} of the calibrated tensors; shared tensors take their source's.
    reduce_range: 7-bit weights (quantize_weight)."""
    m = onnx.ModelProto()
    m.CopyFrom(model)
    g = m.graph
    inits = constants(g)

    def resolve(t):
        while t in shared:
            t = shared[t]
        return params[t]

    quantized = list(params) + list(shared)
    dq = {t: f'{t}_dq' for t in quantized}
    new_inits = []

    def qdq_nodes(t):
        s, z = resolve(t)
        new_inits.extend([numpy_helper.from_array(np.array(s, np.float32), f'{t}_scale'),
                          numpy_helper.from_array(np.array(z, act_type), f'{t}_zp')])
        return [helper.make_node('QuantizeLinear', [t, f'{t}_scale', f'{t}_zp'], [f'{t}_q'], name=f'{t}_Q'),
                helper.make_node('DequantizeLinear', [f'{t}_q', f'{t}_scale', f'{t}_zp'], [dq[t]],
                                 name=f'{t}_DQ')]

    def rename_inputs(node):
        for i, name in enumerate(node.input):
            if name in dq:
                node.input[i] = dq[name]
        for a in node.attribute:                 # branches of If and Loop read outer tensors by name
            for sub in ([a.g] if a.type == onnx.AttributeProto.GRAPH else list(a.graphs)):
                for sn in sub.node:
                    rename_inputs(sn)

    targets = {i for i, n in enumerate(model.graph.node) if any(n is t for t in nodes)}
    out_nodes = []
    for t in [i.name for i in g.input if i.name in dq]:
        out_nodes += qdq_nodes(t)
    for k, n in enumerate(list(g.node)):
        x_name = n.input[0] if n.input else None
        rename_inputs(n)
        if k in targets:
            x_scale = resolve(x_name)[0]
            # output channels: axis 0 of a Conv weight, 1 of a ConvTranspose's (one group) or a MatMul's
            axis = 1 if n.op_type in ('ConvTranspose', 'MatMul') else 0
            if n.op_type == 'ConvTranspose' and any(a.name == 'group' and a.i != 1 for a in n.attribute):
                raise ValueError(f'{n.name}: grouped ConvTranspose is not handled')
            wq, ws = quantize_weight(inits[n.input[1]], axis, reduce_range)
            wn = f'{n.input[1]}_{n.name}'
            new_inits += [numpy_helper.from_array(wq, f'{wn}_quantized'),
                          numpy_helper.from_array(ws, f'{wn}_qscale'),
                          numpy_helper.from_array(np.zeros(len(ws), np.int8), f'{wn}_qzp')]
            out_nodes.append(helper.make_node('DequantizeLinear', [f'{wn}_quantized', f'{wn}_qscale', f'{wn}_qzp'],
                                              [f'{wn}_dq'], name=f'{wn}_DQ', axis=axis))
            n.input[1] = f'{wn}_dq'
            if len(n.input) > 2 and n.input[2] and n.op_type != 'MatMul':
                b = inits[n.input[2]].astype(np.float64)
                bn = f'{n.input[2]}_{n.name}'
                bs = (np.float64(x_scale) * ws.astype(np.float64)).astype(np.float32)
                bq = np.round(b / bs).astype(np.int64)
                if np.abs(bq).max(initial=0) >= 2 ** 31:
                    raise ValueError(f'{n.name}: bias does not fit int32 at scale input x weight')
                new_inits += [numpy_helper.from_array(bq.astype(np.int32), f'{bn}_quantized'),
                              numpy_helper.from_array(bs, f'{bn}_qscale'),
                              numpy_helper.from_array(np.zeros(len(bs), np.int32), f'{bn}_qzp')]
                out_nodes.append(helper.make_node('DequantizeLinear', [f'{bn}_quantized', f'{bn}_qscale', f'{bn}_qzp'],
                                                  [f'{bn}_dq'], name=f'{bn}_DQ', axis=0))
                n.input[2] = f'{bn}_dq'
        out_nodes.append(n)
        for o in n.output:
            if o in dq:
                out_nodes += qdq_nodes(o)
    # float weights no longer read go, with the Constant and Identity nodes that gave them
    while True:
        used = _read_names(out_nodes) | {o.name for o in g.output}
        dead = [n for n in out_nodes if n.op_type in ('Constant', 'Identity') and not set(n.output) & used]
        if not dead:
            break
        out_nodes = [n for n in out_nodes if all(n is not d for d in dead)]
    del g.node[:]
    g.node.extend(out_nodes)
    g.initializer.extend(new_inits)
    keep = [t for t in g.initializer if t.name in used]
    del g.initializer[:]
    g.initializer.extend(keep)
    del g.value_info[:]                         # shapes of renamed tensors: ORT infers them again
    return m


def _read_names(nodes):
    """Every tensor name the nodes read, in their subgraphs too."""
    out = set()
    for n in nodes:
        out |= set(n.input)
        for a in n.attribute:
            for sub in ([a.g] if a.type == onnx.AttributeProto.GRAPH else list(a.graphs)):
                out |= _read_names(sub.node)
    return out


def quantize(model, inputs, ops=('Conv',), add=False, percentile=None, act_type=np.uint8, runner=None,
             note='', reduce_range=True):
    """The QDQ model of a float model, calibrated on inputs (float32 arrays).
    reduce_range: 7-bit weights, safe on CPUs without VNNI (quantize_weight).
    Returns (model, {tensor: (rmin, rmax)})."""
    nodes, calibrated, shared = plan(model, ops, add)
    if not nodes:
        raise ValueError(f'nothing to quantize: no {"/".join(ops)} node with a constant weight')
    ranges = calibrate(model, calibrated, inputs, runner=runner)
    missing = [t for t in calibrated if t not in ranges.lo]
    if missing:
        raise ValueError(f'calibration saw no values of {missing}')
    r = {t: ranges.range(t, percentile) for t in calibrated}
    params = {t: quant_params(*r[t], act_type) for t in calibrated}
    q = rewrite(model, nodes, params, shared, act_type, reduce_range)
    info = {'weights': ('7-bit [-63, 63]' if reduce_range else 'int8') + ' per channel, symmetric',
            'activations': np.dtype(act_type).name + ' per tensor',
            'ops': sorted({n.op_type for n in nodes}), 'nodes': len(nodes),
            'ranges': f'percentile {percentile}' if percentile else 'min/max'}
    if note:
        info['calibration'] = note
    entries = {p.key: p.value for p in q.metadata_props}
    entries[META_KEY] = json.dumps(info, separators=(',', ':'))
    onnx.helper.set_model_props(q, entries)
    onnx.checker.check_model(q)
    return q, r


# -- calibration data ---------------------------------------------------------------------------

def rec_inputs(n, seed, conditions):
    """n recogniser inputs [1,3,48,W] of lines of the train split, each at its own width."""
    from ardux_train.data import conditions as cond
    from ardux_train.data import corpus, fonts
    from ardux_train.data.render import LineRenderer
    from ardux_train.keys import DEFAULT_OUT, read_keys
    r = LineRenderer(fonts.load(), corpus.load(), read_keys(DEFAULT_OUT), 'train', 2048)
    r.conditions = cond.Conditions(conditions) or None
    rng = random.Random(seed)
    for _ in range(n):
        img, _, _ = r.sample(rng)
        yield contract.recogniser_input(img)[None]


def det_inputs(n, seed, conditions):
    """n detector inputs [1,3,H,W] of pages of the train split at the library's detector size."""
    from ardux_train.data import conditions as cond
    from ardux_train.data import pages
    gen = pages.load_default('train')
    mix = cond.Conditions(conditions)
    rng = random.Random(seed)
    for _ in range(n):
        page, lines, _ = mix.page(rng, gen) if mix else gen.page(rng)
        img, _, _ = pages.to_detector(page, lines)
        yield contract.detector_input(img)[None]


def compare(float_path, int8_path, inputs, level=None):
    """Largest difference of the outputs, and the share of agreement: of the
    most probable class per step, or with `level` of the pixels above it."""
    from ardux_train.exporter import ort_run_many
    xs = list(inputs)
    a, b = ort_run_many(float_path, xs), ort_run_many(int8_path, xs)
    diff = max(float(np.abs(u - v).max()) for u, v in zip(a, b))
    if level is None:
        same = [u.argmax(-1) == v.argmax(-1) for u, v in zip(a, b)]
    else:
        same = [(u > level) == (v > level) for u, v in zip(a, b)]
    return diff, float(np.mean(np.concatenate([s.ravel() for s in same])))


# -- the int16 pair sums of CPUs without VNNI ----------------------------------------------------

def u8s8_overflows(x, w, zp, pads=(0, 0, 0, 0), strides=(1, 1), dilations=(1, 1)):
    """How a uint8 x int8 convolution fares where ONNX Runtime's x86 kernels
    have no VNNI (AVX2, AVX-512 without VNNI): vpmaddubsw adds the products of
    two neighbouring elements of the reduction into an int16 that saturates.

    x: uint8 values [C, H, W] of one image, padded with the zero point zp; w:
    int8 weights [M, C, kh, kw]. ONNX Runtime runs a QLinearConv channel-last,
    so the reduction runs in (kh, kw, C) order and the kernel takes it in pairs
    (0, 1), (2, 3), ... ('pairs'); 'any' is the worst case over every adjacent
    pair of both (kh, kw, C) and (C, kh, kw) orders, should the pairing differ.
    Returns {'pairs' | 'any': (sums outside int16, sums, largest |sum|)}."""
    x = np.asarray(x, np.int64)
    w = np.asarray(w, np.int64)
    c, h, wd = x.shape
    m, _, kh, kw = w.shape
    top, left, bottom, right = pads
    xp = np.pad(x, ((0, 0), (top, bottom), (left, right)), constant_values=zp)
    ho = (h + top + bottom - dilations[0] * (kh - 1) - 1) // strides[0] + 1
    wo = (wd + left + right - dilations[1] * (kw - 1) - 1) // strides[1] + 1
    cols = np.empty((kh, kw, c, ho * wo), np.int64)
    for i in range(kh):
        for j in range(kw):
            y0, x0 = i * dilations[0], j * dilations[1]
            cols[i, j] = xp[:, y0:y0 + strides[0] * (ho - 1) + 1:strides[0],
                            x0:x0 + strides[1] * (wo - 1) + 1:strides[1]].reshape(c, -1)
    k = kh * kw * c
    last = (cols.reshape(k, -1), w.transpose(2, 3, 1, 0).reshape(k, m))       # channel last
    first = (cols.transpose(2, 0, 1, 3).reshape(k, -1), w.transpose(1, 2, 3, 0).reshape(k, m))

    def count(a, wk, starts):
        out = total = worst = 0
        for s in starts:
            # the sums only depend on the two activations: count each pair of values once
            hist = np.bincount(a[s] * 256 + a[s + 1], minlength=65536)
            codes = np.nonzero(hist)[0]
            sums = (codes // 256)[:, None] * wk[s] + (codes % 256)[:, None] * wk[s + 1]
            bad = (sums > 32767) | (sums < -32768)
            out += int((hist[codes][:, None] * bad).sum())
            total += a.shape[1] * m
            worst = max(worst, int(np.abs(sums).max()))
        return out, total, worst

    pairs = count(*last, range(0, k - 1, 2))
    a1, a2 = count(*last, range(k - 1)), count(*first, range(k - 1))
    return {'pairs': pairs, 'any': (a1[0] + a2[0], a1[1] + a2[1], max(a1[2], a2[2]))}


def saturation(model, ranges, inputs, ops=('Conv',), add=False, runner=None):
    """u8s8_overflows of each quantized Conv of model on inputs (float32
    arrays), its input quantized to uint8 with the calibrated ranges (as
    quantize returns them), its weights full range and reduced. Depthwise
    convolutions are skipped: ONNX Runtime runs them in its depthwise kernel.
    Returns [(conv name, {'full' | 'reduced': u8s8_overflows summed})]."""
    nodes, _, shared = plan(model, ops, add)
    convs = [n for n in nodes if n.op_type == 'Conv']
    inits = constants(model.graph)

    def source(t):
        while t in shared:
            t = shared[t]
        return t

    m = onnx.ModelProto()
    m.CopyFrom(model)
    have = {o.name for o in m.graph.output}
    for n in convs:
        if n.input[0] not in have:
            m.graph.output.append(helper.make_tensor_value_info(n.input[0], TensorProto.FLOAT, None))
            have.add(n.input[0])
    names = [o.name for o in m.graph.output]
    run = runner or _ort_all_outputs
    result = {n.name: {} for n in convs}
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'saturation.onnx')
        onnx.save(m, path)
        for outs in run(path, list(inputs)):
            acts = dict(zip(names, outs))
            for n in convs:
                att = {a.name: (a.ints or a.i) for a in n.attribute}
                w = inits[n.input[1]]
                group = att.get('group', 1)
                if group > 1 and w.shape[1] == 1:
                    continue
                scale, zp = quant_params(*ranges[source(n.input[0])])
                x = acts[n.input[0]][0]
                xq = np.clip(np.round(x / np.float32(scale)) + zp, 0, 255).astype(np.int64)
                p = att.get('pads', [0, 0, 0, 0])
                kw = dict(pads=(p[0], p[1], p[2], p[3]), strides=tuple(att.get('strides', (1, 1))),
                          dilations=tuple(att.get('dilations', (1, 1))))
                cin, cout = w.shape[1], w.shape[0] // group
                for kind, reduce in (('full', False), ('reduced', True)):
                    wq, _ = quantize_weight(w, 0, reduce)
                    for g in range(group):
                        r = u8s8_overflows(xq[g * cin:(g + 1) * cin], wq[g * cout:(g + 1) * cout], zp, **kw)
                        acc = result[n.name].setdefault(kind, {})
                        for key, (bad, total, worst) in r.items():
                            b0, t0, w0 = acc.get(key, (0, 0, 0))
                            acc[key] = (b0 + bad, t0 + total, max(w0, worst))
    return [(name, r) for name, r in result.items() if r]


def print_saturation(rows):
    print('int16 pair sums of the AVX2 path (vpmaddubsw) outside [-32768, 32767]: '
          'kernel pairs / any adjacent pair, largest |sum|')
    for name, r in rows:
        cells = []
        for kind in ('full', 'reduced'):
            (b, t, w), (ba, ta, wa) = r[kind]['pairs'], r[kind]['any']
            cells.append(f'{kind}: {b} of {t} ({b / t:.2e}) / {ba} of {ta}, max {w} / {wa}')
        print(f'{name}: ' + '; '.join(cells))
    for kind in ('full', 'reduced'):
        b = sum(r[kind]['pairs'][0] for _, r in rows)
        t = sum(r[kind]['pairs'][1] for _, r in rows)
        ba = sum(r[kind]['any'][0] for _, r in rows)
        print(f'all convolutions, {kind} range weights: {b} of {t} kernel pair sums saturate; '
              f'{ba} over any adjacent pair')


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('model', choices=('rec', 'det'), help='which calibration data: recogniser lines or pages')
    ap.add_argument('inp', help='float ONNX model')
    ap.add_argument('out', help='quantized model to write')
    ap.add_argument('--lines', type=int, default=500, help='recogniser: calibration lines')
    ap.add_argument('--pages', type=int, default=20, help='detector: calibration pages')
    ap.add_argument('--seed', type=int, default=20261217)
    ap.add_argument('--percentile', type=float, help='ranges from the P-th percentiles (default min/max)')
    ap.add_argument('--conditions', type=json.loads, help='JSON shares of page conditions in the calibration '
                    'data (default: the mix of the model\'s condition fine-tune; {} for none)')
    ap.add_argument('--ops', default='Conv', help='comma-separated op types whose weights are quantized')
    ap.add_argument('--add', action='store_true', help='quantize residual Adds between quantized tensors')
    ap.add_argument('--activations', choices=('uint8', 'int8'), default='uint8')
    ap.add_argument('--reduce-range', action=argparse.BooleanOptionalAction, default=True,
                    help='7-bit weights in [-63, 63], exact on CPUs without VNNI (default on)')
    ap.add_argument('--saturation', type=int, metavar='N',
                    help='then emulate the int16 pair sums of CPUs without VNNI on N fresh train inputs '
                    'and count those that saturate, with full and reduced range weights (uint8 only)')
    a = ap.parse_args(argv)

    model = onnx.load(a.inp)
    rec = a.model == 'rec'
    mix = a.conditions if a.conditions is not None else (REC_CONDITIONS if rec else DET_CONDITIONS)
    n = a.lines if rec else a.pages
    make = rec_inputs if rec else det_inputs
    note = f'{n} {"lines" if rec else "pages"} of the train split, seed {a.seed}, conditions {mix}'
    act = np.uint8 if a.activations == 'uint8' else np.int8
    q, ranges = quantize(model, make(n, a.seed, mix), tuple(a.ops.split(',')), a.add, a.percentile, act, note=note,
                         reduce_range=a.reduce_range)
    for t, (lo, hi) in ranges.items():
        print(f'{t}: [{lo:.4g}, {hi:.4g}]')
    write_atomic(a.out, lambda tmp: onnx.save(q, tmp))
    level = None if rec else contract.DET_BOX_THRESH
    diff, agree = compare(a.inp, a.out, make(20 if rec else 2, a.seed + 1, mix), level)
    what = 'the most probable class of a step' if rec else f'the pixels above {level}'
    print(f'wrote {a.out} ({os.path.getsize(a.out) / 1e6:.2f} MB): {len(ranges)} ranges; on fresh train inputs '
          f'the output differs from the float model\'s by at most {diff:.3g}; {what} agrees on {agree:.2%}')
    if a.saturation:
        if act != np.uint8:
            raise SystemExit('--saturation: the AVX2 path is the one of uint8 activations')
        print_saturation(saturation(model, ranges, make(a.saturation, a.seed + 2, mix),
                                    tuple(a.ops.split(',')), a.add))


if __name__ == '__main__':
    main()
