#!/usr/bin/env python3
"""Renders the sample pages that ship with the project, from text written for them.

    /usr/bin/python3 samples/make_samples.py

writes samples/hello.png and hello.txt (the README's first example), and
samples/pages/NAME.png with NAME.gt.txt (its text, one line per printed line):
letter-sized pages at 150 dpi that bench/word_f1.py scores the tool against
(see "Accuracy on the shipped pages" in docs/figures.md). Fonts: DejaVu
(fonts-dejavu-core). The pages are drawn the same way every run, so the files
only change when this script does.
"""
import os
import random

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
DEJAVU = "/usr/share/fonts/truetype/dejavu/"
FONT = DEJAVU + "DejaVuSerif.ttf"
BOLD = DEJAVU + "DejaVuSans-Bold.ttf"
SANS = DEJAVU + "DejaVuSans.ttf"
MONO = DEJAVU + "DejaVuSansMono.ttf"

LINES = [
    ("Ardux OCR reads this page", BOLD, 40),
    ("", None, 0),
    ("The quick brown fox jumps over the lazy dog.", FONT, 26),
    ("Every line is found, read and split into words.", FONT, 26),
    ("Invoice 2026-12-15: 3 items, total 41.50 EUR", FONT, 26),
    ("Contact: support@example.org, page 1 of 1", FONT, 26),
]

PAGE = (1275, 1650)  # US letter at 150 dpi

LETTER = """\
Harbour Street Workshop
14 Harbour Street, Portwell

Dear members of the repair group,

Thank you for joining the spring meeting. We counted forty-two visitors,
who brought eleven radios, six bicycles and a sewing machine that had not
run since 1987. Most of them went home working again.

For the next meeting we need two more tables, a box of small screws and
somebody who can read the wiring of old lamps. If you can help with any
of these, please write to the address above before the end of the month.

The workshop stays open on Tuesday and Thursday evenings from six until
nine. Tools may be borrowed for one week; please bring them back clean.

With kind regards,
Mara Lindqvist, secretary"""

COLUMNS = [
    """\
Notes on keeping bees

A young colony needs a calm place,
shelter from the wind and water
within a short flight. The hive
should face the morning sun, so
the bees start their work early.

In the first year the keeper takes
no honey at all. The colony uses
every cell to raise brood and to
store food for the winter.""",
    """\
Checking the hive

Open the hive only on warm days,
when most bees are out. Move
slowly and keep the frames upright
while you look at them.

A healthy frame shows capped
brood in the middle, pollen around
it and honey in the upper corners.
Write down what you see each week.""",
]

TABLE = [
    ("Order 5813", BOLD, 30),
    ("Delivery note for the field station, dated 2026-11-03", SANS, 20),
    ("", None, 0),
    ("Item                      Qty   Unit price    Total", MONO, 20),
    ("Rain gauge, steel            2        18.90    37.80", MONO, 20),
    ("Soil thermometer             4         7.25    29.00", MONO, 20),
    ("Notebook, waterproof        10         3.40    34.00", MONO, 20),
    ("Tent pegs (pack of 20)       3         5.10    15.30", MONO, 20),
    ("Battery charger              1        24.60    24.60", MONO, 20),
    ("", None, 0),
    ("Subtotal                                      140.70", MONO, 20),
    ("Shipping                                        9.50", MONO, 20),
    ("Total due                                     150.20", MONO, 20),
    ("", None, 0),
    ("Payment within 30 days to account 4471-0092-18.", SANS, 20),
    ("Questions: orders@fieldstation.example, phone 0301 555 0142", SANS, 20),
]

NOTICE = """\
NOTICE TO ALL TENANTS

The water supply of the building will be shut off
on Monday, 12 January, from 8:00 to 14:00, while the
old pipes in the basement are replaced.

Please fill a few bottles the evening before and keep
the taps closed during the work. The lift will run as
usual. After the work the water may look brown for a
few minutes; let it run until it is clear.

We are sorry for the trouble. Questions go to the
caretaker, flat 2B, or to the office on the ground floor."""


def draw_lines(draw, lines, x, y, spacing=1.55):
    """Draws (text, font, size) lines from (x, y); returns the texts drawn."""
    texts = []
    for text, font_path, size in lines:
        if not text:
            y += 24
            continue
        draw.text((x, y), text, font=ImageFont.truetype(font_path, size), fill=20)
        texts.append(text)
        y += int(size * spacing)
    return texts


def plain(block, font, size):
    return [(line, font, size) if line else ("", None, 0) for line in block.split("\n")]


def write_page(name, img, texts):
    os.makedirs(os.path.join(HERE, "pages"), exist_ok=True)
    img.save(os.path.join(HERE, "pages", name + ".png"), optimize=True)
    with open(os.path.join(HERE, "pages", name + ".gt.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(texts) + "\n")


def letter():
    img = Image.new("L", PAGE, 255)
    lines = plain(LETTER, FONT, 22)
    lines[0] = (lines[0][0], BOLD, 26)
    write_page("letter", img, draw_lines(ImageDraw.Draw(img), lines, 120, 140))


def columns():
    img = Image.new("L", PAGE, 255)
    draw = ImageDraw.Draw(img)
    texts = []
    for i, block in enumerate(COLUMNS):
        lines = plain(block, FONT, 20)
        lines[0] = (lines[0][0], BOLD, 24)
        texts += draw_lines(draw, lines, 110 + i * 560, 160)
    write_page("columns", img, texts)


def table():
    img = Image.new("L", PAGE, 255)
    write_page("table", img, draw_lines(ImageDraw.Draw(img), TABLE, 110, 150))


def scan():
    """A notice as a photocopy comes out: grey paper, a slight turn, blur and noise."""
    img = Image.new("L", PAGE, 255)
    lines = plain(NOTICE, SANS, 24)
    lines[0] = (lines[0][0], BOLD, 34)
    texts = draw_lines(ImageDraw.Draw(img), lines, 130, 200)
    img = img.rotate(0.8, resample=Image.BICUBIC, fillcolor=255)
    img = img.filter(ImageFilter.GaussianBlur(0.7))
    rng = random.Random(37)
    px = img.load()
    for _ in range(6000):
        x, y = rng.randrange(PAGE[0]), rng.randrange(PAGE[1])
        px[x, y] = max(0, px[x, y] - rng.randrange(40, 120))
    img = img.point(lambda v: int(40 + v * 0.82))  # grey paper, grey ink
    write_page("scan", img, texts)


def hello():
    img = Image.new("RGB", (1100, 520), (255, 255, 255))
    draw = ImageDraw.Draw(img)
    y = 70
    text_lines = []
    for text, font_path, size in LINES:
        if not text:
            y += 30
            continue
        font = ImageFont.truetype(font_path, size)
        draw.text((80, y), text, font=font, fill=(20, 20, 20))
        text_lines.append(text)
        y += int(size * 1.9)
    img.save(os.path.join(HERE, "hello.png"))
    with open(os.path.join(HERE, "hello.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(text_lines) + "\n")


def main():
    hello()
    letter()
    columns()
    table()
    scan()


if __name__ == "__main__":
    main()
