"""One file per network: recogniser, detector, classifier (line direction), orientation."""
