"""An OCRmyPDF plugin that reads pages with Ardux OCR instead of Tesseract.

    ocrmypdf --plugin ardux_ocr.ocrmypdf scan.pdf searchable.pdf
    ocrmypdf --plugin ardux_ocr.ocrmypdf -l chi_sim --ardux-models DIR in.pdf out.pdf

OCRmyPDF rasterises each page and asks this engine for its words as hOCR
(its `hocr` renderer) or as a text-only PDF page (its `sandwich` renderer,
made here from the same hOCR by OCRmyPDF's own hOCR transform); either way
the text layer lies over the words' ink. Languages: `eng` (or `en`) reads
with the Latin pack, `chi_sim` (or `zh`) with the Chinese one, which also
reads Latin. The engine finds no page orientation or skew for OCRmyPDF, so
`--rotate-pages` and `--deskew` leave pages as they are.
"""
from __future__ import annotations

import html
import os
from argparse import ArgumentParser, Namespace
from pathlib import Path

from ocrmypdf import hookimpl
from ocrmypdf.pluginspec import OcrEngine, OrientationConfidence

import ardux_ocr

# OCRmyPDF's language names (Tesseract's) and our own, to our packs.
_PACKS = {"eng": "en", "en": "en", "chi_sim": "zh", "zh": "zh"}
_ENGINES: dict = {}  # (models, pack, threads) -> Engine, one per worker process


@hookimpl
def add_options(parser: ArgumentParser) -> None:
    group = parser.add_argument_group("Ardux OCR", "Options of the Ardux OCR engine")
    group.add_argument("--ardux-models", metavar="DIR", default=None,
                       help="Ardux OCR's model folder (default: the installed models)")


@hookimpl
def check_options(options: Namespace) -> None:
    models = getattr(options, "ardux_models", None)
    if models is not None and not os.path.isdir(models):
        from ocrmypdf.exceptions import BadArgsError
        raise BadArgsError(f"--ardux-models: {models} is not a folder")


def _pack(options: Namespace) -> str:
    """The language pack: the Chinese one when any Chinese language is asked for."""
    languages = getattr(options, "languages", None) or ["eng"]
    return "zh" if any(_PACKS.get(lang) == "zh" for lang in languages) else "en"


def _engine(options: Namespace) -> ardux_ocr.Engine:
    jobs = max(1, int(getattr(options, "jobs", None) or os.cpu_count() or 1))
    threads = max(1, (os.cpu_count() or 1) // jobs)
    key = (getattr(options, "ardux_models", None), _pack(options), threads)
    if key not in _ENGINES:
        _ENGINES[key] = ardux_ocr.Engine(key[0], lang=key[1], threads=threads)
    return _ENGINES[key]


def _bbox(points) -> tuple:
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return max(min(xs), 0), max(min(ys), 0), max(xs), max(ys)


def _on_ink(grey, box) -> tuple:
    """box (x0, y0, x1, y1) shrunk to the dark pixels inside it; as it is
    when it holds no clear ink."""
    x0, y0, x1, y1 = box
    crop = grey[y0:y1 + 1, x0:x1 + 1]
    if crop.size < 4 or int(crop.max()) - int(crop.min()) < 40:
        return box
    ink = crop < (int(crop.max()) + int(crop.min())) / 2
    rows, cols = ink.any(axis=1).nonzero()[0], ink.any(axis=0).nonzero()[0]
    return x0 + cols[0], y0 + rows[0], x0 + cols[-1] + 1, y0 + rows[-1] + 1


def _title(box) -> str:
    return "bbox %d %d %d %d" % box


def page_hocr(page: ardux_ocr.Page, width: int, height: int, image: str, grey=None) -> str:
    """The hOCR of one read page: one area and paragraph, a line per line read
    (in the order of page.lines), its words with their boxes (shrunk to their
    ink in grey, the page as a 2-D array, when given) and confidences."""
    out = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN"'
        ' "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">',
        '<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en">',
        "<head><title></title>",
        '<meta http-equiv="Content-Type" content="text/html;charset=utf-8"/>',
        '<meta name="ocr-system" content="ardux-ocr"/>',
        '<meta name="ocr-capabilities" content="ocr_page ocr_carea ocr_par ocr_line ocrx_word"/>',
        "</head><body>",
        '<div class="ocr_page" id="page_1" title="image %s; bbox 0 0 %d %d; ppageno 0">'
        % (html.escape(f'"{image}"'), width, height),
    ]
    lines = []
    for n, line in enumerate(page.lines, 1):
        words = []
        for k, word in enumerate(line.words, 1):
            text = word.text.strip()
            if not text:
                continue
            box = _bbox(word.box if word.box else line.box)
            if grey is not None:
                box = _on_ink(grey, box)
            conf = max(0, min(100, round(word.score * 100)))
            words.append(f'<span class="ocrx_word" id="word_1_{n}_{k}" '
                         f'title="{_title(box)}; x_wconf {conf}">{html.escape(text)}</span>')
        if words:
            lines.append(f'<span class="ocr_line" id="line_1_{n}" title="{_title(_bbox(line.box))}">'
                         + " ".join(words) + "</span>")
    if lines:
        out.append(f'<div class="ocr_carea" id="block_1_1" title="bbox 0 0 {width} {height}">')
        out.append(f'<p class="ocr_par" id="par_1_1" title="bbox 0 0 {width} {height}">')
        out.extend(lines)
        out.append("</p></div>")
    out.append("</div></body></html>")
    return "\n".join(out) + "\n"


