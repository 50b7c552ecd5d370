"""Starts `ardux-ocr --serve` on a free loopback port for the service tests
and the load run, and scores a text against its ground truth."""
import collections
import http.client
import os
import queue
import subprocess
import threading
import time

SOURCE = os.environ.get("ARDUX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = os.path.join(SOURCE, "samples", "hello.png")
SAMPLE_TEXT = os.path.join(SOURCE, "samples", "hello.txt")


class Server:
    """One `ardux-ocr --serve 127.0.0.1:0` process; the port is the one it reports."""

    def __init__(self, *args, models=None, env=None):
        tool = os.environ["ARDUX_TOOL"]
        models = models or os.path.join(SOURCE, "models")
        self.process = subprocess.Popen(
            [tool, "--serve", "127.0.0.1:0", "--models", models, *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            env={**os.environ, **(env or {})})
        lines = queue.Queue()
        self.log = []

        def drain():
            try:
                for line in self.process.stderr:
                    self.log.append(line)
                    lines.put(line)
            except ValueError:  # closed by stop()
                pass
            lines.put(None)

        threading.Thread(target=drain, daemon=True).start()
        deadline = time.monotonic() + 120
        self.port = None
        while self.port is None:
            try:
                line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                self.stop()
                raise RuntimeError("the server did not start: " + "".join(self.log))
            if "serving on http://127.0.0.1:" in line:
                self.port = int(line.split("127.0.0.1:")[1].split("/")[0])

    def request(self, method, path, body=None, headers=None, timeout=120):
        """(status, headers, body bytes) of one request on a new connection."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response, response.read()
        finally:
            connection.close()

    def metric(self, name):
        """The value of an unlabelled metric from GET /metrics."""
        _, _, body = self.request("GET", "/metrics")
        for line in body.decode().splitlines():
            if line.startswith(name + " "):
                return float(line.split()[1])
        raise KeyError(name)

    def stop(self, sig=None):
        """Stops the server (SIGTERM) and returns its exit status."""
        if self.process.poll() is None:
            self.process.terminate() if sig is None else self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        finally:
            self.process.stderr.close()


def word_f1(truth, text):
    """F1 of exact whitespace-separated tokens, order ignored."""
    want = collections.Counter(truth.split())
    got = collections.Counter(text.split())
    hit = sum((want & got).values())
    if not hit:
        return 0.0
    precision, recall = hit / sum(got.values()), hit / sum(want.values())
    return 2 * precision * recall / (precision + recall)


def multipart(fields):
    """A multipart/form-data body of (name, filename or None, bytes) fields."""
    boundary = "ardux-test-boundary-7d1f"
    parts = []
    for name, filename, data in fields:
        disposition = f'form-data; name="{name}"' + (f'; filename="{filename}"' if filename else "")
        parts.append(f"--{boundary}\r\nContent-Disposition: {disposition}\r\n"
                     f"Content-Type: application/octet-stream\r\n\r\n".encode() + data + b"\r\n")
    body = b"".join(parts) + f"--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}
