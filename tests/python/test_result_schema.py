"""docs/result.schema.json describes what the tool and the Python package return,
and is strict enough to refuse documents that break it."""
import base64
import copy
import json
import os
import pathlib
import subprocess
import unittest

import jsonschema

import ardux_ocr

SOURCE = pathlib.Path(os.environ["ARDUX_SOURCE_DIR"])
FIXTURES = pathlib.Path(os.environ["ARDUX_FIXTURE_DIR"])
TOOL = os.environ["ARDUX_TOOL"]
SAMPLE = SOURCE / "samples" / "hello.png"
SCHEMA = json.loads((SOURCE / "docs" / "result.schema.json").read_text())


def tool_documents(*args):
    out = subprocess.run([TOOL, "--json", *map(str, args)], capture_output=True, text=True,
                         check=True).stdout
    return [json.loads(line) for line in out.splitlines()]


class ResultSchema(unittest.TestCase):
    validator = jsonschema.Draft202012Validator(SCHEMA)

    def test_schema_is_valid(self):
        jsonschema.Draft202012Validator.check_schema(SCHEMA)

    def test_the_tools_documents_follow_it(self):
        one = tool_documents("--models", SOURCE / "models", SAMPLE)
        # Several inputs: each document names its file. The fixture models
        # give other texts, scores and boxes.
        many = tool_documents("--models", SOURCE / "models", SAMPLE, SAMPLE)
        fixture = tool_documents("--models", FIXTURES / "models", SAMPLE)
        for name, doc in [("one", one[0]), ("many 1", many[0]), ("many 2", many[1]),
                          ("fixture models", fixture[0])]:
            with self.subTest(name):
                self.validator.validate(doc)
        self.assertNotIn("file", one[0])
        self.assertEqual([d["file"] for d in many], [str(SAMPLE)] * 2)
        texts = [base64.b64decode(line["words"]).decode() for line in one[0]["lines"]]
        self.assertIn("The quick brown fox jumps over the lazy dog.", texts)

    def test_the_python_document_follows_it(self):
        page = ardux_ocr.Engine(SOURCE / "models", threads=1).read(SAMPLE)
        self.validator.validate(json.loads(page.to_json()))

    def test_refuses_broken_documents(self):
        good = tool_documents("--models", SOURCE / "models", SAMPLE)[0]
        self.validator.validate(good)

        def line(doc):
            return doc["lines"][0]

        def word(doc):
            return doc["lines"][0]["lineExpand"]["lineWords"][0]

        breaks = {
            "no lines": lambda d: d.pop("lines"),
            "unknown member": lambda d: d.update(extra=1),
            "orientation not Up": lambda d: d.update(orientation="Left"),
            "raw text instead of Base64": lambda d: line(d).update(words="The quick"),
            "Base64 without padding": lambda d: line(d).update(words="YWI"),
            "score above 1": lambda d: line(d).update(score=1.5),
            "box of three numbers": lambda d: line(d).update(boundingBox="1,2,3"),
            "rect of three points": lambda d: word(d).update(wordRect="[1,2],[3,4],[5,6]"),
            "word without characters": lambda d: word(d).pop("characters"),
            "character as text": lambda d: word(d)["characters"].append("a"),
        }
        for name, change in breaks.items():
            with self.subTest(name):
                doc = copy.deepcopy(good)
                change(doc)
                self.assertFalse(self.validator.is_valid(doc))


if __name__ == "__main__":
    unittest.main()
