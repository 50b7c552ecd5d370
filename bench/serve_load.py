#!/usr/bin/python3
"""A bounded load run of `ardux-ocr --serve` on the loopback.

Starts the server on a free 127.0.0.1 port, warms it up, then posts the same
page a fixed number of times from a fixed number of client threads (and stops
early at a time limit), and prints requests per second, latency percentiles
and the server's resident memory over the run.

usage: serve_load.py TOOL [--models DIR] [--image PNG] [--requests 200]
                          [--clients 8] [--threads 2] [--max-seconds 300]
"""
import argparse
import concurrent.futures
import os
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "service"))
from serving import SAMPLE, Server  # noqa: E402


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, round(p / 100 * (len(sorted_values) - 1))))
    return sorted_values[k]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("tool")
    ap.add_argument("--models", default=None)
    ap.add_argument("--image", default=SAMPLE)
    ap.add_argument("--format", default="txt")
    ap.add_argument("--requests", type=int, default=200)
    ap.add_argument("--clients", type=int, default=8)
    ap.add_argument("--threads", type=int, default=2, help="the server's engines")
    ap.add_argument("--max-seconds", type=float, default=300)
    args = ap.parse_args()
    os.environ["ARDUX_TOOL"] = args.tool
    with open(args.image, "rb") as f:
        image = f.read()

    server = Server("--threads", str(args.threads), models=args.models)
    pid = server.process.pid
    path = f"/v1/ocr?format={args.format}"
    try:
        for _ in range(args.threads * 2):  # every engine's first page
            server.request("POST", path, image)
        rss = [(0.0, rss_mb(pid))]
        start = time.monotonic()
        deadline = start + args.max_seconds
        stop = threading.Event()

        def sample():
            while not stop.wait(0.5):
                rss.append((time.monotonic() - start, rss_mb(pid)))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        issued = iter(range(args.requests))
        lock = threading.Lock()

        def client():
            times, errors = [], 0
            while time.monotonic() < deadline:
                with lock:
                    if next(issued, None) is None:
                        break
                t0 = time.monotonic()
                status, _, _ = server.request("POST", path, image)
                times.append(time.monotonic() - t0)
                errors += status != 200
            return times, errors

        with concurrent.futures.ThreadPoolExecutor(args.clients) as pool:
            results = list(pool.map(lambda _: client(), range(args.clients)))
        elapsed = time.monotonic() - start
        stop.set()
        sampler.join()
        rss.append((elapsed, rss_mb(pid)))
    finally:
        server.stop()

    latencies = sorted(t for times, _ in results for t in times)
    errors = sum(e for _, e in results)
    done = len(latencies)
    quarter = max(1, len(rss) // 4)
    early = sum(m for _, m in rss[:quarter]) / quarter
    late = sum(m for _, m in rss[-quarter:]) / quarter
    print(f"page {os.path.basename(args.image)} as {args.format}; {args.threads} engines, "
          f"{args.clients} clients, {os.cpu_count()} cores")
    print(f"requests   {done} in {elapsed:.1f} s ({errors} not 200)"
          + (" — stopped at the time limit" if done < args.requests else ""))
    print(f"throughput {done / elapsed:.2f} requests/s")
    print(f"latency    p50 {percentile(latencies, 50) * 1000:.0f} ms, "
          f"p90 {percentile(latencies, 90) * 1000:.0f} ms, "
          f"p99 {percentile(latencies, 99) * 1000:.0f} ms, max {latencies[-1] * 1000:.0f} ms")
    print(f"memory     RSS after warm-up {rss[0][1]:.0f} MB, first quarter {early:.0f} MB, "
          f"last quarter {late:.0f} MB, peak {max(m for _, m in rss):.0f} MB")
    return 0 if errors == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
