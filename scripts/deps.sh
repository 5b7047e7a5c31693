#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, skipping those already there.
# Sourced by run.sh and test.sh.
set -euo pipefail

PARVELIN_PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    qtbase5-dev qtbase5-dev-tools libqt5network5 libqt5printsupport5 libqt5svg5 libqt5charts5-dev
    libqrencode-dev zlib1g-dev libcpp-httplib-dev libqt5sql5-sqlite libxlsxwriter-dev
    libqt5sql5-psql libpq-dev
    qtkeychain-qt5-dev libsecret-1-0 ca-certificates
    fonts-dejavu-core qttranslations5-l10n
)
# Only the test run needs these: a QR decoder, the PDF tools that read saved receipts back,
# clang for the fuzzers and sanitizer runtime (llvm for its symbolizer: the leak suppressions name
# functions), lintian for the Debian packages, a private
# keyring session for the secret store's test, openpyxl, which reads exported workbooks back,
# Python's markdown, which builds the Windows guide whose links a test checks, and
# Prometheus (with promtool) for the monitor's metrics, alert rules and end-to-end run, and the
# PostgreSQL server that the chain's journal's tests start in a folder of their own.
PARVELIN_TEST_PACKAGES=(
    zbar-tools poppler-utils clang llvm libclang-rt-14-dev libbenchmark-dev libcurl4-openssl-dev lintian
    gnome-keyring dbus-daemon python3-openpyxl python3-markdown
    prometheus postgresql
)
# Only the benchmarks (scripts/bench.sh) need these: an X server for the start-up figure under a
# real display beside Qt's offscreen platform.
PARVELIN_BENCH_PACKAGES=(
    xvfb
)
# Only the Windows build (scripts/windows.sh) needs these: the MinGW-w64 cross compiler, the tools
# that unpack Debian source packages, Wine on a virtual display for the tests, NSIS and zip for
# the installer and the portable archive, and Qt's own translations.
PARVELIN_WINDOWS_PACKAGES=(
    build-essential cmake ninja-build pkg-config perl python3 dpkg-dev
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev
    wine wine64 xvfb xauth nsis zip unzip qttranslations5-l10n qtbase5-dev-tools
    zbar-tools poppler-utils
    # SQLite's amalgamation for Qt's driver plugin; the guide as HTML.
    tcl python3-markdown
)

parvelin_install() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
