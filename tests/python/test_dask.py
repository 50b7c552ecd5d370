"""ardux_ocr.dask.read on a local cluster of two worker processes gives what
one Engine gives, in the order of the paths, with one engine per worker."""
import os
import pathlib
import shutil
import tempfile
import unittest

import cv2
from distributed import Client, LocalCluster

import ardux_ocr
import ardux_ocr.dask

SOURCE = pathlib.Path(os.environ["ARDUX_SOURCE_DIR"])
SAMPLE = SOURCE / "samples" / "hello.png"
MODELS = SOURCE / "models"


class DaskRead(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="ardux-dask-"))
        # Pages that differ from each other, so a result out of order shows.
        page = cv2.imread(str(SAMPLE))
        height = page.shape[0]
        cls.paths = [str(SAMPLE)]
        for i, (top, bottom) in enumerate([(0, height // 2), (height // 3, height),
                                           (height // 5, 4 * height // 5), (0, height // 4)]):
            path = cls.scratch / f"part{i}.png"
            cv2.imwrite(str(path), page[top:bottom])
            cls.paths.append(path)
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address=None, local_directory=str(cls.scratch))
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        shutil.rmtree(cls.scratch)

    def test_equals_the_serial_results_in_order(self):
        engine = ardux_ocr.Engine(MODELS, threads=1)
        serial = [engine.read(p) for p in self.paths]
        self.assertEqual(len({page.text for page in serial}), len(serial))  # all different
        pages = ardux_ocr.dask.read(self.paths, self.client, models=MODELS)
        self.assertEqual([p.text for p in pages], [p.text for p in serial])
        self.assertEqual([p.lines for p in pages], [p.lines for p in serial])
        # Both workers worked, and each loaded its engine once for all its tasks.
        again = ardux_ocr.dask.read(self.paths * 2, self.client, models=MODELS)
        self.assertEqual([p.text for p in again], [p.text for p in serial] * 2)
        loaded = self.client.run(ardux_ocr.dask.loaded_engines)
        self.assertEqual(sorted(loaded.values()), [1, 1], loaded)

    def test_default_client_and_errors_reach_the_caller(self):
        # Client() above is the current client: read() finds it by itself.
        self.assertEqual([p.text for p in ardux_ocr.dask.read([SAMPLE], models=MODELS)],
                         [ardux_ocr.Engine(MODELS, threads=1).read(SAMPLE).text])
        missing = self.scratch / "missing.png"
        with self.assertRaises(FileNotFoundError) as raised:
            ardux_ocr.dask.read([SAMPLE, missing], self.client, models=MODELS)
        self.assertIn(f"{missing}: no such file", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
