#!/usr/bin/env python3
"""Time per phase of the stub, from its own debug log lines.

The lines carry no time. Natively the stub writes each line with one write()
to the file STUB_DEBUG_OUTPUT names, opening and closing it per line; here
that file is a FIFO, and a reader thread blocked on it stamps every read with
the monotonic clock as it returns. Under Wine the lines arrive on stderr
through WINEDEBUG=+debugstr, and +timestamp makes Wine stamp each one itself.

A phase runs from its first marker line to the next phase's marker:

  start               launch; reads the run mode
  validate installer  "Going to extract file: _SG2" (the stub's own signature)
  extract LOAD        "Going to extract file: LOAD"
  extract IBND        "Going to extract file: IBND"
  verify archive      "Validating checksum"
  extract entries     the first script line ("<n>: dep-...")
  validate setup      the next "Going to extract file: _SG2"
  run setup           "setup.exe: <command line>"
  cleanup             "setup.exe exit code"
  exit                cleanup's last "Done"; ends when the process has ended
                      (under Wine: when the wine command returns)

  phase_times.py run --runs N --work DIR --out TIMES [--native STUB_RUN INSTALLER]
                     [--wine INSTALLER]
  phase_times.py summary --times TIMES --text OUT.txt --data OUT.dat [--note TEXT]...

`run` runs every variant N times, interleaved, and appends one row per run and
phase to TIMES: variant, run, phase, seconds. Each round also runs stub-run
once with the log off ("stub-run, no log"), to show what the log costs.
`summary` writes the medians as a table and as gnuplot data.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time

PHASES = [
    ("start", None),
    ("validate installer", re.compile(r"^Going to extract file: _SG2")),
    ("extract LOAD", re.compile(r"^Going to extract file: LOAD")),
    ("extract IBND", re.compile(r"^Going to extract file: IBND")),
    ("verify archive", re.compile(r"^Validating checksum")),
    ("extract entries", re.compile(r"^\d+: ")),
    ("validate setup", re.compile(r"^Going to extract file: _SG2")),
    ("run setup", re.compile(r"^setup\.exe: ")),
    ("cleanup", re.compile(r"^setup\.exe exit code")),
    ("exit", None),
]
NATIVE, NATIVE_NO_LOG, WINE = "stub-run", "stub-run, no log", "Stub.exe (Wine)"
ACCESS_WORD = "!Verbose1!"
# Every DebugLog line starts with its thread prefix; the few lines written
# straight to the channel ("Type is ...") end with a line feed instead.
LINE_PREFIX = re.compile(r"\[T [0-9a-f]{8}\] ")


def split_messages(text):
    for piece in LINE_PREFIX.split(text):
        for line in piece.split("\n"):
            if line.strip():
                yield line


def phase_durations(messages, start, end):
    """messages: [(seconds, text)] in order. Returns [(phase, seconds)] or
    raises ValueError naming the first marker that is missing."""
    marks = [start]
    index = 0
    for name, marker in PHASES[1:-1]:
        while index < len(messages) and not marker.match(messages[index][1]):
            index += 1
        if index == len(messages):
            raise ValueError(f"no line marks the start of '{name}'")
        marks.append(messages[index][0])
        index += 1
    done = [t for t, text in messages[index:] if text.startswith("Done")]
    if not done:
        raise ValueError("cleanup logged no 'Done'")
    marks += [done[-1], end]
    return [(PHASES[i][0], marks[i + 1] - marks[i]) for i in range(len(PHASES))]


class FifoReader:
    """Reads the stub's debug lines from a FIFO and stamps each read."""

    Sentinel = b"\n#phase_times: end#\n"

    def __init__(self, path):
        if os.path.exists(path):
            os.unlink(path)
        os.mkfifo(path, 0o600)
        # Read and write: the stub opens and closes its end for every line,
        # and holding a writer here keeps those closes from ending the reads.
        self.fd = os.open(path, os.O_RDWR)
        self.chunks = []
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        # The sentinel is written after the stub has ended, so it comes last,
        # and as one write below PIPE_BUF it arrives whole.
        while True:
            data = os.read(self.fd, 1 << 16)
            now = time.monotonic()
            done = data.endswith(self.Sentinel)
            if done:
                data = data[: -len(self.Sentinel)]
            if data:
                self.chunks.append((now, data))
            if done:
                return

    def finish(self):
        os.write(self.fd, self.Sentinel)
        self.thread.join()
        os.close(self.fd)
        # Each line is one write() below PIPE_BUF, so no line is split
        # across two reads.
        return [(t, m) for t, data in self.chunks for m in split_messages(data.decode("utf-8", "replace"))]


def run_native(stub_run, installer, work, logged):
    env = dict(os.environ)
    env["TMPDIR"] = os.path.join(work, "tmp")
    env["STUB_TEST_REPORT"] = os.path.join(work, "phases-report.txt")
    switch = os.path.join(work, "phases-switch")
    env["STUB_DEBUG_SWITCH_FILE"] = switch
    if logged:
        with open(switch, "w") as f:
            f.write(ACCESS_WORD)
        fifo = os.path.join(work, "phases-debug.fifo")
        reader = FifoReader(fifo)
        env["STUB_DEBUG_OUTPUT"] = fifo
    else:
        if os.path.exists(switch):
            os.unlink(switch)
        env.pop("STUB_DEBUG_OUTPUT", None)
    os.makedirs(env["TMPDIR"], exist_ok=True)
    start = time.monotonic()
    code = subprocess.call([stub_run, installer], env=env, stdout=subprocess.DEVNULL)
    end = time.monotonic()
    if code != 0:
        if logged:
            reader.finish()
        raise RuntimeError(f"stub-run exited with {code}")
    if not logged:
        return [("total", end - start)]
    return phase_durations(reader.finish(), start, end)


