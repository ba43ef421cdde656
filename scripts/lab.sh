#!/usr/bin/env bash
# The network lab by hand: real sing-box relays, a wide world and the client's namespace, with the local
# backend serving the relays (tests/lab/README.md).
#
# Usage: scripts/lab.sh up|down|status [--json]
#   up      builds the pinned core if needed (scripts/build-sing-box.sh), takes the local backend from
#           build/dev (or $ZARN_DEVBACKEND), removes what an earlier lab left, brings the lab up
#   down    ends its processes and removes its namespaces and files
#   status  what is up and where; --json with the relays' credentials
# Root only.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "lab.sh: the lab needs root (network namespaces, veth pairs, nftables); run it with sudo" >&2
    exit 1
fi
if [ $# -lt 1 ]; then
    echo "usage: $0 up|down|status [--json]" >&2
    exit 2
fi

export PYTHONPATH="$root/tests/lab"
if [ "$1" = "up" ]; then
    devbackend="${ZARN_DEVBACKEND:-$root/build/dev/tools/devbackend/zarn-devbackend}"
    if [ ! -x "$devbackend" ]; then
        echo "lab.sh: no local backend at $devbackend; build it: cmake --build build/dev --target zarn-devbackend" >&2
        exit 1
    fi
    core="$(bash "$root/scripts/build-sing-box.sh" | tail -n 1)"
    exec /usr/bin/python3 -m zarnlab up --core "$core" --devbackend "$devbackend"
fi
exec /usr/bin/python3 -m zarnlab "$@"
