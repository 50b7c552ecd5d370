"""Ardux OCR for Python: read the text of images.

    import ardux_ocr
    engine = ardux_ocr.Engine()              # the installed (or source-tree) models
    page = engine.read("scan.png")           # or a numpy uint8 array, BGR or grey
    print(page.text)
    for line in page.lines:
        print(line.score, line.box, [w.text for w in line.words])

An Engine keeps its models loaded; read() releases the GIL while it works, and
one Engine serves one read at a time (make one per thread to read in parallel).
"""
import base64
import json
import os
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

from . import _native

__all__ = ["Engine", "Page", "Line", "Word", "default_models", "languages"]

Point = Tuple[int, int]
Box = Tuple[Point, Point, Point, Point]


def default_models() -> str:
    """The models folder an Engine uses when given none: PREFIX/share/ardux-ocr/models
    of the installed library, else the models/ folder of the source tree."""
    return _native.default_models()


def languages() -> List[str]:
    """The values Engine accepts for lang."""
    return list(_native.languages())


@dataclass(frozen=True)
class Word:
    text: str
    score: float           # 0..1
    box: Optional[Box]     # four (x, y) corners, clockwise from top-left; None when unknown


@dataclass(frozen=True)
class Line:
    text: str
    score: float           # 0..1, the mean of its characters' scores
    box: Box               # four (x, y) corners in image pixels, clockwise from top-left
    words: List[Word] = field(default_factory=list)


@dataclass(frozen=True)
class Page:
    """The result of one read: .text (lines joined by "\\n"), .lines, .to_json()."""
    lines: List[Line]
    document: str = field(repr=False)

    @property
    def text(self) -> str:
        return "\n".join(line.text for line in self.lines)

    def to_json(self) -> str:
        """The library's result document (the same JSON as OcrDecode and `ardux-ocr --json`)."""
        return self.document

    @classmethod
    def from_json(cls, document: str) -> "Page":
        lines = [_line(obj) for obj in json.loads(document)["lines"]]
        return cls(lines=lines, document=document)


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
                  box=_points(w["wordRect"]) if "wordRect" in w else None)
             for w in detail["lineWords"]]
    return Line(text=_text(obj["words"]), score=float(obj["score"]), box=box, words=words)


class Engine:
    """The detector, direction classifier and recogniser of one language, loaded once.

    models: the models folder (str or os.PathLike); None finds the installed
        models, else the source tree's (see default_models()).
    lang: "en" (the default pack) or "zh" (models/zh/rec/rec_model, models/zh/keys.txt).
    threads: threads of each model run; 0 is one per core.

    Raises FileNotFoundError when a model file or the language's pack is missing,
    ValueError for an unknown language or a negative thread count, RuntimeError
    when a model cannot be loaded or does not match its character list.
    """

    def __init__(self, models=None, lang: str = "en", threads: int = 0):
        models = "" if models is None else os.fsdecode(os.fspath(models))
        self._native = _native.Engine(models, lang, int(threads))
        self.models = models or default_models()
        self.lang = lang

    def read(self, image) -> Page:
        """Reads an image file (str, bytes or os.PathLike) or a numpy uint8 array
        (H×W×3 BGR as OpenCV gives it, or H×W grey).

        Raises FileNotFoundError for a missing file, ValueError for a file that is
        not a readable image or an array of another type or shape, TypeError for
        anything else, RuntimeError when the recognition fails.
        """
        if isinstance(image, (str, bytes, os.PathLike)):
            document = self._native.read_file(os.fsdecode(os.fspath(image)))
        elif hasattr(image, "__array_interface__"):
            document = self._native.read_array(image)
        else:
            raise TypeError("image must be a path or a numpy array, not "
                            + type(image).__name__)
        return Page.from_json(document)

    def __repr__(self):
        return f"Engine(models={self.models!r}, lang={self.lang!r})"