class ArduxOcrEngine(OcrEngine):
    """Ardux OCR as OCRmyPDF's OCR engine."""

    @staticmethod
    def version() -> str:
        return getattr(ardux_ocr, "__version__", "")

    @staticmethod
    def creator_tag(options: Namespace) -> str:
        return f"Ardux OCR {ArduxOcrEngine.version()}".strip()

    def __str__(self):
        return f"Ardux OCR {self.version()}".strip()

    @staticmethod
    def languages(options: Namespace) -> set:
        # The Latin pack is the models folder itself; another pack is there
        # when its folder holds its recogniser and character list.
        models = getattr(options, "ardux_models", None) or ardux_ocr.default_models()
        available = {"en"}
        for pack in set(_PACKS.values()) - available:
            folder = os.path.join(models, pack)
            if all(os.path.isfile(os.path.join(folder, f)) for f in ("rec/rec_model", "keys.txt")):
                available.add(pack)
        return {name for name, pack in _PACKS.items() if pack in available}

    @staticmethod
    def get_orientation(input_file: Path, options: Namespace) -> OrientationConfidence:
        return OrientationConfidence(angle=0, confidence=0.0)

    @staticmethod
    def get_deskew(input_file: Path, options: Namespace) -> float:
        return 0.0

    @staticmethod
    def generate_hocr(input_file: Path, output_hocr: Path, output_text: Path,
                      options: Namespace) -> None:
        import numpy
        from PIL import Image
        with Image.open(input_file) as im:
            grey = numpy.asarray(im.convert("L"))
        height, width = grey.shape
        page = _engine(options).read(os.fspath(input_file))
        Path(output_hocr).write_text(page_hocr(page, width, height, os.fspath(input_file), grey),
                                     encoding="utf-8")
        Path(output_text).write_text(page.text + "\n", encoding="utf-8")

    @staticmethod
    def generate_pdf(input_file: Path, output_pdf: Path, output_text: Path,
                     options: Namespace) -> None:
        from PIL import Image
        from ocrmypdf.hocrtransform import HocrTransform
        with Image.open(input_file) as im:
            dpi = float(im.info.get("dpi", (300, 300))[0]) or 300.0
        hocr = Path(output_pdf).with_suffix(".ardux.hocr")
        ArduxOcrEngine.generate_hocr(input_file, hocr, output_text, options)
        HocrTransform(hocr_filename=hocr, dpi=dpi).to_pdf(
            out_filename=output_pdf, image_filename=None, invisible_text=True,
            interword_spaces=True)


@hookimpl
def get_ocr_engine() -> OcrEngine:
    return ArduxOcrEngine()
