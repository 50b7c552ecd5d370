"""The text detector's network, and the wrapper that puts the library's
output (the text probability) inside the exported graph.

Small: depthwise-separable convolutions, batch norm, ReLU; random
initialisation only. The building blocks are shared with the classifiers.
"""
import math

import torch
import torch.nn as nn
import torch.nn.functional as F

# The library keeps a region where the probability exceeds 0.3, then keeps its
# box only when the mean probability over the box reaches 0.5 (0.6 through the C
# handle). Trained with a hard target, the detector's bands come out soft at
# their edges and a box's mean lands near those limits. The exported output is
# therefore sharpened around the 0.3 level: p' = sigmoid(k * (z - c)), z the
# logit, with c chosen so that 0.3 stays 0.3. Every thresholded region, and so
# every box, is exactly what it was; what lies above 0.3 rises and what lies
# below falls. k = 2 was chosen on the held-out rendered pages (line F1 with
# the box mean at 0.6: 0.848 -> 0.875; at 0.5: 0.879 -> 0.883).
REGION_LEVEL = 0.3
SHARPEN = 2.0
_Z0 = math.log(REGION_LEVEL / (1 - REGION_LEVEL))
_SHIFT = _Z0 * (1 - 1 / SHARPEN)


def det_probability(logits):
    """The exported text probability of the detector's logits."""
    return torch.sigmoid(SHARPEN * (logits - _SHIFT))


def cbr(cin, cout, k=3, s=1, groups=1, dil=1):
    return nn.Sequential(nn.Conv2d(cin, cout, k, s, dil * (k // 2), dilation=dil, groups=groups, bias=False),
                         nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class SepConv(nn.Module):
    """3x3 depthwise + 1x1 pointwise; a residual when the shape is kept."""

    def __init__(self, cin, cout, stride=1, dil=1):
        super().__init__()
        self.dw = cbr(cin, cin, 3, stride, groups=cin, dil=dil)
        self.pw = cbr(cin, cout, 1)
        self.res = stride == 1 and cin == cout

    def forward(self, x):
        y = self.pw(self.dw(x))
        return x + y if self.res else y


def up(x, ref):
    return F.interpolate(x, size=ref.shape[-2:], mode='bilinear', align_corners=False)


class DetNet(nn.Module):
    """Encoder to stride 32, feature-pyramid decoder back to stride 2, and a
    learned 2x2 transposed convolution to full resolution. Output: logits
    [N, 1, H, W] for H, W multiples of 32."""

    def __init__(self, w=(16, 32, 64, 96, 128), dec=48, head=24):
        super().__init__()
        c1, c2, c3, c4, c5 = w
        self.stem = nn.Sequential(cbr(3, c1, 3, 2), SepConv(c1, c1))
        self.s2 = nn.Sequential(SepConv(c1, c2, 2), SepConv(c2, c2))
        self.s3 = nn.Sequential(SepConv(c2, c3, 2), SepConv(c3, c3), SepConv(c3, c3))
        self.s4 = nn.Sequential(SepConv(c3, c4, 2), SepConv(c4, c4), SepConv(c4, c4, dil=2))
        self.s5 = nn.Sequential(SepConv(c4, c5, 2), SepConv(c5, c5, dil=2), SepConv(c5, c5))
        self.l5 = cbr(c5, dec, 1)
        self.l4 = cbr(c4, dec, 1)
        self.l3 = cbr(c3, dec, 1)
        self.l2 = cbr(c2, dec, 1)
        self.r4 = SepConv(dec, dec)
        self.r3 = SepConv(dec, dec)
        self.r2 = SepConv(dec, dec)
        self.l1 = cbr(c1, head, 1)
        self.p2 = cbr(dec, head, 1)
        self.r1 = nn.Sequential(SepConv(head, head), SepConv(head, head))
        self.out = nn.ConvTranspose2d(head, 1, 2, 2)

    def forward(self, x):
        f1 = self.stem(x)
        f2 = self.s2(f1)
        f3 = self.s3(f2)
        f4 = self.s4(f3)
        f5 = self.s5(f4)
        p = self.l5(f5)
        p = self.r4(self.l4(f4) + up(p, f4))
        p = self.r3(self.l3(f3) + up(p, f3))
        p = self.r2(self.l2(f2) + up(p, f2))
        q = self.r1(self.l1(f1) + up(self.p2(p), f1))
        return self.out(q)


class WithSigmoid(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, x):
        return det_probability(self.net(x))


def n_params(net):
    return sum(p.numel() for p in net.parameters())