WINE_LINE = re.compile(r'^(\d+\.\d+):[0-9a-f]+:(?:trace|warn):debugstr:OutputDebugStringA "(.*)"\s*$')


def decode_wine_string(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)), text)


def run_wine(installer, work):
    env = dict(os.environ, WINEDEBUG="+timestamp,+debugstr")
    err_path = os.path.join(work, "phases-wine.err")
    # Wine stamps its lines with its tick count, milliseconds of
    # CLOCK_MONOTONIC_RAW: the launch and the end are taken on that clock.
    start = time.clock_gettime(time.CLOCK_MONOTONIC_RAW)
    with open(err_path, "w") as err:
        code = subprocess.call(["wine", installer], env=env, stdout=subprocess.DEVNULL, stderr=err)
    end = time.clock_gettime(time.CLOCK_MONOTONIC_RAW)
    if code != 0:
        raise RuntimeError(f"Stub.exe under Wine exited with {code} (see {err_path})")
    messages = []
    for line in open(err_path, encoding="utf-8", errors="replace"):
        match = WINE_LINE.match(line)
        if match:
            stamp = float(match.group(1))
            messages += [(stamp, m) for m in split_messages(decode_wine_string(match.group(2)))]
    if not messages:
        raise RuntimeError(f"no debug lines from Stub.exe under Wine (see {err_path})")
    if not start - 0.002 <= messages[0][0] <= end:
        raise RuntimeError("Wine's time stamps are not on CLOCK_MONOTONIC_RAW: the phases cannot be placed")
    return phase_durations(messages, start, end)


def command_run(args):
    with open(args.out, "a") as out:
        for i in range(1, args.runs + 1):
            variants = []
            if args.native:
                variants += [(NATIVE, lambda: run_native(args.native[0], args.native[1], args.work, True)),
                             (NATIVE_NO_LOG, lambda: run_native(args.native[0], args.native[1], args.work, False))]
            if args.wine:
                variants.append((WINE, lambda: run_wine(args.wine, args.work)))
            for name, run in variants:
                print(f"phases: run {i}: {name}", file=sys.stderr)
                for phase, seconds in run():
                    out.write(f"{name}\t{i}\t{phase}\t{seconds:.6f}\n")
                out.flush()


def command_summary(args):
    rows = {}
    for line in open(args.times):
        variant, _, phase, seconds = line.rstrip("\n").split("\t")
        rows.setdefault(variant, {}).setdefault(phase, []).append(float(seconds))
    variants = [v for v in (NATIVE, WINE) if v in rows]
    names = [name for name, _ in PHASES]

    def median(variant, phase):
        values = rows.get(variant, {}).get(phase)
        return statistics.median(values) if values else None

    def seconds(value):
        # A stamp taken a little after the process's end shows as 0, not -0.
        return "0.000" if abs(value) < 0.0005 else f"{value:.3f}"

    def cell(variant, phase):
        values = rows.get(variant, {}).get(phase)
        if not values:
            return "-"
        return f"{seconds(statistics.median(values))} ({seconds(min(values))}-{seconds(max(values))})"

    def totals(variant):
        by_run = {}
        for phase in names:
            for i, value in enumerate(rows[variant].get(phase, [])):
                by_run[i] = by_run.get(i, 0.0) + value
        return list(by_run.values())

    lines = [f"# {note}" for note in args.note]
    lines.append("")
    header = f"{'phase':<20}" + "".join(f"{v:<28}" for v in variants)
    lines += [header, "-" * len(header)]
    for phase in names:
        lines.append(f"{phase:<20}" + "".join(f"{cell(v, phase):<28}" for v in variants))
    lines.append("-" * len(header))
    total_row = f"{'launch to exit':<20}"
    for v in variants:
        t = totals(v)
        total_row += f"{statistics.median(t):.3f} ({min(t):.3f}-{max(t):.3f})".ljust(28)
    lines.append(total_row)
    if NATIVE_NO_LOG in rows:
        t = rows[NATIVE_NO_LOG]["total"]
        lines.append(f"{'stub-run, log off':<20}{statistics.median(t):.3f} ({min(t):.3f}-{max(t):.3f})"
                     "   launch to exit, no FIFO reader: what the log costs")
    with open(args.text, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(args.data, "w") as f:
        f.write("phase\t" + "\t".join(f'"{v}"' for v in variants) + "\n")
        for phase in names:
            f.write(f'"{phase}"\t' + "\t".join(f"{median(v, phase) or 0:.4f}" for v in variants) + "\n")
    print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run")
    run.add_argument("--runs", type=int, default=5)
    run.add_argument("--work", required=True)
    run.add_argument("--out", required=True)
    run.add_argument("--native", nargs=2, metavar=("STUB_RUN", "INSTALLER"))
    run.add_argument("--wine", metavar="INSTALLER")
    summary = sub.add_parser("summary")
    summary.add_argument("--times", required=True)
    summary.add_argument("--text", required=True)
    summary.add_argument("--data", required=True)
    summary.add_argument("--note", action="append", default=[])
    args = parser.parse_args()
    try:
        (command_run if args.command == "run" else command_summary)(args)
    except (RuntimeError, ValueError) as error:
        print(f"phases: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
