"""Ardux OCR for Python: read the text of images.

    import ardux_ocr
    engine = ardux_ocr.Engine()              # the installed (or source-tree) models
    page = engine.read("scan.png")           # or bytes, a numpy array, a PIL image
    print(page.text)
    for line in page.lines:
        print(line.score, line.box, [w.text for w in line.words])
    for block in page.blocks:                # blocks -> paragraphs -> lines -> words
        print(block.box, len(block.paragraphs))
    open("scan.hocr", "w").write(page.to_hocr())   # also to_json(), to_alto(), to_tsv(), to_pdf()
    pages = engine.read_pages("book.tiff")   # every page of a TIFF or PDF

    ardux_ocr.Engine(lang="fra")             # Tesseract's codes choose the pack too

    with open("book.pdf", "wb") as out, ardux_ocr.DocumentWriter("pdf", out) as doc:
        for name in names:
            doc.add(engine.read(name))             # each page written as it is added

An Engine keeps its models loaded; read() releases the GIL while it works, and
one Engine serves one read at a time (make one per thread to read in parallel).
Every error raised is an ardux_ocr.Error (a RuntimeError); MissingFileError is
also a FileNotFoundError, InvalidInputError a ValueError, SourceTypeError a
TypeError.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Iterator, List, NamedTuple, Optional, Tuple

from . import _native

# The project's version: project() in CMakeLists.txt and setup.py's version
# say the same (tests/python/test_binding.py checks that they do).
__version__ = "0.1.0"

__all__ = ["Engine", "Page", "Block", "Paragraph", "Line", "Word", "Char", "DocumentWriter",
           "Error", "MissingFileError", "InvalidInputError", "SourceTypeError", "LanguagePack",
           "default_models", "languages", "language_packs", "pack_for_language"]

Error = _native.Error
MissingFileError = _native.MissingFileError
InvalidInputError = _native.InvalidInputError
SourceTypeError = _native.SourceTypeError

Point = Tuple[int, int]
Box = Tuple[Point, Point, Point, Point]


def default_models() -> str:
    """The models folder an Engine uses when given none: PREFIX/share/ardux-ocr/models
    of the installed library, else the models/ folder of the source tree."""
    return _native.default_models()


def languages() -> List[str]:
    """The packs; Engine's lang also takes Tesseract's codes (see language_packs())."""
    return list(_native.languages())


class LanguagePack(NamedTuple):
    name: str              # what Engine(lang=...) and Engine.lang call it
    reads: str             # the scripts it reads
    codes: List[str]       # every lang value that chooses it
    installed: bool        # whether its files are in the models folder


def language_packs(models=None) -> List[LanguagePack]:
    """Every pack, with the codes that choose it and whether models (None: the
    default models) holds it."""
    models = "" if models is None else os.fsdecode(os.fspath(models))
    return [LanguagePack(n, r, list(c), bool(i)) for n, r, c, i in _native.language_packs(models)]


def pack_for_language(lang: str) -> str:
    """The pack that reads lang: "en", "zh", a Tesseract code ("fra", "chi_sim")
    or several joined by "+" ("eng+chi_sim"). Raises InvalidInputError naming
    the known codes."""
    if not isinstance(lang, str):
        raise SourceTypeError("lang must be a str, not " + type(lang).__name__)
    return _native.pack_for_language(lang)


@dataclass(frozen=True)
class Char:
    text: str
    score: float           # 0..1
    box: Optional[Box]     # four (x, y) corners; None when unknown


@dataclass(frozen=True)
class Word:
    text: str
    score: float           # 0..1
    box: Optional[Box]     # four (x, y) corners, clockwise from top-left; None when unknown
    characters: List[Char] = field(default_factory=list)


@dataclass(frozen=True)
class Line:
    text: str
    score: float           # 0..1, the mean of its characters' scores
    box: Box               # four (x, y) corners in image pixels, clockwise from top-left
    words: List[Word] = field(default_factory=list)


@dataclass(frozen=True)
class Paragraph:
    box: Box               # the lines' bounding rectangle
    lines: List[Line]      # top to bottom; words' boxes on their ink, characters not kept


@dataclass(frozen=True)
class Block:
    box: Box
    paragraphs: List[Paragraph]


@dataclass(frozen=True)
class Page:
    """The result of one read: .text (lines joined by "\\n"), .lines (reading
    order, with words and their characters), .blocks (blocks -> paragraphs ->
    lines -> words, as the writers lay them out), .width, .height, .dpi,
    .to_json(), and the page in the library's formats: to_hocr(), to_alto(),
    to_tsv(), to_pdf()."""
    lines: List[Line]
    document: str = field(repr=False)
    # The library's own page, which the writers need; None for a page made
    # from JSON or sent to another process.
    _native: object = field(default=None, repr=False, compare=False)
    _layout: object = field(default=None, repr=False, compare=False)

    @property
    def text(self) -> str:
        return "\n".join(line.text for line in self.lines)

    @property
    def width(self) -> int:
        """The page image's width, px."""
        return self._laid_out()[0]

    @property
    def height(self) -> int:
        """The page image's height, px."""
        return self._laid_out()[1]

    @property
    def dpi(self) -> Tuple[float, float]:
        """The resolution (x, y) the image file states, else (300.0, 300.0)."""
        return self._laid_out()[2]

    @property
    def blocks(self) -> List[Block]:
        return self._laid_out()[3]

    def _laid_out(self):
        if self._layout is None:
            width, height, dpi_x, dpi_y, blocks = _record(self).layout()
            laid = (width, height, (dpi_x, dpi_y), [_block(b) for b in blocks])
            object.__setattr__(self, "_layout", laid)
        return self._layout

    def to_json(self) -> str:
        """The library's result document (the same JSON as OcrDecode and `ardux-ocr --json`)."""
        return self.document

    def to_hocr(self) -> str:
        """The page as an hOCR document (the same as `ardux-ocr --format hocr`)."""
        return self._written("hocr").decode("utf-8")

    def to_alto(self) -> str:
        """The page as an ALTO 4 document."""
        return self._written("alto").decode("utf-8")

    def to_tsv(self) -> str:
        """The page as tab-separated rows, the header line first."""
        return self._written("tsv").decode("utf-8")

    def to_pdf(self) -> bytes:
        """The page as a searchable PDF: its image with the words laid over it."""
        return self._written("pdf")

    def _written(self, format: str) -> bytes:
        return _record(self).document(format)

    @classmethod
    def from_json(cls, document: str) -> "Page":
        lines = [_line(obj) for obj in json.loads(document)["lines"]]
        return cls(lines=lines, document=document)

    @classmethod
    def _from_native(cls, native) -> "Page":
        document = native.json
        lines = [_line(obj) for obj in json.loads(document)["lines"]]
        return cls(lines=lines, document=document, _native=native)

    def __getstate__(self):
        # The native page stays in the process that read it; its layout goes along.
        return {"lines": self.lines, "document": self.document, "layout": self._layout}

    def __setstate__(self, state):
        object.__setattr__(self, "lines", state["lines"])
        object.__setattr__(self, "document", state["document"])
        object.__setattr__(self, "_native", None)
        object.__setattr__(self, "_layout", state.get("layout"))


