#!/usr/bin/env bash
# The one test command: install what is missing, configure, build, run every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

# Let ccache reuse objects compiled in another checkout of the same sources (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true

cmake --preset dev
cmake --build --preset dev
ctest --preset dev --parallel "$(nproc)"

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer (time limits scaled by
# the preset). Left out, to keep the run short: the package test (a package of an instrumented build
# shows nothing new) and the galleries, which draw every view to PNG files for review by eye
# (`ctest --preset asan -L gallery` runs them).
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan --parallel "$(nproc)" --label-exclude "package|gallery"

# Fuzz the decoders of outside input for a short, bounded time.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
FUZZ_JOBS="$(nproc)" bash scripts/fuzz.sh 20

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
