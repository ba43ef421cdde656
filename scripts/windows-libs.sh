#!/usr/bin/env bash
# The libraries the Windows build links beside Qt, into a cache prefix of their own: QCoro's Core
# and Network libraries built for Windows (x86_64 MinGW) against the Windows Qt in QT_PREFIX, and
# cpp-httplib's single header (the stand-in core serves its controller with it; Debian's package
# splits it into a Linux library). Both from Debian's source of the versions the Linux build uses.
# Then writes CACHE/windows-gui.cmake, which the windows-gui preset reads to find Qt and these.
# scripts/windows-qt.sh calls it once Qt is built:
#
#   scripts/windows-libs.sh QT_PREFIX
#
# Where the package registry does not serve QCoro's source, ZARN_QCORO_SOURCE may name a folder
# holding QCoro's source of the same version (a CMake project whose install gives QCoro6Core and
# QCoro6Network); it is built in place of the download and counts in the cache key. (The registry
# our machines reach lists qcoro 0.8.0-1's source but answers 404 for its files, so today the
# folder is needed.)
#
# The program links nothing else that Qt does not bring: the protected store on Windows is DPAPI
# (no QtKeychain), nlohmann/json and cpp-httplib are header-only.
set -euo pipefail

qt_prefix="${1:?usage: $0 QT_PREFIX}"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/zarn/qt6-mingw"
jobs="${ZARN_QT_JOBS:-$(nproc)}"

say() { printf 'windows-libs: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

installed_version() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' "$1" 2>/dev/null | awk '$1 == "ii" { print $2 }'
}

[ -f "$qt_prefix/.complete" ] || die "no finished Qt build in $qt_prefix: run scripts/windows-qt.sh"
qt_toolchain="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake"
[ -f "$qt_toolchain" ] || die "$qt_toolchain is missing"

# The same QCoro as the Linux build's.
qcoro_deb_version="$(installed_version qcoro-qt6-dev)"
[ -n "$qcoro_deb_version" ] || die "qcoro-qt6-dev is not installed: run scripts/setup-deps.sh"
qcoro_version="${qcoro_deb_version%%[+~-]*}"
httplib_deb_version="$(installed_version libcpp-httplib-dev)"
[ -n "$httplib_deb_version" ] || die "libcpp-httplib-dev is not installed: run scripts/setup-deps.sh"

qcoro_options=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    -DUSE_QT_VERSION=6
    -DBUILD_TESTING=OFF
    -DQCORO_BUILD_EXAMPLES=OFF
    # Only Core and Network: the program uses neither D-Bus nor QML nor web sockets.
    -DQCORO_WITH_QTDBUS=OFF
    -DQCORO_WITH_QML=OFF
    -DQCORO_WITH_QTQUICK=OFF
    -DQCORO_WITH_QTWEBSOCKETS=OFF
)

apt_source() {
    # Fetches and unpacks Debian source package $1 at version $2 into $3, as windows-qt.sh fetches
    # Qt's: apt-get source with the private deb-src list it keeps; Debian's patches applied.
    local package="$1" version="$2" into="$3" apt="$cache_root/apt"
    [ -f "$apt/sources.list" ] || die "no source list in $apt: run scripts/windows-qt.sh"
    local opts=(
        -o "Dir::Etc::SourceList=$apt/sources.list"
        -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists"
        -o "Dir::Cache=$apt/cache"
    )
    [ "$(id -u)" -ne 0 ] || opts+=(-o APT::Sandbox::User=root)
    local download="$into.download"
    rm -rf "$download" "$into.partial"
    mkdir -p "$download"
    say "fetching the source of $package $version"
    if ! (cd "$download" && apt-get "${opts[@]}" -qq source --download-only "$package=$version" >&2); then
        rm -rf "$download"
        return 1
    fi
    dpkg-source --no-copy -x "$download/${package}_${version#*:}.dsc" "$into.partial" >>"$work/build.log" 2>&1
    mv "$into.partial" "$into"
    rm -rf "$download"
}

