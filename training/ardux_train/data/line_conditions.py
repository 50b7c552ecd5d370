"""The real page conditions of a line crop (see conditions.py): the sizes a
condition draws a line at, and the damage it does to the piece of page the
crop is cut from. render.py calls these for the lines its `conditions` pick.
"""
import math

from ardux_train.data import damage


def line_size(rng):
    """Em of a display line: 6-96 px, log uniform. The crop is scaled to height
    48 whatever its size: above twice that, a larger line only costs more to
    draw (a 96 px line piece is already up to 4,000 x 400 pixels)."""
    return int(round(math.exp(rng.uniform(math.log(6), math.log(96)))))


def line_bilevel_size(rng):
    """Em of body text (8-12 pt) at a scan resolution of 150-300 dpi."""
    return max(6, int(round(rng.uniform(8, 12) / 72 * rng.choice((150, 200, 200, 240, 300)))))


def damage_piece(rng, name, piece, S):
    """The page piece of a line (BGR, em S pixels) with the condition `name`'s damage."""
    if name == 'bilevel':
        return damage.bilevel(rng, piece)
    if name == 'photo':
        return damage.photo_light(rng, piece, max(0.5, S / 30))
    if name == 'colour':
        return damage.recolour(rng, piece)
    if name == 'screen':
        return damage.subpixel(rng, piece) if rng.random() < 0.5 else piece
    return piece
