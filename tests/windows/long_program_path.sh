#!/bin/sh
# A host whose folder is deeper than MAX_PATH must find the core beside it, and without one there
# must never take the current folder's for it. Run under Wine's own launcher: Wine's CreateProcessW
# cannot start a program from such a folder, the launcher can.
#   long_program_path.sh PROBE CORE WORK_DIR     (WINEPREFIX and the rest come from the caller)
set -eu

probe=$1
core=$2
work=$3

rm -rf "$work"
deep="$work/program"
while [ "${#deep}" -le 300 ]; do
    deep="$deep/dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
done
mkdir -p "$deep" "$work/current" "$work/data" "$work/report"
cp "$probe" "$deep/zarn_vpn.exe"
# A decoy core in the folder the host is started from; it reports if it is ever run.
cp "$core" "$work/current/sing-box.exe"

dos() { winepath -w "$1" 2>/dev/null; }
# winepath itself cuts long paths short; Wine maps / to drive Z:.
expected_dir=$(printf 'Z:%s' "$deep" | tr / '\134')
run_probe() {
    (cd "$work/current" && ZARN_TESTCORE_REPORT_DIR=$(dos "$work/report") wine "$deep/zarn_vpn.exe" "$(dos "$work/data")") |
        tr -d '\r'
}

fail=0
check() { # NAME EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        printf '%s: expected\n%s\ngot\n%s\n' "$1" "$2" "$3" >&2
        fail=1
    fi
}

check "without a core beside it" "dir=$expected_dir
start=missing_core" "$(run_probe)"
if [ -e "$work/report/args.txt" ]; then
    echo "the decoy core in the current folder ran" >&2
    fail=1
fi

cp "$core" "$deep/sing-box.exe"
# Found beside it. Wine's CreateProcessW cannot start a program from so deep a folder either, so
# the start may still fail there, as spawn.
output=$(run_probe)
case "$output" in
"dir=$expected_dir
start=ok" | "dir=$expected_dir
start=spawn") ;;
*)
    printf 'with the core beside it: got\n%s\n' "$output" >&2
    fail=1
    ;;
esac

rm -rf "$work"
exit "$fail"
