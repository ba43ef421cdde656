#!/usr/bin/env bash
# The long versions of the reliability checks: the connect/disconnect storm for MINUTES minutes
# (default 60; about 3 s a run), then every fuzz target for a tenth of that time each, as many at
# once as there are processors (FUZZ_JOBS).
# Usage: scripts/soak.sh [MINUTES]
# The storm prints the seed of any run that broke an invariant; engine_storm --runs 1 --seed S repeats it.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-60}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake --preset dev >/dev/null
cmake --build --preset dev --target engine_storm
build/dev/tests/engine/engine_storm --minutes "$minutes"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
FUZZ_JOBS="${FUZZ_JOBS:-$(nproc)}" bash scripts/fuzz.sh $((minutes * 6))
