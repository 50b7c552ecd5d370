"""The page orientation model: the classifier network over the four turns
of a page (class k = the page turned k * 90 degrees clockwise), on the
library's centre 224 x 224 crop."""
import cv2
import numpy as np

from ardux_train import contract
from ardux_train.models.classifier import Classifier

LABELS = ['0', '90', '180', '270']
TURN = {0: None, 1: cv2.ROTATE_90_CLOCKWISE, 2: cv2.ROTATE_180, 3: cv2.ROTATE_90_COUNTERCLOCKWISE}

preprocess = contract.orientation_input


def new_net():
    return Classifier(4, w=(16, 32, 64, 96), spatial=2)


def turn(img, k):
    """The page turned k * 90 degrees clockwise (class k)."""
    return img if k == 0 else cv2.rotate(img, TURN[k])


def four_turns(img):
    """The page's four turns preprocessed: float32 [4, 3, 224, 224], labels 0..3."""
    return np.stack([preprocess(turn(img, k)) for k in range(4)])
