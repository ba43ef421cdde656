#!/bin/sh
# A data folder that is a link (planted by the unelevated user) must be refused before anything is
# written through it. Wine cannot make a link from a Windows program (CreateSymbolicLinkW only
# pretends), so the link is made here, on the Unix side, where Wine shows a folder link as a
# reparse point.
#   planted_link.sh PROBE CORE WORK_DIR     (WINEPREFIX and the rest come from the caller)
set -eu

probe=$1
core=$2
work=$3

rm -rf "$work"
mkdir -p "$work/program" "$work/elsewhere"
cp "$probe" "$work/program/zarn_vpn.exe"
cp "$core" "$work/program/sing-box.exe"
echo "not the host's to change" >"$work/elsewhere/precious"
ln -s "$work/elsewhere" "$work/data"

output=$(wine "$work/program/zarn_vpn.exe" "$(winepath -w "$work/data" 2>/dev/null)" 2>"$work/stderr" | tr -d '\r')
fail=0
case "$output" in
*"start=config_write") ;;
*)
    printf 'expected the start to fail with config_write, got\n%s\n' "$output" >&2
    fail=1
    ;;
esac
if ! grep -q "refusing the folder" "$work/stderr"; then
    echo "no line saying why on standard error:" >&2
    cat "$work/stderr" >&2
    fail=1
fi
left=$(ls -A "$work/elsewhere")
if [ "$left" != "precious" ]; then
    printf 'written through the link: %s\n' "$left" >&2
    fail=1
fi

rm -rf "$work"
exit "$fail"
