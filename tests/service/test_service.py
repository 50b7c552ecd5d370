"""`ardux-ocr --serve` through a real HTTP client: every endpoint, every
error, concurrent requests, uploads over the limit and a clean stop."""
import base64
import concurrent.futures
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zlib

from serving import SAMPLE, SAMPLE_TEXT, SOURCE, Server, multipart, word_f1

with open(SAMPLE, "rb") as f:
    PNG = f.read()
with open(SAMPLE_TEXT, encoding="utf-8") as f:
    TRUTH = f.read()
LIMIT = 4 << 20  # the --max-upload of the main server


def png_header(width, height):
    """A PNG that declares width x height pixels and holds no image data."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    chunk = b"IHDR" + ihdr
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(ihdr)) + chunk + struct.pack(
        ">I", zlib.crc32(chunk))


def without_cost(body):
    return [{k: v for k, v in json.loads(line).items() if k != "cost"}
            for line in body.decode().splitlines()]


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The server's temporary folders (a PDF for pdftoppm) go in a folder
        # of the test's, and must be gone at the end.
        cls.scratch = tempfile.mkdtemp(prefix="ardux-service-test-")
        cls.server = Server("--threads", "2", "--max-upload", str(LIMIT),
                            env={"TMPDIR": cls.scratch})

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        left = [name for name in os.listdir(cls.scratch) if name.startswith("ardux-")]
        shutil.rmtree(cls.scratch, ignore_errors=True)
        if left:
            raise AssertionError(f"the server left temporary files behind: {left}")

    def post(self, query, body, headers=None):
        return self.server.request("POST", "/v1/ocr" + query, body, headers)

    def assertJsonError(self, status, response, body, want):
        self.assertEqual(response.status, want, body)
        self.assertEqual(response.getheader("Content-Type"), "application/json")
        error = json.loads(body)["error"]
        self.assertIsInstance(error, str)
        self.assertTrue(error)
        return error

    def test_health_languages_and_metrics(self):
        status, response, body = self.server.request("GET", "/healthz")
        self.assertEqual((status, json.loads(body)), (200, {"status": "ok", "engines": 2}))
        status, _, body = self.server.request("GET", "/v1/langs")
        langs = json.loads(body)
        self.assertEqual(status, 200)
        self.assertEqual(langs["default"], "en")
        self.assertEqual(langs["languages"][0], "en")

        pages = self.server.metric("ardux_pages_total")
        self.assertEqual(self.post("?format=txt", PNG)[0], 200)
        self.assertEqual(self.server.metric("ardux_pages_total"), pages + 1)
        status, response, body = self.server.request("GET", "/metrics")
        text = body.decode()
        self.assertEqual(status, 200)
        self.assertTrue(response.getheader("Content-Type").startswith("text/plain; version=0.0.4"))
        for name, kind in [("ardux_http_requests_total", "counter"),
                           ("ardux_http_errors_total", "counter"),
                           ("ardux_pages_total", "counter"),
                           ("ardux_page_seconds", "histogram"),
                           ("ardux_queue_length", "gauge"),
                           ("ardux_engines", "gauge"),
                           ("ardux_engines_busy", "gauge")]:
            self.assertIn(f"# TYPE {name} {kind}\n", text)
        self.assertRegex(text, r'ardux_http_requests_total\{route="/v1/ocr",code="200"\} [1-9]')
        self.assertRegex(text, r'ardux_page_seconds_count [1-9]')
        # Every sample line is NAME{LABELS} VALUE.
        for line in text.splitlines():
            if not line.startswith("#"):
                self.assertRegex(line, r'^[a-z_]+(\{[a-z]+="[^"]*"(,[a-z]+="[^"]*")*\})? [0-9.e+-]+$')

    def test_web_page_is_served_whole_from_the_binary(self):
        status, response, page = self.server.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertEqual(response.getheader("Content-Type"), "text/html; charset=utf-8")
        html = page.decode()
        self.assertIn('<input type="file" id="file"', html)
        for asset in re.findall(r'(?:src|href)="(/static/[^"]+)"', html):
            status, _, body = self.server.request("GET", asset)
            self.assertEqual(status, 200, asset)
            # Nothing is fetched from another host: it works offline.
            urls = set(re.findall(rb"https?://[^\s\"'`)]+", body)) - {b"http://www.w3.org/2000/svg"}
            self.assertEqual(urls, set(), asset)
        self.assertEqual(set(re.findall(r"https?://[^\s\"']+", html)),
                         {"http://www.w3.org/2000/svg"})

    def test_no_file_of_the_server_is_read_by_name(self):
        for path in ["/../../../../etc/passwd", "/static/../../CMakeLists.txt",
                     "/static/%2e%2e/%2e%2e/etc/passwd", "/v1/ocr/../../etc/hostname"]:
            status, response, body = self.server.request("GET", path)
            self.assertIn(status, (400, 404), path)
            self.assertNotIn(b"root:", body)

    def test_reads_the_sample_raw_and_as_a_multipart_upload(self):
        status, response, body = self.post("?format=txt", PNG, {"Content-Type": "image/png"})
        self.assertEqual(status, 200, body)
        self.assertEqual(response.getheader("Content-Type"), "text/plain; charset=utf-8")
        self.assertGreaterEqual(word_f1(TRUTH, body.decode()), 0.97, body.decode())
        form, headers = multipart([("note", None, b"not the file"), ("file", "hello.png", PNG),
                                   ("file", "second.png", b"ignored")])
        status, _, multi = self.post("?format=txt", form, headers)
        self.assertEqual((status, multi), (200, body))

    def test_every_format_with_its_content_type(self):
        def json_doc(body):
            doc = json.loads(body)
            first = base64.b64decode(doc["lines"][0]["words"]).decode()
            self.assertEqual(first, "Ardux OCR reads this page")

        def xml_doc(root_tag, element):
            def check(body):
                root = ET.fromstring(body)
                self.assertTrue(root.tag.endswith(root_tag), root.tag)
                self.assertIn(element, body.decode())
            return check

        cases = [
            ("json", "application/json", json_doc),
            ("txt", "text/plain; charset=utf-8", lambda b: self.assertIn(b"lazy dog.", b)),
            ("hocr", "text/html; charset=utf-8", xml_doc("html", "ocrx_word")),
            ("alto", "application/xml; charset=utf-8", xml_doc("alto", "<String ")),
            ("tsv", "text/tab-separated-values; charset=utf-8",
             lambda b: self.assertTrue(b.startswith(b"level\tpage_num\t"), b[:40])),
            ("pdf", "application/pdf", lambda b: self.assertTrue(b.startswith(b"%PDF-"))),
        ]
        for fmt, content_type, check in cases:
            with self.subTest(format=fmt):
                status, response, body = self.post(f"?format={fmt}", PNG)
                self.assertEqual(status, 200, body[:200])
                self.assertEqual(response.getheader("Content-Type"), content_type)
                check(body)

    def test_pdf_pages_and_the_page_image(self):
        status, _, pdf = self.post("?format=pdf", PNG)
        self.assertEqual(status, 200)
        status, response, body = self.post("?format=json&pages=1", pdf)
        self.assertEqual(status, 200, body)
        doc = json.loads(body)
        self.assertEqual((doc["file"], doc["page"], doc["pages"]), ("-", 1, 1))
        status, _, text = self.post("?format=txt", pdf)
        self.assertGreaterEqual(word_f1(TRUTH, text.decode()), 0.97)
        self.assertTrue(text.endswith(b"\f"))  # a page of a document, as the tool writes it
        for query, turned in [("", False), ("&rotate=90", True)]:
            status, response, image = self.server.request("POST", "/v1/page?page=1" + query, PNG)
            self.assertEqual((status, response.getheader("Content-Type")), (200, "image/png"))
            width, height = struct.unpack(">II", image[16:24])
            self.assertEqual((width, height), (520, 1100) if turned else (1100, 520))
        self.assertJsonError(*self.server.request("POST", "/v1/page?page=2", PNG), 400)

    def test_auto_rotate_reads_a_turned_page_and_says_how_it_was_turned(self):
        # The sample turned a quarter clockwise (the page endpoint un-turns by 270).
        status, _, turned = self.server.request("POST", "/v1/page?rotate=270", PNG)
        self.assertEqual(status, 200)
        status, response, body = self.post("?format=txt&auto_rotate=1", turned)
        self.assertEqual(status, 200, body)
        self.assertEqual(response.getheader("X-Page-Turns"), "90")
        self.assertGreaterEqual(word_f1(TRUTH, body.decode()), 0.97, body.decode())
        # Its boxes lie on the page turned back by that much.
        status, _, body = self.post("?format=json&auto_rotate=true", turned)
        _, _, upright = self.server.request("POST", "/v1/page?rotate=90", turned)
        width, height = struct.unpack(">II", upright[16:24])
        corners = [int(v) for line in json.loads(body)["lines"]
                   for v in re.findall(r"-?\d+", line["lineExpand"]["lineRect"])]
        self.assertLessEqual(max(corners[0::2]), width)
        self.assertLessEqual(max(corners[1::2]), height)
        self.assertEqual((width, height), (1100, 520))

    def test_eight_concurrent_requests_answer_alike(self):
        def one(fmt):
            status, _, body = self.post(f"?format={fmt}", PNG)
            return status, body

        for fmt in ["txt", "json"]:
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                answers = list(pool.map(one, [fmt] * 8))
            self.assertEqual([a[0] for a in answers], [200] * 8)
            bodies = [a[1] if fmt == "txt" else without_cost(a[1]) for a in answers]
            self.assertTrue(all(b == bodies[0] for b in bodies), fmt)

    def test_errors_are_json_with_their_status(self):
        random_bytes = bytes((i * 2654435761 >> 7) & 0xFF for i in range(4096))
        form, headers = multipart([("image", "hello.png", PNG)])
        cases = [
            ("random bytes", "?format=txt", random_bytes, {}, 400),
            ("no body", "", b"", {}, 400),
            ("a cut PNG", "", PNG[: len(PNG) // 2], {}, 400),
            ("a damaged PDF", "", b"%PDF-1.4\n1 0 obj\n<<>>\nendobj\n", {}, 400),
            ("unknown format", "?format=docx", PNG, {}, 400),
            ("unknown language", "?lang=xx", PNG, {}, 400),
            ("rotate off the quarter turns", "?rotate=45", PNG, {}, 400),
            ("auto_rotate not a switch", "?auto_rotate=maybe", PNG, {}, 400),
            ("page 0", "?pages=0", PNG, {}, 400),
            ("an empty range", "?pages=3-2", PNG, {}, 400),
            ("a page past the end", "?pages=2", PNG, {}, 400),
            ("pages not numbers", "?pages=one", PNG, {}, 400),
            ("a form without file", "", form, headers, 400),
            ("a page above the pixel limit", "", png_header(50000, 50000), {}, 422),
        ]
        for name, query, body, hdrs, want in cases:
            with self.subTest(name):
                status, response, answer = self.post(query, body, hdrs)
                error = self.assertJsonError(status, response, answer, want)
                if want == 422:
                    self.assertIn("above the limit", error)
        self.assertJsonError(*self.server.request("GET", "/v1/nothing"), 404)
        self.assertJsonError(*self.server.request("GET", "/v1/ocr"), 405)

    def test_tesseract_codes_choose_the_pack(self):
        # As the tool and the bindings take them: "fra" is read by the "en"
        # pack. A '+' the client did not escape as %2B arrives as a space.
        cases = [("en", "en"), ("eng", "en"), ("fra", "en"), ("DEU", "en"), ("zh", "zh"),
                 ("chi_sim", "zh"), ("eng%2Bchi_sim", "zh"), ("eng+chi_sim", "zh")]
        for code, pack in cases:
            with self.subTest(code):
                status, _, body = self.post(f"?lang={code}", PNG)
                self.assertEqual(status, 200, body)
                self.assertEqual(json.loads(body)["language"], pack)
        # Refused as it was asked for: unknown, no pack reads it, or a part unknown.
        for code, named in [("xx", "xx"), ("chi_tra", "chi_tra"), ("eng%2Bxx", "eng+xx"),
                            ("%2B", "+")]:
            with self.subTest(code):
                error = self.assertJsonError(*self.post(f"?lang={code}", PNG), 400)
                self.assertEqual(error, f"invalid lang '{named}' (the models here read: en, zh)")

    def raw_exchange(self, head, data=b""):
        """The server's whole answer to head (+ data) sent on a bare socket."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as s:
            s.sendall(head)
            try:
                s.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused before all of it was sent
            answer = b""
            try:
                while chunk := s.recv(65536):
                    answer += chunk
            except ConnectionResetError:
                pass
        status = int(answer.split(b" ", 2)[1])
        return status, json.loads(answer.split(b"\r\n\r\n", 1)[1])

    def test_uploads_over_the_limit_get_413_unread(self):
        # A declared 200 MB body with a little of it sent: answered at once,
        # not after 200 MB (the socket would time out first).
        head = (b"POST /v1/ocr HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/png\r\n"
                b"Content-Length: 209715200\r\n\r\n")
        status, error = self.raw_exchange(head, b"\0" * 65536)
        self.assertEqual(status, 413)
        self.assertIn(str(LIMIT), error["error"])
        # Asked first with Expect: 100-continue: refused before any body.
        status, _ = self.raw_exchange(head.replace(b"\r\n\r\n", b"\r\nExpect: 100-continue\r\n\r\n"))
        self.assertEqual(status, 413)
        # A chunked body is cut at the limit as it arrives.
        chunk = b"10000\r\n" + b"\1" * 0x10000 + b"\r\n"
        status, _ = self.raw_exchange(
            b"POST /v1/ocr HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
            chunk * (LIMIT // 0x10000 + 8))
        self.assertEqual(status, 413)
        # Just under the limit is read (and refused for what it is, not its size).
        status, _, body = self.post("", b"\1" * (LIMIT - 1))
        self.assertEqual(status, 400, body)


class CommandLineTest(unittest.TestCase):
    def run_tool(self, *args):
        tool = os.environ["ARDUX_TOOL"]
        return subprocess.run([tool, *args], capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    def test_bad_options_are_usage_errors(self):
        cases = [
            (["--serve", "127.0.0.1:99999"], "invalid address"),
            (["--serve", "localhost"], "invalid address"),
            (["--serve", "127.0.0.1:0", "--threads", "0"], "--threads"),
            (["--serve", "127.0.0.1:0", "--max-upload", "12Q"], "--max-upload"),
            (["--serve", "127.0.0.1:0", "--queue-timeout", "-1"], "--queue-timeout"),
            (["--serve", "127.0.0.1:0", "--lang", "xx"], "xx"),
            (["--serve", "127.0.0.1:0", "--lang", "chi_tra"], "no pack reads Traditional Chinese"),
            (["--serve", "127.0.0.1:0", "scan.png"], "unknown option"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.run_tool(*args)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(message, run.stderr)
        run = self.run_tool("--serve", "--help")
        self.assertEqual(run.returncode, 0)
        self.assertIn("--max-upload", run.stdout)

    def test_a_port_in_use_or_missing_models_exit_1(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            run = self.run_tool("--serve", f"127.0.0.1:{port}", "--threads", "1",
                                "--models", os.path.join(SOURCE, "models"))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("cannot listen on 127.0.0.1:", run.stderr)
        run = self.run_tool("--serve", "127.0.0.1:0", "--models", "/nonexistent")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("cannot load the models from /nonexistent", run.stderr)


class DefaultLanguageTest(unittest.TestCase):
    def test_a_code_as_the_default_serves_its_pack(self):
        for code, pack in [("fra", "en"), ("chi_sim", "zh")]:
            with self.subTest(code):
                server = Server("--threads", "1", "--lang", code)
                try:
                    status, _, body = server.request("GET", "/v1/langs")
                    langs = json.loads(body)
                    self.assertEqual((status, langs["default"], langs["languages"][0]),
                                     (200, pack, pack))
                    self.assertEqual(sorted(langs["languages"]), ["en", "zh"])
                    # A request that names no language is read with it.
                    status, _, body = server.request("POST", "/v1/ocr", PNG)
                    self.assertEqual(status, 200, body)
                    self.assertEqual(json.loads(body)["language"], pack)
                finally:
                    self.assertEqual(server.stop(), 0)


class BusyAndStopTest(unittest.TestCase):
    """One engine that never lets a request wait: 503 while it works, and
    SIGTERM lets the request under way finish."""

    def setUp(self):
        self.server = Server("--threads", "1", "--queue-timeout", "0")

    def tearDown(self):
        self.server.stop()

    def start_request(self):
        """A request seen at work on the engine (the metrics say it is busy)."""
        for _ in range(5):
            pool = concurrent.futures.ThreadPoolExecutor(1)
            running = pool.submit(self.server.request, "POST", "/v1/ocr?format=txt", PNG)
            pool.shutdown(wait=False)
            while not running.done():
                if self.server.metric("ardux_engines_busy") >= 1:
                    return running
                time.sleep(0.005)
            self.assertEqual(running.result()[0], 200)  # over before it was seen: again
        self.fail("no request was seen at work")

    def test_busy_engine_answers_503(self):
        # The first request may end between the check and the second request:
        # then the second is answered, and the check is tried again.
        for _ in range(5):
            running = self.start_request()
            status, response, body = self.server.request("POST", "/v1/ocr", PNG)
            self.assertEqual(running.result()[0], 200)
            if status != 200:
                break
        self.assertEqual(status, 503, body)
        self.assertEqual(response.getheader("Retry-After"), "1")
        self.assertTrue(json.loads(body)["error"])

    def test_sigterm_finishes_the_running_request_and_exits_0(self):
        running = self.start_request()
        self.server.process.send_signal(signal.SIGTERM)
        status, _, body = running.result()
        self.assertEqual(status, 200)
        self.assertGreaterEqual(word_f1(TRUTH, body.decode()), 0.97)
        self.assertEqual(self.server.process.wait(timeout=60), 0, "".join(self.server.log))
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.server.port), timeout=5).close()


if __name__ == "__main__":
    unittest.main()
