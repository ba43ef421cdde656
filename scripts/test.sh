#!/usr/bin/env bash
# The one test command: install what is missing, configure, build, run every test.
#
# What it costs on 2 cores: about 34 minutes on a new machine (empty compiler and Go build caches), and
# under 20 with warm caches (the README's test section has the steps). Each step prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
step() {
    echo "test.sh: $1 ($((SECONDS - started)) s so far)"
}

bash scripts/setup-deps.sh
step "set-up done"

# Let ccache reuse objects compiled in another checkout of the same sources (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true

cmake --preset dev
cmake --build --preset dev
step "dev build done"
# The dev tests include windows_gui: the whole Windows program built and started under Wine when the
# Windows Qt is in its cache (scripts/windows-qt.sh, a separate step), skipped otherwise.
# Twice as many tests as CPUs: most of a test's time is spent waiting (for a window, a socket, a
# time-out); with one per CPU the load stayed at 0.6-0.7 on two CPUs. The lab and the other tests
# that measure time on a quiet machine run alone (RUN_SERIAL) whatever this says.
test_jobs=$(( $(nproc) * 2 ))
# In a network namespace of its own: see the script.
bash scripts/in-own-netns.sh ctest --preset dev --parallel "$test_jobs"
step "dev tests done"

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer (time limits scaled by
# the preset). Left out, to keep the run short: the package test (a package of an instrumented build
# shows nothing new), the galleries, which draw every view to PNG files for review by eye (the preset
# does not build them), the network lab, whose claims are about the real core, not our memory, and
# the Windows program under Wine, a build of its own that the dev run has already tested.
cmake --preset asan >/dev/null
cmake --build --preset asan
step "asan build done"
bash scripts/in-own-netns.sh ctest --preset asan --parallel "$test_jobs" --label-exclude "package|gallery|lab|windows-gui"
step "asan tests done"

# Fuzz the decoders of outside input for a short, bounded time.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
FUZZ_JOBS="$(nproc)" bash scripts/fuzz.sh 20
step "fuzz done"

# The Windows leg: the Qt-free host core and the win32 platform code cross-built with MinGW, their
# tests run under Wine. The tests' fixture ends the Wine server; the trap covers an interrupted run.
stop_wine() {
    WINEPREFIX="$PWD/build/windows/wineprefix" sh tests/windows/wine_prefix.sh stop
}
trap stop_wine EXIT
cmake --preset windows >/dev/null
cmake --build --preset windows
# One test at a time: the case about the supervisor's 500 ms survival wait needs Wine to start a
# process well within it, which a busy CPU makes slow.
ctest --preset windows
step "windows leg done"
