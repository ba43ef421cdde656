#!/usr/bin/env bash
# Fetches the pinned sing-box release and the two rule-set files, checks each against tools/sing-box.lock
# and places sing-box, geoip-cn.srs and geosite-cn.srs beside zarn_vpn.
#
# Usage: tools/fetch-sing-box.sh [--dest DIR] [--record]
#   --dest DIR  the folder holding zarn_vpn (default: build/dev/src/host)
#   --record    write the hashes of what was downloaded into the lock (nothing is installed)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
lock="$root/tools/sing-box.lock"
dest="$root/build/dev/src/host"
record=0
while [ $# -gt 0 ]; do
    case "$1" in
        --dest) dest="$2"; shift 2 ;;
        --record) record=1; shift ;;
        *) echo "usage: $0 [--dest DIR] [--record]" >&2; exit 2 ;;
    esac
done

lock_value() {
    sed -n "s/^$1=//p" "$lock"
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# fetch NAME FILE: downloads the URL recorded for NAME and checks (or records) its hash.
fetch() {
    local name="$1" file="$work/$2" url expected actual
    url="$(lock_value "${name}_url")"
    expected="$(lock_value "${name}_sha256")"
    echo "fetching $url"
    curl --fail --location --silent --show-error --proto '=https' --output "$file" "$url"
    actual="$(sha256sum "$file" | cut -d' ' -f1)"
    if [ "$record" -eq 1 ]; then
        sed -i "s|^${name}_sha256=.*|${name}_sha256=$actual|" "$lock"
        echo "recorded ${name}_sha256=$actual (compare it with the published checksum before committing)"
        return
    fi
    if [ -z "$expected" ]; then
        echo "no SHA-256 recorded for $name in tools/sing-box.lock; refusing." >&2
        echo "Record it with: tools/fetch-sing-box.sh --record, then check the hashes against the release page." >&2
        exit 1
    fi
    if [ "$actual" != "$expected" ]; then
        echo "SHA-256 of $name is $actual, expected $expected; refusing." >&2
        exit 1
    fi
}

version="$(lock_value version)"
fetch linux_amd64 sing-box.tar.gz
fetch geoip_cn geoip-cn.srs
fetch geosite_cn geosite-cn.srs
if [ "$record" -eq 1 ]; then
    echo "hashes recorded in tools/sing-box.lock; check them, then run again without --record to install"
    exit 0
fi

tar -xzf "$work/sing-box.tar.gz" -C "$work"
mkdir -p "$dest"
install -m 0755 "$work/sing-box-$version-linux-amd64/sing-box" "$dest/sing-box"
install -m 0644 "$work/geoip-cn.srs" "$work/geosite-cn.srs" "$dest/"
echo "sing-box $version, geoip-cn.srs and geosite-cn.srs are in $dest"
