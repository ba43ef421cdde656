#!/usr/bin/env bash
# Compiles the lab's and the demo's split-routing rule sets (tools/rule-sets/*.json, a few lab
# addresses and domains) into geoip-cn.srs and geosite-cn.srs with the pinned core, into DIR (beside
# zarn_vpn, where the tunnel document looks for them). A release ships the real lists instead
# (tools/fetch-sing-box.sh).
#
# Usage: scripts/compile-rule-sets.sh DIR [SING_BOX]   (default core: the one scripts/build-sing-box.sh built)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 DIR [SING_BOX]" >&2
    exit 2
fi
dest="$1"
core="${2:-}"
if [ -z "$core" ]; then
    core="$(bash "$root/scripts/build-sing-box.sh" | tail -n 1)"
fi

mkdir -p "$dest"
for name in geoip-cn geosite-cn; do
    "$core" rule-set compile --output "$dest/$name.srs" "$root/tools/rule-sets/$name.json"
done
echo "geoip-cn.srs and geosite-cn.srs are in $dest"
