"""What every lab test file does when run: skip (ctest's code 77, with the reason) without root or the
real core, refuse to start without the binaries it is handed, then run its cases."""

import os
import sys
import unittest

from .core import core_path

SKIP = 77


def run_tests(needs_root_for, binaries):
    """`needs_root_for` says what the file makes that needs root; `binaries` are the environment
    variables that must name the programs it runs."""
    if os.geteuid() != 0:
        print(f"skipped: the lab needs root ({needs_root_for})")
        sys.exit(SKIP)
    core, missing = core_path()
    if core is None:
        print(f"skipped: {missing}")
        sys.exit(SKIP)
    for variable in binaries:
        if not os.environ.get(variable):
            print(f"{variable} must name its binary", file=sys.stderr)
            sys.exit(2)
    unittest.main(module="__main__")


def bench_core(bench):
    """For a benchmark in the lab: the real core's path; without it or without root, the run ends
    saying why (benchmarks are run by hand, so that is a failure, not a skip)."""
    core, missing = core_path()
    if core is None:
        raise SystemExit(missing)
    if os.geteuid() != 0:
        raise SystemExit(f"{bench} needs root (the network lab)")
    return core
