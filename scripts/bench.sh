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
    frame_start_bench
    frame_idle_bench
    home_bench
    locations_bench
)

only="${1:-}"
if [[ -n "$only" ]] && [[ ! " ${benchmarks[*]} " =~ [[:space:]]${only}[[:space:]] ]]; then
    echo "unknown benchmark: $only (known: ${benchmarks[*]})" >&2
    exit 2
fi

[[ -d build/dev ]] || cmake --preset dev >/dev/null

# Benchmarks of the whole program need a display: Xvfb stands in when there is none.
on_display() {
    if [[ -n "${DISPLAY:-}" ]]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1280x900x24" "$@"
    fi
}

for name in "${benchmarks[@]}"; do
    [[ -z "$only" || "$only" == "$name" ]] || continue
    case "$name" in
    frame_start_bench)
        cmake --build build/dev --target zarn_vpn bare_window zarn-devbackend zarn-seed-session >/dev/null
        on_display /usr/bin/python3 tests/bench/frame_start_bench.py build/dev/src/host/zarn_vpn \
            build/dev/tests/bench/bare_window build/dev/tools/devbackend/zarn-devbackend \
            build/dev/tests/frame/zarn-seed-session build/dev/bench/frame_start
        ;;
    *)
        cmake --build build/dev --target "$name" >/dev/null
        "build/dev/tests/bench/$name"
        ;;
    esac
done
