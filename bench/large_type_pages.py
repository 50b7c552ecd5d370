#!/usr/bin/env python3
"""Pages of large type for measuring how the engine reads it: two-word headings
with type of 30-400 pixels (em) in six faces, and titles of 60-250 pixels over
four to ten lines of 16-24 pixel body text; words from the system word list,
seeded, each page beside its truth file NAME.gt.txt.

    /usr/bin/python3 bench/large_type_pages.py /tmp/large
    for f in /tmp/large/*.png; do ardux-ocr --threads 1 --models models "$f" > "${f%.png}.txt"; \
      python3 score.py "${f%.png}.gt.txt" "${f%.png}.txt"; done

Needs fonts-dejavu-core, fonts-liberation, fonts-liberation2 and wamerican.
"""
import argparse
import os
import random

from PIL import Image, ImageDraw, ImageFont

FONTS = '/usr/share/fonts/truetype/'
FACES = ['dejavu/DejaVuSans-Bold.ttf', 'dejavu/DejaVuSerif.ttf', 'liberation/LiberationSans-Bold.ttf',
         'liberation/LiberationSerif-Regular.ttf', 'dejavu/DejaVuSans.ttf',
         'liberation2/LiberationSerif-Bold.ttf']
WORDS = '/usr/share/dict/american-english'
HEADING_EMS = [30, 40, 50, 60, 80, 100, 120, 150, 180, 220, 260, 300, 350, 400]
TITLE_EMS = [60, 80, 100, 130, 160, 200, 250]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('out')
    ap.add_argument('--seed', type=int, default=34)
    a = ap.parse_args()
    for path in [WORDS] + [FONTS + f for f in FACES]:
        if not os.path.exists(path):
            raise SystemExit(f'{path} is missing (see the packages this script needs)')
    rng = random.Random(a.seed)
    words = [w for w in (line.strip() for line in open(WORDS, encoding='utf-8'))
             if w.isascii() and w.isalpha() and 3 <= len(w) <= 9]
    faces = [FONTS + f for f in FACES]

    def word():
        w, r = rng.choice(words), rng.random()
        return w.upper() if r < 0.35 else (w.capitalize() if r < 0.8 else w)

    def heading(em, face):
        text = ' '.join(word() for _ in range(2))
        font = ImageFont.truetype(face, em)
        l, t, r, b = font.getbbox(text)
        m = int(em * rng.uniform(0.2, 0.6))
        img = Image.new('L', (r - l + 2 * m, b - t + 2 * m), 255)
        ImageDraw.Draw(img).text((m - l, m - t), text, font=font, fill=rng.randint(0, 60))
        return img, text

    def titled(em, face):
        title = ' '.join(word() for _ in range(rng.randint(1, 3)))
        font = ImageFont.truetype(face, em)
        body = ImageFont.truetype(rng.choice(faces[3:]), rng.randint(16, 24))
        l, t, r, b = font.getbbox(title)
        lines = [' '.join(word().lower() for _ in range(rng.randint(5, 8)))
                 for _ in range(rng.randint(4, 10))]
        img = Image.new('L', (max(r - l + 100, 900),
                              b - t + 120 + len(lines) * int(body.size * 1.6)), 255)
        draw = ImageDraw.Draw(img)
        draw.text((50 - l, 40 - t), title, font=font, fill=0)
        y = 40 + (b - t) + 60
        for line in lines:
            draw.text((50, y), line, font=body, fill=0)
            y += int(body.size * 1.6)
        return img, title + '\n' + '\n'.join(lines)

    os.makedirs(a.out, exist_ok=True)
    n = 0
    pages = [('head', em, f, heading) for em in HEADING_EMS for f in faces]
    pages += [('title', em, f, titled) for em in TITLE_EMS for f in faces[:4]]
    for kind, em, face, make in pages:
        img, text = make(em, face)
        name = f'{kind}-{em:03d}-{n:03d}'
        img.save(os.path.join(a.out, name + '.png'))
        with open(os.path.join(a.out, name + '.gt.txt'), 'w', encoding='utf-8') as f:
            f.write(text + '\n')
        n += 1
    print(f'{n} pages in {a.out}')


if __name__ == '__main__':
    main()
