#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints one line per figure:
#   name: value (goal …)
# Everything that measures the window (its screens, its start, its memory, its CPU) runs on the
# optimised build (build/release), which is what users run; the others on build/dev. The screens'
# benchmarks then run a second time under callgrind, which prints the instructions of each measured
# window per frame or per keystroke: unlike CPU time, a count that the machine's load does not move.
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
    signin_bench
    home_bench
    locations_bench
    e2e_connect_bench
    command_line_bench
    realcore_throughput_bench
    realcore_connect_bench
    realcore_window_cpu_bench
)

only="${1:-}"
if [[ -n "$only" ]] && [[ ! " ${benchmarks[*]} " =~ [[:space:]]${only}[[:space:]] ]]; then
    echo "unknown benchmark: $only (known: ${benchmarks[*]})" >&2
    exit 2
fi

# The benchmarks of the window, built and run on the optimised build.
release_benchmarks=" ui_gap_bench visuals_bench frame_idle_bench signin_bench home_bench locations_bench "
# Those whose measured windows are also counted in instructions (screen_bench_support.h).
counted_benchmarks=" visuals_bench home_bench locations_bench "

if [[ -z "$only" || " $release_benchmarks frame_start_bench realcore_window_cpu_bench " =~ [[:space:]]${only}[[:space:]] ]]; then
    [[ -d build/release ]] || cmake --preset release >/dev/null
fi
[[ -d build/dev ]] || cmake --preset dev >/dev/null

instruction_counts() {
    local name="$1"
    if ! command -v valgrind >/dev/null; then
        echo "${name}: no instruction counts: valgrind is missing (scripts/setup-deps.sh installs it)" >&2
        return 1
    fi
    /usr/bin/python3 tests/bench/instruction_counts.py "build/release/bench/callgrind/$name" \
        "build/release/tests/bench/$name"
}

# Benchmarks of the whole program need a display and a session bus, as on a desktop: Xvfb and
# dbus-run-session stand in when there are none (-noreset: see tests/CMakeLists.txt).
on_display() {
    local run=("$@")
    if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
        run=(dbus-run-session -- "${run[@]}")
    fi
    if [[ -n "${DISPLAY:-}" ]]; then
        "${run[@]}"
    else
        xvfb-run -a -s "-screen 0 1280x900x24 -noreset" "${run[@]}"
    fi
}

for name in "${benchmarks[@]}"; do
    [[ -z "$only" || "$only" == "$name" ]] || continue
    case "$name" in
    frame_start_bench)
        # Start-up and memory are what a user meets: measured on the optimised build (both programs).
        cmake --build build/release --target zarn_vpn bare_window zarn-devbackend zarn-seed-session >/dev/null
        on_display /usr/bin/python3 tests/bench/frame_start_bench.py build/release/src/host/zarn_vpn \
            build/release/tests/bench/bare_window build/release/tools/devbackend/zarn-devbackend \
            build/release/tests/app/frame/zarn-seed-session build/release/bench/frame_start
        ;;
    e2e_connect_bench)
        # The whole journey as a user makes it; the connect is held to its round-trip budget.
        cmake --build build/dev --target zarn_vpn zarn-devbackend zarn-corestub >/dev/null
        on_display /usr/bin/python3 tests/e2e/journey.py build/dev/src/host/zarn_vpn \
            build/dev/tools/devbackend/zarn-devbackend build/dev/tools/corestub/zarn-corestub \
            build/dev/bench/e2e_connect --hold-budget
        ;;
    command_line_bench)
        # A second start and zarn status against the real program, connected through the stand-in
        # core: as root in a network namespace of its own, as the tests that start a tunnel run.
        cmake --build build/dev --target zarn_vpn zarn zarn-devbackend zarn-corestub zarn-seed-session >/dev/null
        bash scripts/in-own-netns.sh xvfb-run -a -s "-screen 0 1280x900x24 -noreset" dbus-run-session -- \
            /usr/bin/python3 tests/bench/command_line_bench.py build/dev/src/host/zarn_vpn build/dev/src/cli/zarn \
            build/dev/tools/devbackend/zarn-devbackend build/dev/tools/corestub/zarn-corestub \
            build/dev/tests/app/frame/zarn-seed-session build/dev/bench/command_line
        ;;
    realcore_throughput_bench)
        # The real core in the network lab (root): our document against a minimal one, per protocol.
        cmake --build build/dev --target zarn-devbackend zarn-config >/dev/null
        /usr/bin/python3 tests/bench/realcore_throughput_bench.py build/dev/tools/devbackend/zarn-devbackend \
            build/dev/tools/zarn-config/zarn-config
        ;;
    realcore_connect_bench)
        cmake --build build/dev --target zarn-devbackend zarn-config lab_client >/dev/null
        /usr/bin/python3 tests/bench/realcore_connect_bench.py build/dev/tools/devbackend/zarn-devbackend \
            build/dev/tools/zarn-config/zarn-config build/dev/tests/lab/lab_client
        ;;
    realcore_window_cpu_bench)
        # The real program in the lab's client namespace, under an X server of its own there.
        cmake --build build/release --target zarn_vpn zarn-devbackend zarn-seed-session >/dev/null
        /usr/bin/python3 tests/bench/realcore_window_cpu_bench.py build/release/src/host/zarn_vpn \
            build/release/tools/devbackend/zarn-devbackend build/release/tests/app/frame/zarn-seed-session \
            build/release/bench/realcore_window_cpu
        ;;
    *)
        if [[ "$release_benchmarks" == *" $name "* ]]; then
            cmake --build build/release --target "$name" >/dev/null
            "build/release/tests/bench/$name"
            if [[ "$counted_benchmarks" == *" $name "* ]]; then
                instruction_counts "$name"
            fi
            continue
        fi
        cmake --build build/dev --target "$name" >/dev/null
        "build/dev/tests/bench/$name"
        ;;
    esac
done
