"""Ardux OCR training: data, networks, the shared training loop, export and
the model contract. Run from training/ as ``python -m ardux_train.train``,
``python -m ardux_train.export`` and ``python -m ardux_train.eval``."""
