"""Checkpoints about half the size of plain torch.save files, for the
committed runs (one file per run, replaced by each commit).

What a resumed run needs, each part kept at the precision that matters to it:
- weights ('model'): float32 cut to its top 24 bits, rounded (relative error
  at most 2**-16, far below one step's change);
- the weight average ('ema'): its difference to those weights, in 8 bits per
  block of 256 values, with a float32 scale per block (tensors of fewer than
  1,024 values, e.g. batch norm's statistics, in 24 bits);
- Adam's first moment: 8 bits per block of 256, likewise;
- Adam's second moment (never negative, spread over many orders of
  magnitude): the logarithm in 8 bits per block of 256, between the block's
  smallest and largest logarithm (0 stands for 0).
Small tensors (batch norm statistics, biases under BLOCK values) and all
other entries stay as they are. `load` reads packed and plain files alike, so
every old checkpoint still loads unchanged.
"""
import numpy as np
import torch

BLOCK = 256
FORMAT = 'ardux-packed-1'


def _blocks(x):
    """x flattened to float32 [nblocks, BLOCK], zero padded (numpy)."""
    flat = x.detach().reshape(-1).float().numpy()
    return np.pad(flat, (0, (-flat.size) % BLOCK)).reshape(-1, BLOCK)


def _shaped(blocks, p):
    return torch.from_numpy(np.ascontiguousarray(blocks.reshape(-1)[:p['numel']])).view(p['shape'])


def pack24(x):
    """float32 -> its top 24 bits (rounded to nearest) as uint8 [n, 3]."""
    u = x.detach().reshape(-1).float().numpy().view(np.uint32)
    r = np.where(u < 0xFFFFFF80, u + np.uint32(0x80), u)          # no carry out of NaNs
    b = r.view(np.uint8).reshape(-1, 4)[:, 1:]                     # little endian: the top three bytes
    return {'kind': 'f24', 'shape': tuple(x.shape), 'numel': x.numel(), 'data': torch.from_numpy(b.copy())}


def unpack24(p):
    b = p['data'].numpy()
    u = np.zeros((b.shape[0], 4), np.uint8)
    u[:, 1:] = b
    return _shaped(u.view(np.float32), p)


def pack8(x):
    """Blocks of BLOCK values as int8 times a float32 scale each (|error| <= max|block| / 254)."""
    b = _blocks(x)
    scale = np.abs(b).max(1) / 127
    q = np.clip(np.rint(b / np.maximum(scale, 1e-38)[:, None]), -127, 127).astype(np.int8)
    return {'kind': 'q8', 'shape': tuple(x.shape), 'numel': x.numel(), 'data': torch.from_numpy(q),
            'scale': torch.from_numpy(scale.astype(np.float32))}


def unpack8(p):
    return _shaped(p['data'].numpy().astype(np.float32) * p['scale'].numpy()[:, None], p)


def pack_log8(x):
    """Non-negative blocks as 8-bit logarithms: codes 1..255 span the block's
    [min log, max log] of its positive values; 0 is zero."""
    b = np.maximum(_blocks(x), 0)
    pos = b > 0
    lg = np.log(np.where(pos, b, 1)).astype(np.float32)
    lo = np.where(pos, lg, np.inf).min(1)
    hi = np.where(pos, lg, -np.inf).max(1)
    empty = ~pos.any(1)
    lo[empty], hi[empty] = 0, 0
    span = np.maximum(hi - lo, 1e-12)
    q = np.where(pos, np.rint((lg - lo[:, None]) / span[:, None] * 254) + 1, 0).astype(np.uint8)
    return {'kind': 'log8', 'shape': tuple(x.shape), 'numel': x.numel(), 'data': torch.from_numpy(q),
            'lo': torch.from_numpy(lo.astype(np.float32)), 'hi': torch.from_numpy(hi.astype(np.float32))}


def unpack_log8(p):
    q = p['data'].numpy().astype(np.float32)
    lo, hi = p['lo'].numpy(), p['hi'].numpy()
    v = np.exp(lo[:, None] + (q - 1) / 254 * np.maximum(hi - lo, 1e-12)[:, None])
    return _shaped(np.where(q > 0, v, 0).astype(np.float32), p)


def _big(t, least=BLOCK):
    return torch.is_tensor(t) and t.is_floating_point() and t.numel() >= least


def pack(ck):
    """A packed copy of a checkpoint dict with 'model' and optionally 'ema'
    and 'opt' (Adam's state_dict); the other entries are kept as they are."""
    out = dict(ck)
    model = {k: pack24(v) if _big(v) else v for k, v in ck['model'].items()}
    out['model'] = model
    if 'ema' in ck:
        # the difference of the weights proper (not of batch norm's small statistics)
        out['ema'] = {k: pack8(v.float() - unpack24(model[k])) if _big(v, 4 * BLOCK) and isinstance(model.get(k), dict)
                      else pack24(v) if _big(v) else v for k, v in ck['ema'].items()}
    if 'opt' in ck:
        opt = dict(ck['opt'])
        opt['state'] = {i: {n: pack_log8(t) if n == 'exp_avg_sq' and _big(t) else pack8(t) if _big(t) else t
                            for n, t in s.items()} for i, s in ck['opt']['state'].items()}
        out['opt'] = opt
    out['format'] = FORMAT
    return out


_UNPACK = {'f24': unpack24, 'q8': unpack8, 'log8': unpack_log8}


def _open(v):
    return _UNPACK[v['kind']](v) if isinstance(v, dict) and v.get('kind') in _UNPACK else v


def unpack(ck):
    """The plain checkpoint dict of a packed one (a plain one as it is)."""
    if ck.get('format') != FORMAT:
        return ck
    out = dict(ck)
    del out['format']
    out['model'] = {k: _open(v) for k, v in ck['model'].items()}
    if 'ema' in ck:
        out['ema'] = {k: (_open(v) + out['model'][k]) if isinstance(v, dict) and v['kind'] == 'q8' else _open(v)
                      for k, v in ck['ema'].items()}
    if 'opt' in ck:
        opt = dict(ck['opt'])
        opt['state'] = {i: {n: _open(t) for n, t in s.items()} for i, s in ck['opt']['state'].items()}
        out['opt'] = opt
    return out


def load(path):
    """A checkpoint file, packed or not, as a plain dict of tensors."""
    return unpack(torch.load(path, map_location='cpu'))
