#!/usr/bin/env bash
# Builds the proxy core pinned in tools/sing-box.lock from its Go module, for the tests and the lab.
#
# The binary goes to a per-machine cache outside the checkout,
#   ${XDG_CACHE_HOME:-~/.cache}/zarn/sing-box/VERSION-HASH/sing-box   (HASH: of the tags and flags)
# and is reused while the version, the tags and the flags stay the same. Before building, the module the
# proxy serves must carry exactly the checksums recorded in the lock. The last line printed is the
# binary's path, so callers can take it with `tail -n 1`.
#
# Usage: scripts/build-sing-box.sh          build when needed; the last line is the binary's path
#        scripts/build-sing-box.sh --path   only look: the path of a build that matches the lock, or
#                                           status 1 and the reason on stderr (tests use this, so that
#                                           a test run never starts a build of minutes)
set -euo pipefail

only_look=false
case "${1:-}" in
    --path) only_look=true ;;
    "") ;;
    *)
        echo "usage: $0 [--path]" >&2
        exit 2
        ;;
esac

root="$(cd "$(dirname "$0")/.." && pwd)"
lock="$root/tools/sing-box.lock"

lock_value() {
    sed -n "s/^$1=//p" "$lock"
}

fail() {
    echo "build-sing-box: $*" >&2
    exit 1
}

module="$(lock_value module)"
version="$(lock_value version)"
sum="$(lock_value module_sum)"
gomod_sum="$(lock_value module_gomod_sum)"
tags="$(lock_value build_tags)"
go_minimum="$(lock_value go_minimum)"
for key in module version module_sum module_gomod_sum build_tags go_minimum; do
    [ -n "$(lock_value "$key")" ] || fail "tools/sing-box.lock has no value for $key"
done

ldflags="-s -w -X github.com/sagernet/sing-box/constant.Version=$version"
# A static binary, as the project's own images build it: no C toolchain needed, and name lookups go
# through Go's resolver (reading the namespace's /etc/resolv.conf) rather than the C library's.
export CGO_ENABLED=0
hash="$(printf '%s\n%s\nCGO_ENABLED=%s\n' "$tags" "$ldflags" "$CGO_ENABLED" | sha256sum | cut -c1-12)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zarn/sing-box/$version-$hash"
binary="$cache/sing-box"
stamp="$cache/built"
# What the cached binary was built from; a lock that names another checksum builds again.
identity="$module@v$version $sum $gomod_sum"

if $only_look; then
    if [ -x "$binary" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$identity" ]; then
        echo "$binary"
        exit 0
    fi
    echo "sing-box $version is not built in $cache: scripts/build-sing-box.sh builds it" >&2
    exit 1
fi

mkdir -p "$cache"
# Two set-ups at once (a test run and a demo) build once; the second waits and reuses.
exec 9>"$cache/.lock"
flock 9

if [ -x "$binary" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$identity" ]; then
    echo "sing-box $version (tags $tags) is built"
    echo "$binary"
    exit 0
fi

# The machine's own toolchain: GOTOOLCHAIN=local keeps go from fetching a newer one by itself.
export GOTOOLCHAIN=local
if ! command -v go >/dev/null; then
    fail "Go $go_minimum or newer is needed to build the core (https://go.dev/dl/); no go on PATH"
fi
go_version="$(go env GOVERSION)"
go_version="${go_version#go}"
if [ "$(printf '%s\n%s\n' "$go_minimum" "$go_version" | sort -V | head -n 1)" != "$go_minimum" ]; then
    fail "Go $go_minimum or newer is needed to build the core; this machine has $go_version"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The proxy's answer (or the module cache's copy of it, which go checked when it was downloaded).
answer="$(GOFLAGS=-mod=mod go mod download -json "$module@v$version" 2>&1)" || true
field() {
    printf '%s\n' "$answer" | sed -n "s/^[[:space:]]*\"$1\": \"\\(.*\\)\",\{0,1\}\$/\\1/p"
}
error="$(field Error)"
if [ -n "$error" ] || [ -z "$(field Sum)" ]; then
    printf '%s\n' "$answer" >&2
    fail "the module proxy did not give $module@v$version${error:+: $error}"
fi
if [ "$(field Sum)" != "$sum" ] || [ "$(field GoModSum)" != "$gomod_sum" ]; then
    fail "$module@v$version is served with Sum $(field Sum) and GoModSum $(field GoModSum);" \
        "tools/sing-box.lock records $sum and $gomod_sum. Refusing to build a different module."
fi

echo "building sing-box $version with $(go version | cut -d' ' -f3) (tags $tags); the first build takes minutes"
started="$(date +%s)"
rm -f "$stamp"
GOBIN="$work/bin" go install -trimpath -tags "$tags" -ldflags "$ldflags" "$module/cmd/sing-box@v$version"
install -m 0755 "$work/bin/sing-box" "$binary"
reported="$("$binary" version | head -n 1)"
case "$reported" in
    *"$version"*) ;;
    *) fail "the built core reports \"$reported\", not version $version" ;;
esac
printf '%s' "$identity" >"$stamp"
echo "built sing-box $version in $(($(date +%s) - started)) s"
echo "$binary"
