"""Evaluations of exported models and checkpoints."""
