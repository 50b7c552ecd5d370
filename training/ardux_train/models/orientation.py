"""The page orientation model: the classifier network over the four turns
of a page (class k = the page turned k * 90 degrees clockwise), on the
library's centre 224 x 224 crop."""
from ardux_train.models.classifier import Classifier

LABELS = ['0', '90', '180', '270']


def new_net():
    return Classifier(4, w=(16, 32, 64, 96), spatial=2)
