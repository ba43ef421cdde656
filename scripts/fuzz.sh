#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build for SECONDS seconds each (default 60), FUZZ_JOBS
# targets at a time (default 1). Prints one line per target: runs made, coverage reached, corpus
# size, and whether it found a failure (then the end of its log, and the script fails).
# Usage: [FUZZ_JOBS=N] scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${FUZZ_JOBS:-1}"
dir=build/fuzz/tests/fuzz

# One target; its log is build/fuzz/NAME.log, its status the fuzzer's.
fuzz_one() {
    local target="$1" name corpus seeds
    name=$(basename "$target")
    corpus="build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="tests/fuzz/seeds/$name"
    [ -d "$seeds" ] || seeds=""
    # Crashes, time-outs and slow inputs go beside the logs, never into the working folder.
    mkdir -p "build/fuzz/artifacts/$name"
    "$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
        -artifact_prefix="build/fuzz/artifacts/$name/" "$corpus" ${seeds:+"$seeds"} >"build/fuzz/$name.log" 2>&1
}

# The figures of a finished target, from its log.
summary() {
    local name="$1" status="$2" log="build/fuzz/$1.log" runs cov corpus
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    corpus=$(find "build/fuzz/corpus/$name" -type f | wc -l)
    if [ "$status" -eq 0 ]; then
        echo "fuzz: $name: ${runs:-?} runs in ${seconds}s, coverage ${cov:-?}, corpus $corpus, no failure"
    else
        tail -n 40 "$log"
        echo "fuzz: $name: FAILED after ${runs:-?} runs (status $status; log build/fuzz/$name.log, input in build/fuzz/artifacts/$name/)"
    fi
}

targets=()
for target in "$dir"/fuzz_*; do
    [ -x "$target" ] && targets+=("$target")
done

failed=0
running=()
# Waits for the oldest running target and reports it.
reap() {
    local pid="${running[0]%%:*}" name="${running[0]#*:}" status=0
    wait "$pid" || status=$?
    running=("${running[@]:1}")
    summary "$name" "$status"
    [ "$status" -eq 0 ] || failed=1
}
for target in "${targets[@]}"; do
    while [ "${#running[@]}" -ge "$jobs" ]; do
        reap
    done
    fuzz_one "$target" &
    running+=("$!:$(basename "$target")")
done
while [ "${#running[@]}" -gt 0 ]; do
    reap
done
exit "$failed"
