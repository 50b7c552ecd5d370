"""Evaluations of exported models and checkpoints. Their sets come from data/
(the same ones the trainers score themselves on) and their networks from
models/; no evaluation imports a trainer."""
