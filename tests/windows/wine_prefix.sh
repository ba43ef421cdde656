#!/bin/sh
# The Wine side of the Windows tests, in the prefix named by WINEPREFIX:
#   create  make the prefix (once, at build time)
#   start   start a persistent Wine server and Wine's services, so that each test's Wine process
#           starts in a fraction of a second instead of bringing them up anew
#   stop    end the server and every Windows process still running in the prefix
set -eu

: "${WINEPREFIX:?WINEPREFIX must name the tests prefix}"

stop_server() {
    wineserver -k 2>/dev/null || true # no server running is fine
    wineserver -w
}

case "${1:-}" in
create)
    # wineboot reports the missing 32-bit loader and other noise that does not concern 64-bit tests.
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wineboot did not create the prefix $WINEPREFIX" >&2
        exit 1
    fi
    ;;
start)
    # A server that is still lingering (from listing the tests) would refuse a second one.
    stop_server
    # The server and Wine's own services keep running in the background. Started here, away from
    # the caller's output; started by the first test, they would hold its output open to the end.
    wineserver -p >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    ;;
stop)
    stop_server
    ;;
*)
    echo "usage: $0 create|start|stop" >&2
    exit 2
    ;;
esac
