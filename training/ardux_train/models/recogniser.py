"""The text-line recogniser: a small CNN with width stride 4, a BiLSTM and a
linear classifier over the CTC classes (blank, keys.txt entries, space).

The CNN brings the height 48 down to 1 and the width down by 4, so output step
t covers input columns [4t, 4t+4): steps stay aligned with the image.
"""
import torch
import torch.nn as nn

from ardux_train import contract

HEIGHT = contract.REC_HEIGHT
STRIDE = 4


def conv_bn(cin, cout, k=3, p=1):
    return [nn.Conv2d(cin, cout, k, padding=p, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]


class Recogniser(nn.Module):
    def __init__(self, nclass, ch=(16, 32, 64, 128), feat=192, hidden=96):
        super().__init__()
        c1, c2, c3, c4 = ch
        self.cnn = nn.Sequential(
            *conv_bn(3, c1), nn.MaxPool2d(2, 2),                    # 24 x W/2
            *conv_bn(c1, c2), nn.MaxPool2d(2, 2),                   # 12 x W/4
            *conv_bn(c2, c3), *conv_bn(c3, c3), nn.MaxPool2d((2, 1), (2, 1)),   # 6
            *conv_bn(c3, c4), *conv_bn(c4, c4), nn.MaxPool2d((2, 1), (2, 1)),   # 3
            *conv_bn(c4, feat, k=(3, 1), p=0),                      # 1 x W/4
        )
        self.rnn = nn.LSTM(feat, hidden, num_layers=1, bidirectional=True, batch_first=True)
        self.drop = nn.Dropout(0.1)
        self.fc = nn.Linear(2 * hidden, nclass)

    def features(self, x):
        """x [B,3,48,W] -> what the classifier layer reads [B,T,2*hidden]."""
        f = self.cnn(x)                         # B,C,1,T
        f = f.squeeze(2).permute(0, 2, 1)       # B,T,C
        f, _ = self.rnn(f)
        return self.drop(f)

    def forward(self, x):
        """x [B,3,48,W] -> logits [B,T,N], T = floor(W/4) (W >= 4)."""
        return self.fc(self.features(x))


class Exported(nn.Module):
    """The graph the library runs: probabilities, softmax inside.

    The input is extended by 3 copies of its right-most column, so W >= 1
    gives T = ceil(W / 4) >= 1 steps; step t covers columns [4t, 4t + 4).
    """
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, x):
        x = nn.functional.pad(x, (0, STRIDE - 1, 0, 0), mode='replicate')
        return torch.softmax(self.net(x), dim=2)


class Codec:
    """Maps text to class ids and back: 0 blank, i the i-th key, N-1 space."""
    def __init__(self, keys):
        self.keys = list(keys)
        self.n = len(keys) + 2
        self.space = self.n - 1
        self.index = {k: i + 1 for i, k in enumerate(self.keys)}
        self.index[' '] = self.space

    def encode(self, text):
        return [self.index[c] for c in text if c in self.index]

    def char(self, i):
        return ' ' if i == self.space else self.keys[i - 1]

    def decode(self, ids):
        """Greedy CTC: merge repeats, drop blanks."""
        out, prev = [], 0
        for i in ids:
            i = int(i)
            if i != prev and i != 0:
                out.append(self.char(i))
            prev = i
        return ''.join(out)


def edit_distance(a, b):
    if len(a) < len(b):
        a, b = b, a
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


to_input = contract.recogniser_input
