"""How fast a training step runs on this CPU: the settings that change the
pace and not what is learnt.

- precision: 'bf16' runs the network's forward under bfloat16 autocast (the
  weights, the optimiser and the loss stay float32); 'auto' picks it where the
  CPU has bfloat16 units (avx512_bf16 or AMX in /proc/cpuinfo) and float32
  elsewhere, where bfloat16 is only emulated and slower.
- channels_last: the CNN's tensors in NHWC order, which the CPU's convolution
  kernels run several times faster than NCHW at these channel counts.
- fused head: the classifier layer, its log-softmax and the CTC loss in one
  step over blocks of rows (`HeadCtc`), so no logits tensor of rows x classes
  is made or kept (for Chinese that is 7,185 columns, and the fresh memory of
  those tensors cost more than their products).
- big_buffers: freed large blocks stay with the process (glibc mallopt), so
  the next step reuses them instead of faulting fresh pages in.
"""
import argparse
import contextlib
import ctypes
import functools

import torch

PRECISIONS = ('auto', 'fp32', 'bf16')
BF16_FLAGS = ('avx512_bf16', 'amx_bf16', 'amx_tile')


def cpu_flags(path='/proc/cpuinfo'):
    """The set of flags of the first processor listed in `path` (empty when unreadable)."""
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            for line in f:
                if line.startswith('flags'):
                    return set(line.split(':', 1)[1].split())
    except OSError:
        pass
    return set()


def has_bf16(flags=None):
    flags = cpu_flags() if flags is None else flags
    return any(f in flags for f in BF16_FLAGS)


def resolve_precision(precision, flags=None):
    """'fp32' or 'bf16' for a --precision value; 'auto' follows the CPU."""
    if precision not in PRECISIONS:
        raise ValueError(f'precision {precision!r}: expected one of {", ".join(PRECISIONS)}')
    if precision == 'auto':
        return 'bf16' if has_bf16(flags) else 'fp32'
    return precision


def autocast(precision):
    """The context a training forward runs in: bfloat16 autocast or nothing."""
    if precision == 'bf16':
        return torch.autocast('cpu', dtype=torch.bfloat16)
    return contextlib.nullcontext()


@functools.lru_cache(maxsize=None)
def big_buffers():
    """Keeps freed large allocations in the process (no munmap, no trim), so
    the same-sized tensors of the next step come from memory already mapped.
    Returns whether glibc took the settings."""
    try:
        libc = ctypes.CDLL('libc.so.6')
    except OSError:
        return False
    M_TRIM_THRESHOLD, M_MMAP_MAX = -1, -4
    ok = libc.mallopt(M_MMAP_MAX, 0) == 1                 # every block from the heap
    return libc.mallopt(M_TRIM_THRESHOLD, (1 << 31) - 1) == 1 and ok    # which is never given back


def add_options(ap, channels_last=True, fused_head=None):
    """The pace options of a trainer's parser; `fused_head` None: no such option."""
    ap.add_argument('--precision', choices=PRECISIONS, default='auto',
                    help='bf16: bfloat16 autocast in the forward (float32 weights and loss); '
                         'auto: bf16 where the CPU has avx512_bf16 or AMX, else fp32')
    ap.add_argument('--channels-last', action=_Switch, default=channels_last,
                    help='CNN tensors in NHWC order (--no-channels-last: NCHW)')
    if fused_head is not None:
        ap.add_argument('--fused-head', action=_Switch, default=fused_head,
                        help='classifier layer, log-softmax and CTC in blocks of rows (--no-fused-head: plain)')


class _Switch(argparse.Action):
    """--name / --no-name; a config file may give true or false."""

    def __init__(self, option_strings, dest, default=None, help=None, **_):
        opts = option_strings + [s.replace('--', '--no-', 1) for s in option_strings]
        super().__init__(opts, dest, nargs=0, default=default, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest, not option_string.startswith('--no-'))


def to_channels_last(net):
    return net.to(memory_format=torch.channels_last)


def match_layout(opt):
    """The optimiser's per-weight state (loaded from a checkpoint, which holds
    NCHW tensors) in the memory layout and type of each weight."""
    for group in opt.param_groups:
        for p in group['params']:
            fmt = torch.channels_last if p.dim() == 4 and not p.is_contiguous() \
                and p.is_contiguous(memory_format=torch.channels_last) else torch.contiguous_format
            state = opt.state.get(p, {})
            for k, v in state.items():
                if torch.is_tensor(v) and v.shape == p.shape:
                    state[k] = v.to(p.dtype).contiguous(memory_format=fmt)


class _HeadLogProbs(torch.autograd.Function):
    """log_softmax(f @ w.T + b)[..., used] for rows f [R, D], in blocks of rows.

    Forward keeps only each row's log-sum-exp; backward computes each block's
    logits again (one product more than the plain layer, on memory that stays
    in cache) and forms d logits = onehot(g) - softmax * sum(g)."""

    @staticmethod
    def forward(ctx, f, w, b, used, block):
        rows = f.shape[0]
        out = f.new_empty(rows, used.numel())
        lse = f.new_empty(rows)
        z = f.new_empty(min(block, rows), w.shape[0])
        for s in range(0, rows, block):
            e = min(rows, s + block)
            zb = z[:e - s]
            torch.addmm(b, f[s:e], w.t(), out=zb)
            lse[s:e] = torch.logsumexp(zb, 1)
            torch.sub(zb.index_select(1, used), lse[s:e, None], out=out[s:e])
        ctx.save_for_backward(f, w, b, used, lse)
        ctx.block = block
        return out

    @staticmethod
    def backward(ctx, g):
        f, w, b, used, lse = ctx.saved_tensors
        block, rows = ctx.block, f.shape[0]
        gf = torch.empty_like(f)
        gw = torch.zeros_like(w)
        gb = torch.zeros_like(b)
        z = f.new_empty(min(block, rows), w.shape[0])
        for s in range(0, rows, block):
            e = min(rows, s + block)
            zb, gs = z[:e - s], g[s:e]
            torch.addmm(b, f[s:e], w.t(), out=zb)
            zb.sub_(lse[s:e, None]).exp_().mul_(-gs.sum(1, keepdim=True))     # -softmax * sum(g)
            zb.index_add_(1, used, gs)
            torch.mm(zb, w, out=gf[s:e])
            gw.addmm_(zb.t(), f[s:e])
            gb.add_(zb.sum(0))
        return gf, gw, gb, None, None


def head_log_probs(f, weight, bias, used, block=256):
    """Log probabilities [B, T, K] of the classes `used` under the linear layer
    (weight, bias) and a log-softmax over all its classes, from features
    f [B, T, D]; the same values and gradients as
    linear(f).log_softmax(2)[..., used], without the B x T x classes tensor.
    Runs in float32 (the loss's precision) also under autocast."""
    B, T, D = f.shape
    with torch.autocast('cpu', enabled=False):
        rows = f.float().reshape(B * T, D)
        lp = _HeadLogProbs.apply(rows, weight.float(), bias.float(), used, block)
    return lp.view(B, T, -1)
