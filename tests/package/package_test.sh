#!/usr/bin/env bash
# The Debian package as a user meets it: built from the install rules, checked by lintian,
# installed, run from the installed path, checked file by file, removed again.
# Usage: package_test.sh BUILD_DIR WORK_DIR VERSION_LINE
# Exit status 77 (skipped) when installing is not possible here; the reason is printed.
set -euo pipefail
build=$1
work=$2
expected_version=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack could not build the package"; }
deb=$(find "$work" -maxdepth 1 -name 'zarn-vpn_*.deb' -print -quit)
[ -n "$deb" ] || fail "no package in $work"
echo "package: $deb"

# Errors fail; warnings are printed for the reader.
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

# What the package holds: the program, its library, desktop integration; never the stand-in core.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for path in /usr/bin/zarn_vpn /usr/lib/zarn-vpn/zarn_vpn /usr/bin/zarn /usr/lib/zarn-vpn/zarn /usr/lib/zarn-vpn/libzarn_app.so \
    /usr/share/applications/com.zarnvpn.ZarnVPN.desktop /usr/share/metainfo/com.zarnvpn.ZarnVPN.metainfo.xml \
    /usr/share/doc/zarn-vpn/copyright /usr/share/icons/hicolor/16x16/apps/zarn-vpn.png \
    /usr/share/icons/hicolor/48x48/apps/zarn-vpn.png /usr/share/icons/hicolor/256x256/apps/zarn-vpn.png; do
    grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
if grep -q '/sing-box$' <<<"$contents"; then
    core_dir=$(sed -n 's/^ZARN_CORE_DIR:PATH=//p' "$build/CMakeCache.txt")
    [ -n "$core_dir" ] || fail "the package carries a core although the build was given none"
    cmp -s "$core_dir/sing-box" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/zarn-vpn/sing-box) ||
        fail "the packaged core is not the one from $core_dir"
fi
grep -q 'libqt6widgets6' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the dependencies lack the Qt libraries"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the package needs root (built and checked it only)"
    exit 77
fi
if dpkg-query -W -f='${Status}' zarn-vpn 2>/dev/null | grep -q 'install ok installed'; then
    echo "SKIP: zarn-vpn is already installed on this machine; the test would replace and remove it"
    exit 77
fi

remove() {
    apt-get purge -y -qq -o DPkg::Lock::Timeout=120 zarn-vpn >/dev/null 2>&1 || true
}
trap remove EXIT
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=120 "$(realpath "$deb")" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "the package did not install"; }

# Run from the installed path: the link on the path leads to the private folder and its library.
version=$(/usr/bin/zarn_vpn --version) || fail "the installed zarn_vpn --version failed"
[ "$version" = "$expected_version" ] || fail "installed zarn_vpn --version printed '$version', expected '$expected_version'"
echo "installed: $version"
# The command line on the path reports the same version, and that no client runs.
cli_version=$(/usr/bin/zarn --version) || fail "the installed zarn --version failed"
[ "$cli_version" = "${expected_version/zarn_vpn/zarn}" ] || fail "installed zarn --version printed '$cli_version'"
mkdir -m 0700 "$work/run"
status=0
XDG_RUNTIME_DIR="$work/run" /usr/bin/zarn status >/dev/null 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "the installed zarn status ended with $status, not 3 (no client runs)"
libraries=$(ldd /usr/lib/zarn-vpn/zarn_vpn)
if grep 'not found' <<<"$libraries"; then
    fail "libraries not found"
fi
grep -q '=> /usr/lib/zarn-vpn/libzarn_app.so' <<<"$libraries" || fail "the program does not load its own libzarn_app.so"
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || fail "installed file missing: $path"
done < <(dpkg -L zarn-vpn)
grep -q '^Exec=zarn_vpn$' /usr/share/applications/com.zarnvpn.ZarnVPN.desktop || fail "the desktop entry does not start zarn_vpn"
# pkexec matches the helper's absolute path to the action: it must be where the package put it.
policy=/usr/share/polkit-1/actions/app.zarn.vpn.tunnel-helper.policy
helper=$(sed -n 's|.*<annotate key="org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' "$policy")
[ "$helper" = /usr/lib/zarn-vpn/zarn-tunnel-helper ] || fail "the polkit action names '$helper', not the installed helper"
[ -x "$helper" ] || fail "the helper the polkit action names is not there"
python3 - /usr/share/icons/hicolor <<'PY' || fail "an icon is not a square PNG of its folder's size"
import struct, sys, os
for size in (16, 24, 32, 48, 64, 128, 256):
    with open(os.path.join(sys.argv[1], "%dx%d/apps/zarn-vpn.png" % (size, size)), "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", size
    assert struct.unpack(">II", head[16:24]) == (size, size), size
PY

trap - EXIT
apt-get purge -y -qq -o DPkg::Lock::Timeout=120 zarn-vpn >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "the package did not remove"; }
if [ -e /usr/bin/zarn_vpn ] || [ -e /usr/lib/zarn-vpn ]; then
    fail "files left after removal"
fi
echo "removed cleanly"
