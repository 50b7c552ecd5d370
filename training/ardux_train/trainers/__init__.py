"""The four trainers; each runs through the shared loop of ardux_train.loop."""
