"""The small CNN of the line direction classifier (and, with other widths, of
the page orientation model), and the wrapper that puts the softmax inside
the exported graph."""
import torch
import torch.nn as nn
import torch.nn.functional as F

from ardux_train.models.detector import SepConv, cbr, n_params  # noqa: F401


class Classifier(nn.Module):
    """A small CNN for whole-image classes (line direction, page orientation)."""

    def __init__(self, nclass, w=(16, 32, 64, 96), stem_stride=2, spatial=0, rows=0):
        super().__init__()
        self.spatial = spatial
        self.rows = rows
        c1, c2, c3, c4 = w
        self.body = nn.Sequential(
            cbr(3, c1, 3, stem_stride), SepConv(c1, c1),
            SepConv(c1, c2, 2), SepConv(c2, c2),
            SepConv(c2, c3, 2), SepConv(c3, c3), SepConv(c3, c3),
            SepConv(c3, c4, 2), SepConv(c4, c4), SepConv(c4, c4))
        self.fc = nn.Linear((2 + spatial * spatial + 2 * rows) * c4, nclass)

    def forward(self, x):
        return self.classify(self.body(x))

    def classify(self, f):
        """Classes from the last feature map."""
        # mean and max over the whole map; with spatial = k also the means of a
        # k x k grid of regions (where on the page a cue is)
        g = [f.mean((2, 3)), f.amax((2, 3))]
        if self.spatial:
            g.append(F.adaptive_avg_pool2d(f, self.spatial).flatten(1))
        if self.rows:
            # mean and max along each row of the map: what is above and below
            # (ascenders, baseline, descenders) for a fixed-height input
            g += [f.mean(3).flatten(1), f.amax(3).flatten(1)]
        return self.fc(torch.cat(g, 1))


class WithSoftmax(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, x):
        return torch.softmax(self.net(x), 1)
