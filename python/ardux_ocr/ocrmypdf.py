"""An OCRmyPDF plugin that reads pages with Ardux OCR instead of Tesseract.

    ocrmypdf --plugin ardux_ocr.ocrmypdf scan.pdf searchable.pdf
    ocrmypdf --plugin ardux_ocr.ocrmypdf -l chi_sim --ardux-models DIR in.pdf out.pdf

OCRmyPDF rasterises each page and asks this engine for its words as hOCR
(its `hocr` renderer) or as a text-only PDF page (its `sandwich` renderer,
the default: the library's own searchable PDF of the page without its image,
whose font covers every script, so Chinese is searchable too); either way
the text layer lies over the words' ink. Languages: every Latin-script
code (`eng`, `fra`, `deu`, ..., or `en`) reads with the Latin pack,
`chi_sim` (or `zh`) with the Chinese one, which also reads Latin, so
`-l eng+chi_sim` reads with the Chinese pack. `--rotate-pages` asks the
library's orientation model how each page is turned, through the
`ardux-ocr` tool (the one named by the environment variable ARDUX_TOOL,
else the one on PATH); the engine finds no skew, so `--deskew` leaves
pages as they are.
"""
from __future__ import annotations

import io
import logging
import os
import re
import shutil
import subprocess
from argparse import ArgumentParser, Namespace
from pathlib import Path

from ocrmypdf import hookimpl
from ocrmypdf.pluginspec import OcrEngine, OrientationConfidence

import ardux_ocr

_ENGINES: dict = {}  # (models, pack, threads) -> Engine, one per worker process
_log = logging.getLogger(__name__)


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
    """The one pack that reads every language asked for (the library decides)."""
    languages = getattr(options, "languages", None) or ["eng"]
    try:
        return ardux_ocr.pack_for_language("+".join(languages))
    except ardux_ocr.Error as e:
        from ocrmypdf.exceptions import BadArgsError
        raise BadArgsError(f"-l {'+'.join(languages)}: {e}") from None


def _engine(options: Namespace) -> ardux_ocr.Engine:
    jobs = max(1, int(getattr(options, "jobs", None) or os.cpu_count() or 1))
    threads = max(1, (os.cpu_count() or 1) // jobs)
    key = (getattr(options, "ardux_models", None), _pack(options), threads)
    if key not in _ENGINES:
        _ENGINES[key] = ardux_ocr.Engine(key[0], lang=key[1], threads=threads)
    return _ENGINES[key]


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
        # The codes of every pack installed in the models folder.
        models = getattr(options, "ardux_models", None) or ""
        return {code for pack in ardux_ocr.language_packs(models) if pack.installed
                for code in pack.codes}

    @staticmethod
    def get_orientation(input_file: Path, options: Namespace) -> OrientationConfidence:
        # How far the page is turned clockwise, which is what OCRmyPDF turns
        # back; the model answers one class, so its answer is given with
        # full confidence (15, above OCRmyPDF's default threshold of 14).
        tool = os.environ.get("ARDUX_TOOL") or shutil.which("ardux-ocr")
        if not tool:
            _log.warning("ardux-ocr is not on PATH: pages are not turned upright")
            return OrientationConfidence(angle=0, confidence=0.0)
        models = getattr(options, "ardux_models", None) or ardux_ocr.default_models()
        run = subprocess.run([tool, "--quiet", "--models", models, "--orientation",
                              os.fspath(input_file)], capture_output=True, text=True)
        if run.returncode != 0 or not re.fullmatch(r"(0|90|180|270)\n", run.stdout):
            _log.warning("cannot find how %s is turned: %s", input_file, run.stderr.strip())
            return OrientationConfidence(angle=0, confidence=0.0)
        return OrientationConfidence(angle=int(run.stdout), confidence=15.0)

    @staticmethod
    def get_deskew(input_file: Path, options: Namespace) -> float:
        return 0.0

    @staticmethod
    def generate_hocr(input_file: Path, output_hocr: Path, output_text: Path,
                      options: Namespace) -> None:
        # The library's own hOCR: words in reading order, each box on its ink.
        page = _engine(options).read(os.fspath(input_file))
        Path(output_hocr).write_text(page.to_hocr(), encoding="utf-8")
        Path(output_text).write_text(page.text + "\n", encoding="utf-8")

    @staticmethod
    def generate_pdf(input_file: Path, output_pdf: Path, output_text: Path,
                     options: Namespace) -> None:
        # The library's searchable PDF of the page with its image taken out:
        # the invisible words alone, which OCRmyPDF lays over the page it
        # keeps (scaled to that page's size).
        import pikepdf
        page = _engine(options).read(os.fspath(input_file))
        Path(output_text).write_text(page.text + "\n", encoding="utf-8")
        with pikepdf.open(io.BytesIO(page.to_pdf())) as pdf:
            for p in pdf.pages:
                # The image is drawn first, in its own q ... Q. OCRmyPDF takes
                # the text layer's font over by the name /F1 only.
                contents = re.sub(rb"^q\n[^\n]* cm\n/Im0 Do\nQ\n", b"", p.Contents.read_bytes(),
                                  count=1)
                p.Contents = pdf.make_stream(contents.replace(b"/F0 ", b"/F1 "))
                del p.Resources["/XObject"]
                p.Resources.Font = pikepdf.Dictionary(F1=p.Resources.Font.F0)
            pdf.remove_unreferenced_resources()
            pdf.save(output_pdf)


@hookimpl
def get_ocr_engine() -> OcrEngine:
    return ArduxOcrEngine()
