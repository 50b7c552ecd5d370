"""The layer check itself: it passes a sound tree and names each fault."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import check_layers  # noqa: E402


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


SOUND = {
    "src/core/Utility.cpp": '#include "ardux/Utility.h"\n',
    "src/engine/Engine.cpp": '#include "ardux/Engine.h"\n#include "ardux/Utility.h"\n',
    "src/output/Writers.h": "",
    "src/output/Writer.cpp": '#include "Writers.h"\n#include "ardux/Engine.h"\n',
    "include/ardux/Utility.h": "",
    "include/ardux/Engine.h": '#include "ardux/Utility.h"\n',
    "include/ardux/OcrRequest.h": "",
    "docs/architecture.md": "`src/core/` `src/engine/` `src/output/`\n",
}


class CheckLayersTest(unittest.TestCase):
    def check(self, changes):
        with tempfile.TemporaryDirectory() as root:
            files = dict(SOUND)
            files.update(changes)
            make_tree(root, {p: t for p, t in files.items() if t is not None})
            return check_layers.problems(root)

    def test_a_sound_tree_passes(self):
        self.assertEqual(self.check({}), [])

    def test_each_fault_is_named(self):
        cases = [
            ("a source including a layer above",
             {"src/core/Utility.cpp": '#include "ardux/Engine.h"\n'}, "includes ardux/Engine.h"),
            ("a public header including a layer above",
             {"include/ardux/Utility.h": '#include "ardux/Engine.h"\n'}, "include/ardux/Utility.h (core)"),
            ("a private header reached from below",
             {"src/engine/Engine.cpp": '#include "../output/Writers.h"\n'}, "Writers.h (output"),
            ("a folder that is no layer", {"src/misc/Thing.cpp": ""}, "src/misc/ is not one of the layers"),
            ("a folder the map does not name", {"docs/architecture.md": "`src/core/` `src/engine/`\n"},
             "src/output/ is not named"),
            ("a public header with no home", {"include/ardux/Orphan.h": ""}, "Orphan.h: no source"),
            ("too many loose sources", {f"src/Loose{i}.cpp": "" for i in range(6)}, "6 sources directly in src/"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                found = self.check(changes)
                self.assertTrue(any(expected in line for line in found), found)


if __name__ == "__main__":
    unittest.main()
