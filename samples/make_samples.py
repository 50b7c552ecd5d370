#!/usr/bin/env python3
"""Renders the sample page that ships with the project (text written for it).

    /usr/bin/python3 samples/make_samples.py   # writes samples/hello.png and hello.txt
"""
import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

LINES = [
    ("Ardux OCR reads this page", BOLD, 40),
    ("", None, 0),
    ("The quick brown fox jumps over the lazy dog.", FONT, 26),
    ("Every line is found, read and split into words.", FONT, 26),
    ("Invoice 2026-12-15: 3 items, total 41.50 EUR", FONT, 26),
    ("Contact: support@example.org, page 1 of 1", FONT, 26),
]


def main():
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


if __name__ == "__main__":
    main()
