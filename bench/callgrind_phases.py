#!/usr/bin/env python3
"""Instructions per payload byte of each phase, from callgrind's dumps.

  callgrind_phases.py --dumps DIR --payload-bytes N --reference FILE
                      [--limit PERCENT] [--record --note TEXT...]

callgrind wrote one dump per part of the run, each closed by a trigger (the
call that begins the next phase) or by the program's end. The parts are
assigned to phases in order, following the calls the stub makes:

  start               up to the first ValidateImage (reads the run mode)
  validate installer  ValidateImage of the stub's own image (a retry in the
                      header-neutral way stays in this phase), and making
                      the work directory
  extract LOAD        the first ExtractAttachment
  extract IBND        the second ExtractAttachment
  verify archive      ArchiveReader::OpenArchive, which verifies
  extract entries     the first ArchiveReader::FindEntry (the script's), then
                      the entries
  validate setup      the next ValidateImage (its header-neutral retry is a
                      tail call, which no dump sees)
  run setup           BuildSetupCommandLine: starting and awaiting the setup
                      program (whose own instructions are not counted)
  cleanup             CleanupList::Run (every call) up to the end of the process

Without --record the figures are compared with the reference: every phase,
and the total, that grew by more than --limit percent gets a FAIL line and
the exit status is 1. With --record the reference is written instead.
"""
import argparse
import glob
import os
import re
import sys

PHASES = ["start", "validate installer", "extract LOAD", "extract IBND", "verify archive", "extract entries",
          "validate setup", "run setup", "cleanup"]
TOTAL = "total"

# (trigger, the phase it ends) -> the phase after it
TRANSITIONS = {
    ("before ValidateImage", "start"): "validate installer",
    ("before ValidateImage", "validate installer"): "validate installer",
    ("before ExtractAttachment", "validate installer"): "extract LOAD",
    ("before ExtractAttachment", "extract LOAD"): "extract IBND",
    ("before ArchiveReader::OpenArchive", "extract IBND"): "verify archive",
    ("before ArchiveReader::FindEntry", "verify archive"): "extract entries",
    ("before ArchiveReader::FindEntry", "extract entries"): "extract entries",
    ("before ValidateImage", "extract entries"): "validate setup",
    ("before ValidateImage", "validate setup"): "validate setup",
    ("before BuildSetupCommandLine", "validate setup"): "run setup",
    ("before CleanupList::Run", "run setup"): "cleanup",
    ("before CleanupList::Run", "cleanup"): "cleanup",
}


def read_dump(path):
    part, trigger, total = 0, "", None
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("part:"):
                part = int(line.split()[1])
            elif line.startswith("desc: Trigger:"):
                trigger = line.split(":", 2)[2].strip()
            elif line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
    if total is None:
        raise ValueError(f"{path}: no instruction count")
    return part, trigger, total


def short_trigger(trigger):
    """'--dump-before=ExtractAttachment(...)' -> 'before ExtractAttachment'."""
    match = re.match(r"--dump-(before|after)=(?:\S+ )?(?:\(anonymous namespace\)::)?([\w:]+)\(", trigger)
    return f"{match.group(1)} {match.group(2)}" if match else trigger


def phase_counts(dumps):
    counts = dict.fromkeys(PHASES, 0)
    phase = PHASES[0]
    for part, trigger, total in sorted(dumps):
        counts[phase] += total
        if trigger.startswith("Program termination"):
            break
        step = (short_trigger(trigger), phase)
        if step not in TRANSITIONS:
            raise ValueError(f"dump {part}: trigger '{trigger}' does not follow phase '{phase}'")
        phase = TRANSITIONS[step]
    if phase != "cleanup":
        raise ValueError(f"the run ended in phase '{phase}', not in cleanup")
    counts[TOTAL] = sum(counts[p] for p in PHASES)
    return counts


def read_reference(path):
    values = {}
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        name, value = line.rstrip("\n").rsplit(None, 1)
        values[name.strip()] = float(value)
    return values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dumps", required=True)
    parser.add_argument("--payload-bytes", type=int, required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--limit", type=float, default=10.0)
    parser.add_argument("--record", action="store_true")
    parser.add_argument("--note", action="append", default=[])
    args = parser.parse_args()

    try:
        dumps = [read_dump(p) for p in glob.glob(os.path.join(args.dumps, "callgrind.out*"))]
        if not dumps:
            raise ValueError(f"no callgrind dumps in {args.dumps}")
        counts = phase_counts(dumps)
    except ValueError as error:
        print(f"callgrind: {error}", file=sys.stderr)
        return 1
    figures = {name: counts[name] / args.payload_bytes for name in PHASES + [TOTAL]}

    if args.record:
        with open(args.reference, "w") as f:
            for note in args.note:
                f.write(f"# {note}\n")
            f.write("# phase, instructions per payload byte\n")
            for name in PHASES + [TOTAL]:
                f.write(f"{name:<20} {figures[name]:.6g}\n")
        print(f"callgrind: wrote {args.reference}")
        print(open(args.reference).read(), end="")
        return 0

    if not os.path.exists(args.reference):
        print(f"callgrind: no reference {args.reference}; write one with --record", file=sys.stderr)
        return 1
    reference = read_reference(args.reference)
    failures = []
    print(f"{'phase':<20} {'instr/byte':>12} {'reference':>12} {'change':>9}   instructions")
    for name in PHASES + [TOTAL]:
        figure = figures[name]
        ref = reference.get(name)
        if ref is None:
            print(f"{name:<20} {figure:12.4f} {'-':>12} {'':>9}   {counts[name]}")
            continue
        change = (figure - ref) / ref * 100 if ref > 0 else (0.0 if figure == 0 else float("inf"))
        print(f"{name:<20} {figure:12.4f} {ref:12.4f} {change:+8.2f}%   {counts[name]}")
        if change > args.limit:
            failures.append(f"FAIL: {name}: {figure:.4f} instructions per payload byte, reference {ref:.4f} "
                            f"({change:+.1f} %, limit +{args.limit:g} %)")
    for line in failures:
        print(line)
    if failures:
        print("callgrind: after an intended change, write a new reference: bash bench/callgrind.sh --record")
        return 1
    print(f"callgrind: every phase within +{args.limit:g} % of the reference")
    return 0


if __name__ == "__main__":
    sys.exit(main())
