#!/usr/bin/env bash
# Builds and runs the benchmarks under build/dev; each prints one line per figure:
#   name: value (goal …)
# Usage: scripts/bench.sh [NAME]   (NAME: one benchmark of the list below; default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

# One benchmark target per line; each is an executable in build/dev/tests/bench.
benchmarks=(
    core_start_bench
    ui_gap_bench
    engine_connect_bench
    visuals_bench
    probe_bench
)

only="${1:-}"
if [[ -n "$only" ]] && [[ ! " ${benchmarks[*]} " =~ [[:space:]]${only}[[:space:]] ]]; then
    echo "unknown benchmark: $only (known: ${benchmarks[*]})" >&2
    exit 2
fi

[[ -d build/dev ]] || cmake --preset dev >/dev/null

for name in "${benchmarks[@]}"; do
    [[ -z "$only" || "$only" == "$name" ]] || continue
    cmake --build build/dev --target "$name" >/dev/null
    "build/dev/tests/bench/$name"
done