build_qcoro() {
    local work="$1" prefix="$2" source
    if [ -n "${ZARN_QCORO_SOURCE:-}" ]; then
        source="$ZARN_QCORO_SOURCE"
    else
        source="$work/qcoro"
        [ -d "$source" ] || apt_source qcoro "$qcoro_deb_version" "$source" ||
            die "the package registry did not serve the source of qcoro $qcoro_deb_version; set ZARN_QCORO_SOURCE to a folder holding QCoro $qcoro_version's source"
    fi
    say "building QCoro $qcoro_version (Core, Network) against $qt_prefix (log: $work/build.log)"
    {
        nice -n 19 cmake -S "$source" -B "$work/build" "${qcoro_options[@]}" \
            "-DCMAKE_TOOLCHAIN_FILE=$qt_toolchain" "-DCMAKE_INSTALL_PREFIX=$prefix"
        nice -n 19 cmake --build "$work/build" --parallel "$jobs"
        cmake --install "$work/build" --strip
    } >>"$work/build.log" 2>&1
    local httplib="$work/cpp-httplib"
    [ -d "$httplib" ] || apt_source cpp-httplib "$httplib_deb_version" "$httplib" ||
        die "the package registry did not serve the source of cpp-httplib $httplib_deb_version"
    install -D -m 0644 "$httplib/httplib.h" "$prefix/include/httplib.h"
    local file
    for file in include/httplib.h bin/libQCoro6Core.dll bin/libQCoro6Network.dll lib/cmake/QCoro6/QCoro6Config.cmake; do
        [ -f "$prefix/$file" ] || die "the build did not install $file"
    done
}

key="$( {
    basename "$qt_prefix"
    echo "$qcoro_deb_version"
    echo "$httplib_deb_version"
    if [ -n "${ZARN_QCORO_SOURCE:-}" ]; then
        echo "source: $ZARN_QCORO_SOURCE"
        (cd "$ZARN_QCORO_SOURCE" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
    fi
    printf '%s\n' "${qcoro_options[@]}"
    declare -f apt_source build_qcoro
} | sha256sum | cut -c1-12)"
prefix="$cache_root/libs-$key"
work="$prefix.build"
stamp="$prefix/.complete"

write_pointer() {
    # What the windows-gui preset's toolchain file (cmake/mingw-w64-qt.cmake) reads; replaced whole.
    cat >"$cache_root/windows-gui.cmake.partial" <<EOF
set(ZARN_WINDOWS_QT_PREFIX "$qt_prefix")
set(ZARN_WINDOWS_LIBS_PREFIX "$prefix")
EOF
    mv "$cache_root/windows-gui.cmake.partial" "$cache_root/windows-gui.cmake"
}

if [ -f "$stamp" ]; then
    say "QCoro $qcoro_version and cpp-httplib for Windows are ready ($prefix)"
    write_pointer
    exit 0
fi

exec 9>"$prefix.lock"
flock 9
if [ ! -f "$stamp" ]; then
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    started=$SECONDS
    on_exit() {
        local status=$?
        [ "$status" -ne 0 ] && [ -f "$work/build.log" ] || return 0
        say "the build failed (status $status); from $work/build.log:"
        grep -E -m 20 'FAILED:|error:|undefined reference|CMake Error' "$work/build.log" >&2 ||
            tail -n 25 "$work/build.log" >&2 || true
    }
    trap on_exit EXIT
    build_qcoro "$work" "$prefix"
    trap - EXIT
    mv "$work/build.log" "$prefix/build.log"
    echo $((SECONDS - started)) >"$stamp"
    say "built QCoro $qcoro_version and took cpp-httplib for Windows in $((SECONDS - started)) s"
    rm -rf "$work"
fi
rm -f "$prefix.lock"
write_pointer
