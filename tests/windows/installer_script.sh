#!/bin/sh
# Compiles the Windows installer script over what this leg can build, so that a broken script fails
# here. zarn_vpn.exe is the leg's GUI program carrying zarn_vpn's manifest, icon and version; the
# files only a Windows Qt build and the core's download produce are stand-in files of those names.
# Usage: installer_script.sh MAKENSIS SCRIPT PROGRAM VERSION BUILD WORKDIR
set -eu
makensis=$1
script=$2
program=$3
version=$4
build=$5
work=$6

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
stage="$work/stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/fonts"
cp "$program" "$stage/zarn_vpn.exe"
for placeholder in zarn_app.dll sing-box.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
    platforms/qwindows.dll styles/qmodernwindowsstyle.dll fonts/Fraunces-500-latin.woff2; do
    echo "stand-in for $placeholder" >"$stage/$placeholder"
done

# The uninstaller's list comes from the stage: each installed file by name, then its folders.
list="$work/installed-files.nsh"
cmake -DSTAGE="$stage" -DOUT="$list" -P "$(dirname "$script")/list_installed_files.cmake" ||
    fail "the list of installed files could not be made"
# shellcheck disable=SC2016 # NSIS variables, written as NSIS reads them
for line in 'Delete "$INSTDIR\zarn_vpn.exe"' 'Delete "$INSTDIR\platforms\qwindows.dll"' 'RMDir "$INSTDIR\platforms"'; do
    grep -qF "$line" "$list" || fail "the list lacks: $line"
done
if grep -q 'RMDir /r' "$list" "$script"; then
    fail "the uninstaller removes folders with everything in them"
fi
if grep -q 'taskkill' "$script"; then
    fail "the installer ends processes by name alone"
fi
# Launch at login leaves a logon task per user; the uninstaller takes those of its own program.
sed -n '/^Section "Uninstall"/,/^SectionEnd/p' "$script" | grep -q 'RemoveLogonTasks' ||
    fail "the uninstaller leaves the logon tasks of launch at login behind"
grep -q 'Unregister-ScheduledTask' "$script" || fail "nothing removes the logon tasks"


out="$work/ZarnVPN-Setup.exe"
"$makensis" -V2 -DSTAGE="$stage" -DFILELIST="$list" -DVERSION="$version" -DBUILD="$build" -DOUTFILE="$out" \
    "$script" || fail "makensis could not compile the installer script"
[ "$(head -c 2 "$out")" = "MZ" ] || fail "the installer is not a Windows program"

# The installer ships the core: a stage without it must not compile into an installer.
rm "$stage/sing-box.exe"
if "$makensis" -V1 -DSTAGE="$stage" -DFILELIST="$list" -DVERSION="$version" -DBUILD="$build" \
    -DOUTFILE="$work/without-core.exe" "$script" >/dev/null 2>&1; then
    fail "the installer compiled without sing-box.exe"
fi
echo "installer compiled: $out"
