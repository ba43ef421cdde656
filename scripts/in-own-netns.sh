#!/bin/sh
# Runs a command in a network namespace of its own, with loopback up, when this is root. Tests that
# start a tunnel as root also set the kill switch's firewall; it must never reach the machine's own
# network (nor stay there when a test is killed). Without root nothing of that runs: the command
# runs as it is.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && unshare --net true 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
