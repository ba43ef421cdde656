#!/usr/bin/env bash
# Builds the client and runs it against the local backend, with the stand-in core beside it, from demo/.
#
# With a display the window opens there: create an account (the demo code is shown on the code
# screen, since the local backend sends no mail), pick a location and connect. The script ends with
# the program and stops the backend.
#
# Without a display it walks the same journey headless under Xvfb, driven like a person would
# (tests/e2e/journey.py), and saves a screenshot of each step under demo/journey/shots.
#
# What is simulated: the relays (the local backend's demo fleet on loopback) and the core (the
# stand-in answers like sing-box but creates no interface and carries no traffic). For a real backend
# set ZARN_API_BASE_URL; for real tunnels put the real core beside the program (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/demo

bash scripts/setup-deps.sh

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake --preset dev >/dev/null
cmake --build build/dev --target zarn_vpn zarn-corestub zarn-devbackend

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # The journey prepares its own program folder, backend and stores under demo/journey.
    status=0
    xvfb-run -a -n 190 -s "-screen 0 1280x900x24 -noreset" dbus-run-session -- \
        /usr/bin/python3 "$root/tests/e2e/journey.py" build/dev/src/host/zarn_vpn \
        build/dev/tools/devbackend/zarn-devbackend build/dev/tools/corestub/zarn-corestub \
        "$demo/journey" --demo || status=$?
    echo "demo: screenshots of each step in $demo/journey/shots"
    exit "$status"
fi

# A copy, not a link: the program looks for its core beside its own file.
mkdir -p "$demo/program"
cp -f build/dev/src/host/zarn_vpn "$demo/program/zarn_vpn"
cp -f build/dev/tools/corestub/zarn-corestub "$demo/program/sing-box"
rm -rf "$demo/program/fonts"
if [ -d build/dev/src/host/fonts ]; then
    cp -r build/dev/src/host/fonts "$demo/program/fonts"
fi

backend_pid=""
cleanup() {
    if [ -n "$backend_pid" ]; then
        kill "$backend_pid" 2>/dev/null || true
        wait "$backend_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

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
echo "demo: create an account with any e-mail address; the code is shown on the code screen"
"$demo/program/zarn_vpn"
