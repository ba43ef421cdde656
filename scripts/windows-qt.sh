#!/usr/bin/env bash
# Builds Qt for Windows (x86_64 MinGW, posix threads) from Debian's source of the Qt the Linux build
# uses, then the other libraries the Windows build links (scripts/windows-libs.sh), and prints
# Qt's install prefix on the last line of standard output:
#
#   prefix="$(scripts/windows-qt.sh)"
#
# The build lands in a cache outside the checkout and is reused while the Qt version, the compiler
# and the build recipe below stay the same. Host tools (moc, rcc, uic) come from the Linux Qt
# (scripts/setup-deps.sh installs it). Progress goes to standard error; the compiler's output goes
# to a log beside the build. The build runs at the lowest priority, so other builds keep the CPUs.
# Once both are built, CACHE/windows-gui.cmake names them for the windows-gui preset.
#
# Environment: ZARN_QT_JOBS (parallel jobs, default: the number of CPUs); ZARN_QCORO_SOURCE (see
# scripts/windows-libs.sh).
set -euo pipefail

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/zarn/qt6-mingw"
jobs="${ZARN_QT_JOBS:-$(nproc)}"
target=x86_64-w64-mingw32

say() { printf 'windows-qt: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

installed_version() {
    # Prints the version of an installed Debian package, nothing if it is not installed.
    dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' "$1" 2>/dev/null | awk '$1 == "ii" { print $2 }'
}

duration() {
    printf '%dh%02dm%02ds' $(($1 / 3600)) $(($1 % 3600 / 60)) $(($1 % 60))
}

for tool in cmake ninja "$target-gcc-posix" "$target-g++-posix" "$target-windres" "$target-strip" \
    apt-get dpkg-source flock sha256sum perl; do
    command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup-deps.sh"
done

# The Windows Qt is the Linux build's Qt, rebuilt: same Debian source version, same patches.
qt_deb_version="$(installed_version qt6-base-dev)"
[ -n "$qt_deb_version" ] || die "qt6-base-dev is not installed: run scripts/setup-deps.sh"
[ "$(installed_version qt6-base-dev-tools)" = "$qt_deb_version" ] ||
    die "qt6-base-dev-tools must be installed at $qt_deb_version: the cross build runs its moc, rcc and uic"
qt_version="${qt_deb_version%%[+~-]*}"
host_cmake_dir="/usr/lib/$(gcc -print-multiarch)/cmake"
[ -f "$host_cmake_dir/Qt6HostInfo/Qt6HostInfoConfig.cmake" ] || die "no host Qt under $host_cmake_dir"

# Everything the program does not use is left out; what is left is the program's own list:
# Core, Gui, Widgets, Network, the Windows platform plug-in, the ico image format (the tray icon
# file) and the Schannel TLS back-end.
qt_options=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr
    # Debian keeps the host Qt's CMake packages under the multiarch folder, not /usr/lib/cmake.
    "-DQT_HOST_PATH_CMAKE_DIR=$host_cmake_dir"
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    # Installed stripped: the DLLs are what the installer ships.
    "-DCMAKE_STRIP=/usr/bin/$target-strip"
    # Modules the program does not link.
    -DFEATURE_concurrent=OFF
    -DFEATURE_dbus=OFF
    # Windows' Qt would otherwise pick its OpenGL implementation at run time ("dynamic").
    -DINPUT_opengl=no
    -DFEATURE_printsupport=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_testlib=OFF
    -DFEATURE_vulkan=OFF
    -DFEATURE_xml=OFF
    # HTTPS through Windows' own TLS, nothing to ship or update beside the program.
    -DFEATURE_schannel=ON
    -DFEATURE_openssl=OFF
    # Only the bundled third-party code: no library of the build machine (nor the MinGW zlib)
    # becomes a dependency of the Windows libraries.
    -DFEATURE_pkg_config=OFF
    -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_brotli=OFF
    -DFEATURE_glib=OFF
    -DFEATURE_icu=OFF
    -DFEATURE_zstd=OFF
    # Text goes through GDI and DirectWrite; PNG is built into QtGui; no JPEG or GIF is read, no
    # Markdown or ODF written or read.
    -DFEATURE_freetype=OFF
    -DFEATURE_gif=OFF
    -DFEATURE_jpeg=OFF
    -DFEATURE_textmarkdownreader=OFF
    -DFEATURE_textmarkdownwriter=OFF
    -DFEATURE_textodfwriter=OFF
    -DFEATURE_tuiotouch=OFF
    # Debian's source leaves out the Wintab header (not free), which tablet input on Windows needs.
    -DFEATURE_tabletevent=OFF
    # The program draws with Fusion through its own proxy style. (Direct2D stays: in 6.4 QtGui's
    # DirectWrite font engine is built only with it.)
    -DFEATURE_style_windowsvista=OFF
    -DFEATURE_gssapi=OFF
    -DFEATURE_libproxy=OFF
    -DFEATURE_sctp=OFF
    # Debian's cross patch would otherwise build the Android deployment tool for Windows.
    -DFEATURE_androiddeployqt=OFF
)

write_toolchain() {
    # The toolchain stays inside the prefix: Qt's own toolchain file loads it from there later.
    # Unlike cmake/mingw-w64.cmake it links nothing statically: Qt is a set of DLLs sharing one
    # C++ runtime.
    cat >"$1" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $target-gcc-posix)
set(CMAKE_CXX_COMPILER $target-g++-posix)
set(CMAKE_RC_COMPILER $target-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$target)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

