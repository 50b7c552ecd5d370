"""How the training data is made: corpora, fonts, line texts, rendered lines and pages, held-out sets."""