def _path(source) -> str:
    path = os.fspath(source)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if not os.path.isfile(path):
        raise MissingFileError(f"{path[:300]}: no such file")
    return path


def _record(page: Page):
    if page._native is None:
        raise InvalidInputError("this page has no record for the writers: only a page that "
                                "Engine.read returned in this process has one")
    return page._native


class DocumentWriter:
    """One document of many pages, each written to file as it is added:

        with open("out.pdf", "wb") as out, DocumentWriter("pdf", out) as doc:
            for name in names:
                doc.add(engine.read(name))

    format: "pdf", "hocr", "alto", "tsv" or "txt". file: anything with write(bytes).
    Pages are numbered in the order they are added. pages: how many there will
    be when known (hOCR states it); 0 when not.

    Raises InvalidInputError (a ValueError) for another format, or a page without a record.
    """

    def __init__(self, format: str, file, pages: int = 0):
        self._native = _native.DocumentWriter(format, file)
        self._native.begin(int(pages))
        self._open = True

    def add(self, page: Page) -> None:
        self._native.add(_record(page))

    def close(self) -> None:
        """Ends the document (a PDF needs at least one page: InvalidInputError)."""
        if self._open:
            self._open = False
            self._native.end()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()


def _text(b64: str) -> str:
    return base64.b64decode(b64).decode("utf-8", errors="replace")


def _points(text: str) -> Box:
    # "[x,y],[x,y],[x,y],[x,y]"
    nums = [int(v) for v in text.replace("[", "").replace("]", "").split(",")]
    return tuple((nums[i], nums[i + 1]) for i in range(0, len(nums), 2))


