"""How the training data is made: corpora, fonts, line texts, rendered lines and pages, the real page
conditions, held-out sets."""
