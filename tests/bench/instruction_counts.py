#!/usr/bin/python3
"""Instruction counts of a benchmark's measured windows, under callgrind.

Runs the benchmark under `valgrind --tool=callgrind`; each window the benchmark measures writes a
dump of its own and prints "instruction-window NAME UNITS UNIT" (screen_bench_support.h). Prints,
per window name, the instructions per unit (frame, keystroke), and with several windows of one name
their median and worst. Unlike CPU time, these counts do not move with the machine's load, so a
change can be judged by them on a busy machine.

Usage: instruction_counts.py WORKDIR BENCHMARK [ARGS...]
Also a module: total_instructions() counts a whole run (the start benchmark uses it).
"""
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys

VALGRIND = ["valgrind", "--tool=callgrind", "--dump-instr=no", "--dump-line=no", "--compress-strings=no"]


def dump_totals(path):
    """(trigger, instructions) of one callgrind dump."""
    trigger, total = "", None
    with open(path, errors="replace") as dump:
        for line in dump:
            if line.startswith("desc: Trigger: Client Request:"):
                trigger = line.split("Client Request:", 1)[1].strip()
            elif line.startswith("totals:") or (total is None and line.startswith("summary:")):
                total = int(line.split()[1])
    if total is None:
        raise SystemExit("no totals in " + path)
    return trigger, total


def dumps_in_order(work):
    def number(path):
        match = re.search(r"\.(\d+)$", path)
        return int(match.group(1)) if match else 0
    return sorted(glob.glob(os.path.join(work, "callgrind.out*")), key=number)


def run_under_callgrind(work, argv, env=None, stdout=subprocess.PIPE):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    out = os.path.join(work, "callgrind.out")
    return subprocess.run(VALGRIND + ["--callgrind-out-file=" + out] + argv, env=env, stdout=stdout,
                          stderr=subprocess.DEVNULL, text=True, check=False)


def total_instructions(work, argv, env=None):
    """Instructions of a whole run of argv (all its threads); its standard output is discarded."""
    run_under_callgrind(work, argv, env, stdout=subprocess.DEVNULL)
    return sum(total for _, total in map(dump_totals, dumps_in_order(work)))


def main():
    work, argv = sys.argv[1], sys.argv[2:]
    run = run_under_callgrind(work, argv)
    windows = []
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[0] == "instruction-window":
            windows.append((parts[1], int(parts[2]), parts[3]))
    # The windows' own dumps; not the one callgrind writes when the program ends.
    dumps = [dump for dump in dumps_in_order(work) if dump_totals(dump)[0]]
    if run.returncode != 0 or len(dumps) != len(windows):
        raise SystemExit("%s under callgrind: exit %d, %d windows, %d dumps"
                         % (argv[0], run.returncode, len(windows), len(dumps)))
    by_name = {}
    for (name, units, unit), dump in zip(windows, dumps):
        trigger, total = dump_totals(dump)
        if trigger != name:
            raise SystemExit("dump %s is of %s, not %s" % (dump, trigger, name))
        by_name.setdefault(name, (unit, []))[1].append((total, units))
    for name, (unit, counts) in by_name.items():
        units = sum(u for _, u in counts)
        per_unit = sum(t for t, _ in counts) / max(units, 1)
        line = "%s_instructions: %.2f M per %s (callgrind; %d %ss" % (name, per_unit / 1e6, unit, units, unit)
        if len(counts) > 1:
            each = [t / max(u, 1) for t, u in counts]
            line += "; median %.2f M, worst %.2f M" % (statistics.median(each) / 1e6, max(each) / 1e6)
        print(line + ")", flush=True)


if __name__ == "__main__":
    main()
