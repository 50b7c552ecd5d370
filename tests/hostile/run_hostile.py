#!/usr/bin/env python3
"""Runs hostile image files (from make_hostile.py) through a way into the library.

    run_hostile.py tool TOOL MODELS DIR [--first N] [--jobs J] [--sanitizer]
    run_hostile.py handle LIBRARY MODELS DIR [--every K]

tool:   one run of the command-line tool per file, J at once.
handle: one child process per K-th file driving the C handle interface
        (OcrInit, OcrDetect, OcrGetLen, OcrGetResult, OcrDestroy) through ctypes.

Every run must end by itself with status 0 or 1 (a crash, a signal or any
other status is a failure), spend at most 30 s of processor time (user and
system, its own and its children's: a figure that does not grow when the
machine is shared with other work) and keep its peak resident memory (the
child's ru_maxrss) at or under 2 GB. A run is killed and failed once it has
spent more processor time than that (a loop), or once its processor time has
not grown for HOSTILE_STALL_SECONDS (default 60) of wall-clock time (a wait):
neither bound depends on how busy the machine is. With --sanitizer the runs
are of an AddressSanitizer/UBSan build: any report on standard error fails the
file, the processor-time bound is doubled (the sanitizers' own work, about
half of it) and the memory bound is not checked (their own memory counts
there).
Prints one line per failure, then the slowest and the largest runs; exits 1
when a file failed.
"""
import argparse
import ctypes
import os
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

TIME_LIMIT = 30.0
SANITIZER_TIME_FACTOR = 2.0
STALL_LIMIT = float(os.environ.get("HOSTILE_STALL_SECONDS", "60"))
RSS_LIMIT_KB = 2 * 1024 * 1024
REPORT_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                "WARNING: AddressSanitizer")


def processor_seconds(session):
    """User and system time the live processes of a session have spent so far, with what
    their finished children spent (0 once all are gone)."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == session:
                total += sum(int(x) for x in fields[11:15])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def run_one(command, env, time_limit):
    """(status or None when killed, processor seconds, peak RSS in KB, stderr, wall seconds)."""
    start = time.monotonic()
    spent, progressed = 0.0, start
    err_path = f"/tmp/hostile-{os.getpid()}-{time.monotonic_ns()}.err"
    with open(err_path, "w+b") as err:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err, env=env, start_new_session=True)
        killed = False
        while True:
            pid, raw, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid != 0:
                break
            # the run's own session: the program and what it starts (pdftoppm)
            now, seconds = time.monotonic(), processor_seconds(proc.pid)
            if seconds > spent:
                spent, progressed = seconds, now
            if not killed and (now - progressed > STALL_LIMIT or seconds > time_limit + 5):
                os.killpg(proc.pid, signal.SIGKILL)
                killed = True
            time.sleep(0.2)
        proc.returncode = 0  # reaped above; keeps Popen from waiting again
        wall = time.monotonic() - start
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
    os.remove(err_path)
    status = None if killed else os.waitstatus_to_exitcode(raw)
    return status, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, text, wall


def run_safely(command, env, time_limit):
    """run_one, with a program that cannot be started told as that run's failure."""
    try:
        return run_one(command, env, time_limit)
    except OSError as e:
        return "cannot start", 0.0, 0, str(e), 0.0


def judge(name, result, sanitizer, time_limit):
    status, cpu, rss_kb, err, wall = result
    problems = []
    if status is None:
        problems.append(f"killed after {wall:.0f} s of wall-clock time")
    elif status not in (0, 1):
        problems.append(f"status {status}")
    if cpu > time_limit:
        problems.append(f"took {cpu:.1f} s of processor time")
    if not sanitizer and rss_kb > RSS_LIMIT_KB:
        problems.append(f"peak RSS {rss_kb // 1024} MB")
    if any(mark in err for mark in REPORT_MARKS):
        problems.append("sanitizer report")
    if problems:
        tail = "\n    ".join(err.strip().splitlines()[-25:])
        return f"FAILED {name}: {', '.join(problems)}\n    {tail}"
    return None


