#!/usr/bin/env bash
# Builds the client and runs it against the local backend and the stand-in core, from demo/.
# With a display the window opens there and the script ends with the program. Without one it runs
# under Xvfb, saves demo/screenshot.png once the window is drawn, and stops the program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/demo

# Inside Xvfb (the script calls itself): start the program, capture the screen once the window is
# drawn, stop the program.
if [ "${1:-}" = "--capture" ]; then
    demo/zarn_vpn &
    pid=$!
    deadline=$((SECONDS + 30))
    geometry=""
    until geometry=$(xwininfo -name "Zarn VPN" 2>/dev/null) && grep -q 'IsViewable' <<<"$geometry"; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "demo: the window did not appear" >&2
            kill "$pid" 2>/dev/null || true
            exit 1
        fi
        sleep 0.2
    done
    # Mapped is not yet drawn: wait until the window's centre is no longer the bare root's black.
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
    w=$(awk '/Width:/ {print $2}' <<<"$geometry")
    h=$(awk '/Height:/ {print $2}' <<<"$geometry")
    probe="%[pixel:p{$((x + w / 2)),$((y + h / 2))}]"
    while :; do
        case "$(import -window root png:- | convert - -format "$probe" info:)" in
        black | "srgb(0,0,0)") ;;
        *) break ;;
        esac
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "demo: the window was not drawn" >&2
            break
        fi
        sleep 0.2
    done
    import -window root demo/screenshot.png
    kill "$pid"
    wait "$pid" || true
    exit 0
fi

bash scripts/setup-deps.sh

cmake --preset dev >/dev/null
targets=(zarn_vpn zarn-corestub)
have_backend=0
if grep -qs 'add_executable(zarn-devbackend' tools/devbackend/CMakeLists.txt; then
    targets+=(zarn-devbackend)
    have_backend=1
fi
cmake --build build/dev --target "${targets[@]}"

# A copy, not a link: the program looks for its core beside its own file.
mkdir -p "$demo"
cp -f build/dev/src/host/zarn_vpn "$demo/zarn_vpn"
cp -f build/dev/tools/corestub/zarn-corestub "$demo/sing-box"

backend_pid=""
cleanup() {
    if [ -n "$backend_pid" ]; then
        kill "$backend_pid" 2>/dev/null || true
        wait "$backend_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

if [ "$have_backend" -eq 1 ]; then
    # Set ZARN_DEVBACKEND_DEMO_PASSWORD to have the account demo@zarn.test created with that password.
    build/dev/tools/devbackend/zarn-devbackend --port 0 --state "$demo/backend-state.json" \
        >"$demo/backend.out" 2>"$demo/backend.log" &
    backend_pid=$!
    deadline=$((SECONDS + 15))
    port=""
    until port=$(head -n 1 "$demo/backend.out" 2>/dev/null) && [[ "$port" =~ ^[0-9]+$ ]]; do
        if ! kill -0 "$backend_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "demo: the local backend did not start (see demo/backend.log)" >&2
            exit 1
        fi
        sleep 0.1
    done
    export ZARN_API_BASE_URL="http://127.0.0.1:$port"
    export ZARN_SITE_BASE_URL="http://127.0.0.1:$port"
    export ZARN_CHECK_HOST="127.0.0.1:$port"
    echo "demo: local backend on $ZARN_API_BASE_URL"
else
    echo "demo: no local backend in this build; running without one"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$demo/zarn_vpn"
else
    rm -f "$demo/screenshot.png"
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$root/scripts/demo.sh" --capture
    echo "demo: screenshot saved to demo/screenshot.png"
fi
