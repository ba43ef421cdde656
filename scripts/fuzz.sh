#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build for SECONDS seconds each (default 60).
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
dir=build/fuzz/tests/fuzz
for target in "$dir"/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="tests/fuzz/seeds/$name"
    args=(-max_total_time="$seconds" -print_final_stats=0 -rss_limit_mb=2048)
    [ -d "$seeds" ] || seeds=""
    echo "fuzz: $name for ${seconds}s"
    "$target" "${args[@]}" "$corpus" ${seeds:+"$seeds"} >"build/fuzz/$name.log" 2>&1 || {
        tail -n 40 "build/fuzz/$name.log"
        echo "fuzz: $name found a failure"
        exit 1
    }
done