def handle_child(library, models, path):
    """Drives the C handle on one file; the exit status tells the outcome."""
    lib = ctypes.CDLL(library)

    class Params(ctypes.Structure):
        _fields_ = [("padding", ctypes.c_int32), ("maxSideLen", ctypes.c_int32),
                    ("boxScoreThresh", ctypes.c_float), ("boxThresh", ctypes.c_float),
                    ("unClipRatio", ctypes.c_float)]

    lib.OcrInit.restype = ctypes.c_void_p
    lib.OcrInit.argtypes = [ctypes.c_char_p] * 4 + [ctypes.c_int32]
    lib.OcrDetect.restype = ctypes.c_int8
    lib.OcrDetect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                              ctypes.POINTER(Params)]
    lib.OcrGetLen.restype = ctypes.c_int32
    lib.OcrGetLen.argtypes = [ctypes.c_void_p]
    lib.OcrGetResult.restype = ctypes.c_int8
    lib.OcrGetResult.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32]
    lib.OcrDestroy.argtypes = [ctypes.c_void_p]
    h = lib.OcrInit(f"{models}/det/det_model".encode(), f"{models}/det/cls_model".encode(),
                    f"{models}/rec/rec_model".encode(), f"{models}/keys.txt".encode(), 1)
    if not h:
        sys.exit(3)  # the models themselves: not the file's fault
    folder, name = os.path.split(path)
    params = Params(0, 0, 0.5, 0.3, 1.6)
    found = lib.OcrDetect(h, (folder + "/").encode(), name.encode(), ctypes.byref(params))
    if found:
        size = lib.OcrGetLen(h)
        buf = ctypes.create_string_buffer(max(size, 1))
        lib.OcrGetResult(h, buf, size)
    lib.OcrDestroy(h)
    sys.exit(0 if found else 1)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "handle-child":
        handle_child(*sys.argv[2:5])
    parser = argparse.ArgumentParser()
    parser.add_argument("way", choices=("tool", "handle"))
    parser.add_argument("program")
    parser.add_argument("models")
    parser.add_argument("dir")
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--every", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--sanitizer", action="store_true")
    args = parser.parse_args()

    files = sorted(f for f in os.listdir(args.dir) if not f.endswith("-result.jpg"))
    if args.first:
        files = files[:args.first]
    files = files[::args.every]
    if not files:
        sys.exit(f"no files in {args.dir}")
    env = dict(os.environ, OMP_NUM_THREADS="1")
    time_limit = TIME_LIMIT * (SANITIZER_TIME_FACTOR if args.sanitizer else 1)
    if args.sanitizer:
        # A report ends the run with a status of its own, never 0 or 1.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":exitcode=86:detect_leaks=1"
        env["UBSAN_OPTIONS"] = env.get("UBSAN_OPTIONS", "") + ":halt_on_error=1:exitcode=87"

    def command(f):
        path = os.path.join(args.dir, f)
        if args.way == "tool":
            return [args.program, "--models", args.models, "--threads", "1", path]
        return [sys.executable, os.path.abspath(__file__), "handle-child", args.program,
                args.models, path]

    failures = []

    def one(f):
        # Each failure is told as soon as it is known, for a long run.
        result = run_safely(command(f), env, time_limit)
        message = judge(f, result, args.sanitizer, time_limit)
        if message:
            failures.append(message)
            print(message, flush=True)
        return result

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(one, files))
    statuses = {}
    for status, *_ in results:
        statuses[status] = statuses.get(status, 0) + 1
    print(f"{len(files)} files through the {args.way}: "
          f"{', '.join(f'{n} with status {s}' for s, n in sorted(statuses.items(), key=str))}")
    slowest = sorted(zip(files, results), key=lambda x: -x[1][1])[:3]
    largest = sorted(zip(files, results), key=lambda x: -x[1][2])[:3]
    print("most processor time: " + ", ".join(f"{f} {r[1]:.1f} s ({r[4]:.1f} s wall)"
                                              for f, r in slowest))
    print("largest peak RSS: " + ", ".join(f"{f} {r[2] // 1024} MB" for f, r in largest))
    print(f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