def _line(obj) -> Line:
    detail = obj["lineExpand"]
    if "lineRect" in detail:
        box = _points(detail["lineRect"])
    else:
        x, y, w, h = (int(v) for v in obj["boundingBox"].split(","))
        box = ((x, y), (x + w, y), (x + w, y + h), (x, y + h))
    words = [Word(text=_text(w["wordValue"]), score=float(w["score"]),
                  box=_points(w["wordRect"]) if "wordRect" in w else None,
                  characters=[Char(text=_text(c["charValue"]), score=float(c["score"]),
                                   box=_points(c["charRect"]) if "charRect" in c else None)
                              for c in w.get("characters", [])])
             for w in detail["lineWords"]]
    return Line(text=_text(obj["words"]), score=float(obj["score"]), box=box, words=words)


def _corners(rect) -> Box:
    x, y, w, h = rect
    return ((x, y), (x + w, y), (x + w, y + h), (x, y + h))


def _block(native) -> Block:
    box, paragraphs = native
    return Block(box=_corners(box), paragraphs=[
        Paragraph(box=_corners(pbox), lines=[
            Line(text=" ".join(t for t, _, _ in words),
                 score=sum(s for _, _, s in words) / len(words) if words else 0.0,
                 box=_corners(lbox),
                 words=[Word(text=t, score=float(s), box=_corners(b)) for t, b, s in words])
            for lbox, words in lines])
        for pbox, lines in paragraphs])


def _pil_array(image):
    """A PIL image as an array read() takes: grey, BGR or BGRA, 8 or 16 bits."""
    import numpy as np
    mode = image.mode
    if mode == "1":
        image, mode = image.convert("L"), "L"
    elif mode in ("LA", "La", "PA", "RGBa") or (mode == "P" and "transparency" in image.info):
        image, mode = image.convert("RGBA"), "RGBA"
    elif mode not in ("L", "RGB", "RGBA", "I", "F") and not mode.startswith("I;16"):
        image, mode = image.convert("RGB"), "RGB"  # P, CMYK, YCbCr, LAB, HSV
    array = np.asarray(image)
    if mode == "RGB":
        return np.ascontiguousarray(array[..., ::-1])
    if mode == "RGBA":
        return np.ascontiguousarray(array[..., [2, 1, 0, 3]])
    if mode == "I":
        return np.clip(array, 0, 65535).astype(np.uint16)
    if mode == "F":
        return np.clip(array, 0, 255).astype(np.uint8)
    return array  # L (uint8) and I;16 (uint16)


def _is_pil(image) -> bool:
    pil = sys.modules.get("PIL.Image")
    return pil is not None and isinstance(image, pil.Image)


def _is_pdf(source) -> bool:
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source[:5]) == b"%PDF-"
    try:
        with open(source, "rb") as f:
            return f.read(5) == b"%PDF-"
    except OSError:
        return False


def _pdf_pages(source) -> Iterator[bytes]:
    """Each page of a PDF as PPM bytes, rasterised at 300 dpi by poppler's pdftoppm,
    one at a time as it is drawn. PPM rather than PNG: compressing each page and
    reading it back cost ten times the drawing."""
    if shutil.which("pdftoppm") is None:
        raise Error("reading a PDF needs pdftoppm (Debian package poppler-utils)")
    with tempfile.TemporaryDirectory(prefix="ardux-pdf-") as folder:
        if isinstance(source, (bytes, bytearray, memoryview)):
            pdf, name = os.path.join(folder, "in.pdf"), "the PDF bytes"
            with open(pdf, "wb") as f:
                f.write(source)
        else:
            pdf, name = source, source[:300]
        # Without an output name pdftoppm writes every page to standard output,
        # one PPM after another, each "P6\nWIDTH HEIGHT\n255\n" and its samples.
        # Its messages go to a file: a pipe nobody reads could fill and stop it.
        with open(os.path.join(folder, "errors"), "w+b") as errors:
            drawing = subprocess.Popen(["pdftoppm", "-r", "300", pdf], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=errors)
            pages, finished = 0, False
            try:
                while True:
                    magic = drawing.stdout.readline()
                    if not magic:
                        break
                    size, depth = drawing.stdout.readline(), drawing.stdout.readline()
                    fields = size.split()
                    if (magic != b"P6\n" or depth != b"255\n" or len(fields) != 2
                            or not all(f.isdigit() for f in fields)):
                        raise InvalidInputError(f"cannot read {name}: pdftoppm wrote no PPM page")
                    samples = int(fields[0]) * int(fields[1]) * 3
                    image = magic + size + depth + drawing.stdout.read(samples)
                    if len(image) != len(magic) + len(size) + len(depth) + samples:
                        break  # cut short: pdftoppm failed, and says why below
                    pages += 1
                    yield image
                finished = True
            finally:
                drawing.stdout.close()
                if not finished:
                    drawing.kill()  # the rest is not wanted
                drawing.wait()
            if drawing.returncode != 0 or pages == 0:
                errors.seek(0)
                reason = errors.read().decode("utf-8", "replace").strip().splitlines()
                raise InvalidInputError(f"cannot read {name}: "
                                        + (reason[0][:200] if reason else "pdftoppm made no pages"))


