"""The trainers: rec.py (recogniser), det.py (detector) and classifier.py
(line direction `cls` and page orientation `ori`); each runs through the shared
loop of ardux_train.loop."""
