#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need, then builds the pinned proxy
# core (scripts/build-sing-box.sh; cached per machine, so a second run only checks the cache).
# Idempotent and non-interactive: apt-get update runs only when something is missing.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config git
    clang libclang-rt-14-dev lld
    # libraries
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libxkbcommon-dev
    qcoro-qt6-dev qtkeychain-qt6-dev
    # the toolkit's own texts (a dialog's Cancel) in the interface's language
    qt6-translations-l10n
    nlohmann-json3-dev libcpp-httplib-dev libnftables-dev libssl-dev zlib1g-dev libbrotli-dev
    libgtest-dev libgmock-dev googletest
    # the benchmarks' instruction counts (callgrind), and its header for the benchmarks' windows
    valgrind
    # running and testing
    xvfb xauth iputils-ping iproute2 procps openssl libcap2-bin
    # the autostart entry read back by the desktop's own reader (GLib)
    python3-gi
    # the network-namespace lab: port-hopping redirects and blocks, captures, veth offloads for the
    # delay lines
    nftables tcpdump ethtool
    # locale sources, so a test can build a locale that writes decimals with a comma (localedef)
    locales
    fonts-manrope fonts-material-design-icons-iconfont fonts-noto-cjk
    # the demo's screenshot under Xvfb: xwininfo finds the window, import captures the screen
    x11-utils imagemagick
    # the program driven from outside: a session bus, the accessibility bus and its Python client,
    # keyboard and mouse through the X server
    dbus dbus-x11 at-spi2-core python3-pyatspi xdotool
    # Windows leg: cross compiler and Wine
    g++-mingw-w64-x86-64-posix wine wine64
    # linting of the shell scripts
    shellcheck
    # packages: the Debian package's checker, the Windows installer's compiler
    lintian nsis
    # fetching the display typeface (scripts/fetch-fonts.sh)
    curl ca-certificates
)

here="$(dirname "$0")"

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        SUDO="sudo"
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash "$here/fetch-fonts.sh"
bash "$here/build-sing-box.sh"