class Engine:
    """The detector, direction classifier and recogniser of one language, loaded once.

    models: the models folder (str or os.PathLike); None finds the installed
        models, else the source tree's (see default_models()).
    lang: a pack, "en" (the default, Latin script) or "zh" (Simplified Chinese and
        Latin: models/zh/rec/rec_model, models/zh/keys.txt), or Tesseract's codes:
        "eng", "fra", "deu", ... "chi_sim", "eng+chi_sim" (see language_packs()).
    threads: threads of each model run; 0 is one per core.

    Raises MissingFileError (a FileNotFoundError) when a model file or the
    language's pack is missing, InvalidInputError (a ValueError) for an unknown
    language or a negative thread count, Error when a model cannot be loaded or
    does not match its character list.
    """

    def __init__(self, models=None, lang: str = "en", threads: int = 0):
        if not isinstance(lang, str):
            raise SourceTypeError("lang must be a str, not " + type(lang).__name__)
        if not isinstance(threads, int):
            raise SourceTypeError("threads must be an int, not " + type(threads).__name__)
        if models is not None and not isinstance(models, (str, os.PathLike)):
            raise SourceTypeError("models must be a path, not " + type(models).__name__)
        models = "" if models is None else os.fsdecode(os.fspath(models))
        self._native = _native.Engine(models, lang, int(threads))
        self.models = models or default_models()
        self.lang = self._native.lang  # the pack: "fra" reads with "en"

    def read(self, source) -> Page:
        """Reads one page (the first of a document) from:
        a path (str or os.PathLike); an encoded image in bytes, bytearray or
        memoryview (PNG, JPEG, TIFF, ...); a numpy uint8 or uint16 array, H×W grey,
        H×W×3 BGR (as OpenCV gives it) or H×W×4 BGRA (alpha flattened on white);
        or a PIL image (converted by its mode).

        Raises MissingFileError for a missing file, InvalidInputError for data
        that is not a readable image or an array of another type or shape,
        SourceTypeError for anything else, Error when the recognition fails.
        """
        if isinstance(source, (str, os.PathLike)):
            native = self._native.read_file(_path(source))
        elif isinstance(source, (bytes, bytearray, memoryview)):
            native = self._native.read_bytes(source)
        elif _is_pil(source):
            native = self._native.read_array(_pil_array(source))
        elif hasattr(source, "__array_interface__"):
            native = self._native.read_array(source)
        else:
            raise SourceTypeError("source must be a path, bytes, a numpy array or a PIL image, "
                                  "not " + type(source).__name__)
        return Page._from_native(native)

    def read_pages(self, source) -> List[Page]:
        """Every page of a multi-page TIFF or a PDF (a path or bytes), in order; a
        single image gives one page, and an array or PIL image is read as read()
        reads it. A PDF is rasterised at 300 dpi with poppler's pdftoppm.

        Raises as read() does; Error when a PDF needs pdftoppm and it is missing.
        """
        if isinstance(source, (str, os.PathLike)):
            path = _path(source)
            if _is_pdf(path):
                return [Page._from_native(self._native.read_bytes(p)) for p in _pdf_pages(path)]
            return [Page._from_native(n) for n in self._native.read_file_pages(path)]
        if isinstance(source, (bytes, bytearray, memoryview)):
            if _is_pdf(source):
                return [Page._from_native(self._native.read_bytes(p)) for p in _pdf_pages(source)]
            return [Page._from_native(n) for n in self._native.read_bytes_pages(source)]
        return [self.read(source)]

    def __repr__(self):
        return f"Engine(models={self.models!r}, lang={self.lang!r})"
