"""Python replica of the library's recogniser path, for evaluation.

crop (library cut) -> scale to height 48 (cv2 INTER_LINEAR) -> p/127.5 - 1 in
B,G,R planes -> model [1,3,48,W] -> probabilities [1,T,N] -> greedy decoding
(argmax per step, ties to the lower class, repeats merged, blanks dropped,
class N-1 is the space).

Engines: 'ort' runs the exported ONNX file through ONNX Runtime (ort_run),
'torch' runs a checkpoint in PyTorch (faster to start, same numbers to 1e-6).
"""

import numpy as np
import torch

from ardux_train import exporter
from ardux_train.models.recogniser import Codec, Exported, to_input
from ardux_train.data.render import to_model_height


def greedy(probs, codec):
    """probs [T,N] -> text. np.argmax returns the first maximum: ties go to the lower class."""
    return codec.decode(np.argmax(probs, axis=1))


class Recogniser:
    def __init__(self, keys, model=None, ckpt=None, engine='ort'):
        self.codec = Codec(keys)
        self.engine = engine
        self.model = model
        if engine == 'torch':
            torch.set_num_threads(1)
            self.net = Exported(exporter.load_net(ckpt)).eval()

    def probs(self, lines48):
        """uint8 [48,W,3] BGR images -> list of [T,N] probabilities."""
        xs = [to_input(i)[None] for i in lines48]
        if self.engine == 'ort':
            return [y[0] for y in exporter.ort_run_many(self.model, xs)]
        out = []
        with torch.no_grad():
            for x in xs:
                out.append(self.net(torch.from_numpy(x))[0].numpy())
        return out

    def texts_of_crops(self, crops):
        """Crops as cut by the library (any height) -> texts."""
        return self.texts([to_model_height(c) for c in crops])

    def texts(self, lines48):
        return [greedy(p, self.codec) for p in self.probs(lines48)]
