#!/bin/sh
# The windows-gui tests from the Linux suite: configures, builds and runs the windows-gui preset
# (tests/windows-gui) when the Windows Qt is in its cache, and skips, saying why, when it is not.
# The Qt build is a separate step (scripts/windows-qt.sh, about an hour the first time) that a test
# must not start.
#   run_preset.sh SOURCE_DIR DEVBACKEND
set -eu
source_dir=$1
devbackend=$2
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zarn/qt6-mingw"
pointer="$cache/windows-gui.cmake"
skip() {
    echo "SKIP: $* (scripts/windows-qt.sh builds it once, about an hour on 2 CPUs)"
    exit 77
}
[ -f "$pointer" ] || skip "no Windows Qt in $cache"
for prefix in $(sed -n 's/^set(ZARN_WINDOWS_[A-Z]*_PREFIX "\(.*\)")$/\1/p' "$pointer"); do
    [ -f "$prefix/.complete" ] || skip "the Windows Qt or its libraries in $prefix are not complete"
done

cd "$source_dir"
export CCACHE_BASEDIR="$source_dir" CCACHE_NOHASHDIR=true
started=$(date +%s)
cmake --preset windows-gui -DZARN_LINUX_DEVBACKEND="$devbackend" >/dev/null
cmake --build --preset windows-gui
echo "windows-gui: configured and built in $(($(date +%s) - started)) s"
ctest --preset windows-gui