fetch_source() {
    # apt-get source with a private list of the system's archives as deb-src entries; the system's
    # own apt configuration and lists stay untouched.
    local work="$1" apt="$cache_root/apt"
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/download"
    : >"$apt/sources.list"
    rm -f "$apt/sources.list.d/"*
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt/sources.list"
    done
    local opts=(
        -o "Dir::Etc::SourceList=$apt/sources.list"
        -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists"
        -o "Dir::Cache=$apt/cache"
    )
    # Root's downloads would go through the _apt user, who cannot enter root's cache folder.
    [ "$(id -u)" -ne 0 ] || opts+=(-o APT::Sandbox::User=root)
    say "fetching the source of qt6-base $qt_deb_version"
    apt-get "${opts[@]}" -qq update >&2
    (cd "$work/download" && apt-get "${opts[@]}" -qq source --download-only "qt6-base=$qt_deb_version" >&2)
    # apt has checked the files against the signed index; dpkg-source unpacks them and applies
    # Debian's patches (security fixes among them), as for the Linux build.
    rm -rf "$work/qtbase.partial"
    dpkg-source --no-copy -x "$work/download/qt6-base_${qt_deb_version#*:}.dsc" "$work/qtbase.partial" \
        >>"$work/build.log" 2>&1
    mv "$work/qtbase.partial" "$work/qtbase"
    rm -rf "$work/download"
}

build_qt() {
    local work="$1" prefix="$2" log="$1/build.log"
    [ -d "$work/qtbase" ] || fetch_source "$work"
    mkdir -p "$prefix"
    write_toolchain "$prefix/mingw-w64.cmake"

    # A cache of its own, so this build neither evicts nor is evicted by the project's objects;
    # relative paths let a rebuild under a new key reuse the objects.
    export CCACHE_DIR="$cache_root/ccache" CCACHE_MAXSIZE=3G CCACHE_BASEDIR="$work"
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi

    say "building Qt $qt_version for $target with $jobs jobs, at low priority (log: $log)"
    if [ ! -f "$work/build/build.ninja" ]; then
        nice -n 19 cmake -S "$work/qtbase" -B "$work/build" "${qt_options[@]}" "${launcher[@]}" \
            "-DCMAKE_TOOLCHAIN_FILE=$prefix/mingw-w64.cmake" "-DCMAKE_INSTALL_PREFIX=$prefix" >>"$log" 2>&1
    fi
    nice -n 19 cmake --build "$work/build" --parallel "$jobs" >>"$log" 2>&1
    cmake --install "$work/build" --strip >>"$log" 2>&1

    # The C++ runtime the libraries were linked against goes with them (Debian's copies carry
    # debugging symbols: libstdc++ shrinks from 23 MB to 2 MB).
    local dll
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        cp "$(realpath "$("$target-g++-posix" -print-file-name="$dll")")" "$prefix/bin/"
        "$target-strip" --strip-unneeded "$prefix/bin/$dll"
    done
    for dll in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Network.dll \
        plugins/platforms/qwindows.dll plugins/imageformats/qico.dll plugins/tls/qschannelbackend.dll \
        lib/cmake/Qt6/qt.toolchain.cmake; do
        [ -f "$prefix/$dll" ] || die "the build did not install $dll"
    done
}

# The key covers what decides the result: the source version, the compiler and the recipe.
key="$( {
    echo "$qt_deb_version"
    installed_version "g++-mingw-w64-x86-64-posix"
    installed_version "mingw-w64-x86-64-dev"
    printf '%s\n' "${qt_options[@]}"
    declare -f write_toolchain fetch_source build_qt
} | sha256sum | cut -c1-12)"
prefix="$cache_root/$qt_version-$key"
work="$prefix.build"
stamp="$prefix/.complete"

report_cached() {
    say "Qt $qt_version for $target is built (the first build took $(duration "$(cat "$stamp")"))"
    finish
}

# The libraries the program links beside Qt, built against this prefix; then the preset's pointer.
finish() {
    "$(dirname "$0")/windows-libs.sh" "$prefix" >&2
    echo "$prefix"
}

if [ -f "$stamp" ]; then
    report_cached
    exit 0
fi

mkdir -p "$cache_root"
exec 9>"$prefix.lock"
if ! flock -n 9; then
    say "another run is building $prefix; waiting for it"
    flock 9
fi
if [ -f "$stamp" ]; then
    report_cached
    exit 0
fi

# An interrupted build resumes where it stopped; its time so far counts towards the total.
mkdir -p "$work"
started=$SECONDS
earlier="$(cat "$work/elapsed" 2>/dev/null || echo 0)"
on_exit() {
    local status=$?
    [ ! -f "$stamp" ] || return 0
    echo $((earlier + SECONDS - started)) >"$work/elapsed"
    if [ "$status" -ge 128 ]; then
        say "stopped; the next run resumes the build"
        return 0
    fi
    say "the build failed (status $status); the next run resumes it. From $work/build.log:"
    # The compilers' warnings would bury the error: show the failing steps and errors first.
    if ! grep -E -m 20 'FAILED:|error:|undefined reference|CMake Error' "$work/build.log" >&2 2>/dev/null; then
        tail -n 25 "$work/build.log" >&2 2>/dev/null || true
    fi
}
trap on_exit EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

build_qt "$work" "$prefix"

total=$((earlier + SECONDS - started))
mv "$work/build.log" "$prefix/build.log"
# The stamp is written last: a prefix without it is never taken as a finished build.
echo "$total" >"$stamp.partial"
mv "$stamp.partial" "$stamp"
say "built Qt $qt_version for $target in $(duration "$total"); removing the build folder"
rm -rf "$work" "$prefix.lock"
trap - EXIT
finish
