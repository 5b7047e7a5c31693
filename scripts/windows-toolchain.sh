#!/usr/bin/env bash
# Builds, or finds already built, the tool chain for the Windows build: Qt 5.15 (qtbase) and
# libqrencode cross-compiled with MinGW-w64 from Debian 12's own source packages, and the
# cpp-httplib header from its source package. Everything lands in a cache folder outside the tree
# (PARVELIN_WIN_CACHE, by default ~/.cache/parvelin-win), one sub-folder per set of inputs, so a
# second run reuses it and a changed input (source version, compiler, options) builds anew.
#
# Beside Qt it adds, each once and into a folder of its own: Qt's SQLite driver plugin (qsqlite.dll,
# built against the cached Qt from qtbase's own sources with SQLite's amalgamation made from Debian's
# sqlite3 source package) and libxlsxwriter (its Debian source, with its own minizip and MinGW's
# zlib). Qt Charts (the journal page's sales charts) is built from its Debian source against the
# cached Qt and installed into it, once. The passwords need nothing here: the program calls the
# Credential Manager itself.
#
# Sourced by windows.sh; after parvelin_win_toolchain it sets PARVELIN_WIN_QT, PARVELIN_WIN_QRENCODE,
# PARVELIN_WIN_HTTPLIB, PARVELIN_WIN_SQLITE (plugins/sqldrivers), PARVELIN_WIN_XLSXWRITER and
# PARVELIN_WIN_BIN (the compiler wrappers).
set -euo pipefail

PARVELIN_WIN_TARGET=x86_64-w64-mingw32
# Raise when the recipe of Qt or of libqrencode below changes in a way that needs a new build.
PARVELIN_WIN_RECIPE=1
PARVELIN_WIN_QR_RECIPE=2
PARVELIN_WIN_SQLITE_RECIPE=2
PARVELIN_WIN_XLSX_RECIPE=3
PARVELIN_WIN_CHARTS_RECIPE=1
PARVELIN_WIN_QT_OPTIONS=(
    -xplatform win32-g++ -device-option "CROSS_COMPILE=${PARVELIN_WIN_TARGET}-"
    -release -shared -opensource -confirm-license -nomake examples -nomake tests
    -no-opengl -no-dbus -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
    -no-sql-sqlite -no-sql-odbc -no-openssl -schannel
    # The source tarball lacks the tablet header (wintab.h).
    -no-feature-tabletevent
)

parvelin_win_log() { echo "[windows] $*" >&2; }

# Adds a deb-src entry beside apt's own Debian entry when no source package can be found yet.
parvelin_win_deb_src() {
    local known
    known="$(apt-cache showsrc qtbase-opensource-src 2>/dev/null || true)"
    if grep -q '^Version:' <<<"$known"; then
        return 0
    fi
    local uri="http://deb.debian.org/debian"
    local found
    found="$(grep -h -m1 -E '^URIs:.*debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '{print $2}' | head -n1 || true)"
    [ -n "$found" ] && uri="$found"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    parvelin_win_log "adding a deb-src entry for $uri bookworm main"
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$uri" | "${sudo[@]}" tee /etc/apt/sources.list.d/parvelin-deb-src.sources >/dev/null
    "${sudo[@]}" apt-get update -qq
}

parvelin_win_srcversion() {
    apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -n1
}

# Unpacks a Debian source package (with Debian's patches applied) into $2 once.
parvelin_win_fetch_source() {
    local pkg="$1" dest="$2"
    if [ -f "$dest/.unpacked" ]; then
        return 0
    fi
    rm -rf "$dest" "$dest.tmp"
    mkdir -p "$dest.tmp"
    local dir
    if (cd "$dest.tmp" && apt-get source -qq "$pkg" >/dev/null 2>"$dest.tmp/apt.log"); then
        dir="$(find "$dest.tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)"
    else
        # A mirror may lack the Debian part of a source package (seen with qrencode); the upstream
        # tarball, checked by apt against the package's hash, is all that a library build needs.
        local orig
        orig="$(find "$dest.tmp" -maxdepth 1 -name '*.orig.tar.*' | head -n1)"
        if [ -z "$orig" ]; then
            cat "$dest.tmp/apt.log" >&2
            return 1
        fi
        parvelin_win_log "$pkg: no Debian part on the mirror, using $(basename "$orig")"
        mkdir -p "$dest.tmp/upstream"
        tar -xf "$orig" -C "$dest.tmp/upstream"
        dir="$(find "$dest.tmp/upstream" -mindepth 1 -maxdepth 1 -type d | head -n1)"
    fi
    mv "$dir" "$dest"
    rm -rf "$dest.tmp"
    touch "$dest/.unpacked"
}

parvelin_win_toolchain() {
    local jobs="${PARVELIN_JOBS:-$(nproc)}"
    local cache="${PARVELIN_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/parvelin-win}"
    mkdir -p "$cache"
    parvelin_win_deb_src

    # Compiler wrappers: the POSIX thread model (std::thread, std::mutex) whatever the system's
    # alternatives say.
    PARVELIN_WIN_BIN="$cache/bin"
    mkdir -p "$PARVELIN_WIN_BIN"
    local tool
    for tool in gcc g++; do
        ln -sfn "/usr/bin/${PARVELIN_WIN_TARGET}-${tool}-posix" "$PARVELIN_WIN_BIN/${PARVELIN_WIN_TARGET}-${tool}"
    done
    export PATH="$PARVELIN_WIN_BIN:$PATH"

    local gccver qtver qrver httplibver
    gccver="$("${PARVELIN_WIN_TARGET}-g++" -dumpfullversion)"
    qtver="$(parvelin_win_srcversion qtbase-opensource-src)"
    qrver="$(parvelin_win_srcversion qrencode)"
    httplibver="$(parvelin_win_srcversion cpp-httplib)"
    local key
    key="$(printf '%s\n' "$PARVELIN_WIN_RECIPE" "$gccver" "$qtver" "${PARVELIN_WIN_QT_OPTIONS[*]}" |
        sha256sum | cut -c1-12)"
    PARVELIN_WIN_QT="$cache/qt-$qtver-$key"
    local qrkey
    qrkey="$(printf '%s\n' "$PARVELIN_WIN_QR_RECIPE" "$gccver" "$qrver" | sha256sum | cut -c1-12)"
    PARVELIN_WIN_QRENCODE="$cache/qrencode-$qrver-$qrkey"
    PARVELIN_WIN_HTTPLIB="$cache/cpp-httplib-$httplibver"

    # MinGW ships the import libraries in lower case while Qt links -lSecur32 -lCrypt32; the
    # cross linker searches case-sensitively.
    local libfix="$cache/libfix"
    mkdir -p "$libfix"
    ln -sfn "/usr/${PARVELIN_WIN_TARGET}/lib/libsecur32.a" "$libfix/libSecur32.a"
    ln -sfn "/usr/${PARVELIN_WIN_TARGET}/lib/libcrypt32.a" "$libfix/libCrypt32.a"

    if [ -f "$PARVELIN_WIN_QT/.complete" ]; then
        parvelin_win_log "Qt $qtver from the cache: $PARVELIN_WIN_QT"
    else
        parvelin_win_log "building Qt $qtver for Windows into $PARVELIN_WIN_QT (takes a while)"
        local t0=$SECONDS
        parvelin_win_fetch_source qtbase-opensource-src "$cache/src/qtbase-$qtver"
        local build="$cache/build/qtbase-$key"
        rm -rf "$build" "$PARVELIN_WIN_QT"
        mkdir -p "$build"
        (cd "$build" &&
            "$cache/src/qtbase-$qtver/configure" -prefix "$PARVELIN_WIN_QT" \
                "${PARVELIN_WIN_QT_OPTIONS[@]}" -L "$libfix" >configure.log 2>&1) || {
            tail -n 40 "$build/configure.log" >&2
            return 1
        }
        parvelin_win_log "Qt configured in $((SECONDS - t0)) s"
        make -C "$build" -j"$jobs" >"$build/make.log" 2>&1 || {
            tail -n 40 "$build/make.log" >&2
            return 1
        }
        make -C "$build" install >"$build/install.log" 2>&1
        rm -rf "$build"
        touch "$PARVELIN_WIN_QT/.complete"
        parvelin_win_log "Qt built in $((SECONDS - t0)) s"
    fi

    if [ -f "$PARVELIN_WIN_QRENCODE/.complete" ]; then
        parvelin_win_log "libqrencode $qrver from the cache"
    else
        parvelin_win_log "building libqrencode $qrver for Windows"
        parvelin_win_fetch_source qrencode "$cache/src/qrencode-$qrver"
        local qbuild="$cache/build/qrencode-$qrkey"
        rm -rf "$qbuild" "$PARVELIN_WIN_QRENCODE"
        parvelin_win_cmake_toolchain_file "$cache/mingw-toolchain.cmake"
        cmake -S "$cache/src/qrencode-$qrver" -B "$qbuild" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$cache/mingw-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$PARVELIN_WIN_QRENCODE" -DBUILD_SHARED_LIBS=ON \
            -DWITH_TOOLS=OFF -DWITH_TESTS=OFF >/dev/null
        cmake --build "$qbuild" -j "$jobs" >/dev/null
        cmake --install "$qbuild" >/dev/null
        rm -rf "$qbuild"
        touch "$PARVELIN_WIN_QRENCODE/.complete"
    fi

    if [ ! -f "$PARVELIN_WIN_HTTPLIB/httplib.h" ]; then
        parvelin_win_log "taking the cpp-httplib header from its source package $httplibver"
        parvelin_win_fetch_source cpp-httplib "$cache/src/cpp-httplib-$httplibver"
        mkdir -p "$PARVELIN_WIN_HTTPLIB"
        cp "$cache/src/cpp-httplib-$httplibver/httplib.h" "$PARVELIN_WIN_HTTPLIB/"
    fi
    parvelin_win_cmake_toolchain_file "$cache/mingw-toolchain.cmake"
    parvelin_win_qtcharts "$cache" "$jobs"
    parvelin_win_sqlite "$cache" "$jobs" "$gccver" "$qtver"
    parvelin_win_xlsxwriter "$cache" "$jobs" "$gccver"

    PARVELIN_WIN_CACHE_DIR="$cache"
    export PARVELIN_WIN_TARGET PARVELIN_WIN_QT PARVELIN_WIN_QRENCODE PARVELIN_WIN_HTTPLIB PARVELIN_WIN_BIN PARVELIN_WIN_CACHE_DIR
    export PARVELIN_WIN_SQLITE PARVELIN_WIN_XLSXWRITER
}

# Qt Charts, a module of its own: built with the cached Qt's qmake and installed into that Qt, which
# then holds Qt5Charts.dll and its CMake files; marked there so that it is built once per recipe.
parvelin_win_qtcharts() {
    local cache="$1" jobs="$2" chartsver
    chartsver="$(parvelin_win_srcversion qtcharts-opensource-src)"
    local mark="$PARVELIN_WIN_QT/.charts-$chartsver-$PARVELIN_WIN_CHARTS_RECIPE"
    if [ -f "$mark" ]; then
        parvelin_win_log "Qt Charts $chartsver from the cache"
        return 0
    fi
    parvelin_win_log "building Qt Charts $chartsver for Windows into $PARVELIN_WIN_QT"
    local t0=$SECONDS
    parvelin_win_fetch_source qtcharts-opensource-src "$cache/src/qtcharts-$chartsver"
    local build="$cache/build/qtcharts-$chartsver"
    rm -rf "$build"
    mkdir -p "$build"
    (cd "$build" && "$PARVELIN_WIN_QT/bin/qmake" "$cache/src/qtcharts-$chartsver" >qmake.log 2>&1 &&
        make -j"$jobs" sub-src >make.log 2>&1 && make sub-src-install_subtargets >install.log 2>&1) || {
        tail -n 40 "$build"/*.log >&2
        return 1
    }
    rm -rf "$build"
    touch "$mark"
    parvelin_win_log "Qt Charts built in $((SECONDS - t0)) s"
}

# Qt's SQLite driver plugin, built on its own against the cached Qt (configured without it), so Qt
# itself is not built again. Debian's qtbase source comes without SQLite, so SQLite's amalgamation
# is made from Debian's sqlite3 source package (it needs tclsh) and put where qtbase's build of the
# plugin looks for it.
parvelin_win_sqlite() {
    local cache="$1" jobs="$2" gccver="$3" qtver="$4"
    local sqlver key
    sqlver="$(parvelin_win_srcversion sqlite3)"
    key="$(printf '%s\n' "$PARVELIN_WIN_SQLITE_RECIPE" "$gccver" "$qtver" "$sqlver" "$PARVELIN_WIN_QT" |
        sha256sum | cut -c1-12)"
    PARVELIN_WIN_SQLITE="$cache/qsqlite-$sqlver-$key"
    if [ -f "$PARVELIN_WIN_SQLITE/.complete" ]; then
        parvelin_win_log "Qt's SQLite plugin (SQLite $sqlver) from the cache"
        return 0
    fi
    parvelin_win_log "building Qt's SQLite plugin with SQLite $sqlver for Windows"
    parvelin_win_fetch_source sqlite3 "$cache/src/sqlite3-$sqlver"
    local build="$cache/build/qsqlite-$key"
    rm -rf "$build" "$PARVELIN_WIN_SQLITE"
    mkdir -p "$build/amalgamation"
    # The amalgamation is made by the build machine's own tools.
    (cd "$build/amalgamation" && env -u CC -u CXX "$cache/src/sqlite3-$sqlver/configure" \
        >configure.log 2>&1 && make sqlite3.c sqlite3.h >make.log 2>&1) || {
        tail -n 30 "$build/amalgamation/"*.log >&2
        return 1
    }
    # qtbase's sources as the plugin's build expects them: the sql drivers' folder and SQLite beside
    # it in 3rdparty.
    local tree="$build/qtbase"
    local qtsrc="$cache/src/qtbase-$qtver"
    mkdir -p "$tree/src/plugins" "$tree/src/3rdparty/sqlite"
    cp "$qtsrc/.qmake.conf" "$tree/"
    cp -r "$qtsrc/src/plugins/sqldrivers" "$tree/src/plugins/"
    cp "$qtsrc/src/3rdparty/sqlite.pri" "$tree/src/3rdparty/"
    cp "$build/amalgamation/sqlite3.c" "$build/amalgamation/sqlite3.h" "$tree/src/3rdparty/sqlite/"
    mkdir -p "$build/out"
    # With the table of a database's pages (dbstat), as Debian's own SQLite: the journal's tests
    # damage a file's pages through it, on Windows as on Linux.
    (cd "$build/out" &&
        "$PARVELIN_WIN_QT/bin/qmake" "$tree/src/plugins/sqldrivers/sqldrivers.pro" \
            "DEFINES+=SQLITE_ENABLE_DBSTAT_VTAB" -- -sql-sqlite -qt-sqlite \
            >qmake.log 2>&1 &&
        make -j"$jobs" sub-sqlite >make.log 2>&1) || {
        tail -n 40 "$build/out/"*.log >&2
        return 1
    }
    mkdir -p "$PARVELIN_WIN_SQLITE/plugins/sqldrivers"
    cp "$build/out/plugins/sqldrivers/qsqlite.dll" "$PARVELIN_WIN_SQLITE/plugins/sqldrivers/" 2>/dev/null ||
        cp "$(find "$build/out" -name qsqlite.dll | head -n1)" "$PARVELIN_WIN_SQLITE/plugins/sqldrivers/"
    cp "$cache/src/sqlite3-$sqlver/LICENSE.md" "$PARVELIN_WIN_SQLITE/SQLite-LICENSE.md" 2>/dev/null || true
    rm -rf "$build"
    touch "$PARVELIN_WIN_SQLITE/.complete"
}

# libxlsxwriter from its Debian source package: a DLL, with the minizip it carries and MinGW's zlib.
parvelin_win_xlsxwriter() {
    local cache="$1" jobs="$2" gccver="$3"
    local ver key
    ver="$(parvelin_win_srcversion libxlsxwriter)"
    key="$(printf '%s\n' "$PARVELIN_WIN_XLSX_RECIPE" "$gccver" "$ver" | sha256sum | cut -c1-12)"
    PARVELIN_WIN_XLSXWRITER="$cache/libxlsxwriter-$ver-$key"
    if [ -f "$PARVELIN_WIN_XLSXWRITER/.complete" ]; then
        parvelin_win_log "libxlsxwriter $ver from the cache"
        return 0
    fi
    parvelin_win_log "building libxlsxwriter $ver for Windows"
    parvelin_win_fetch_source libxlsxwriter "$cache/src/libxlsxwriter-$ver"
    local build="$cache/build/libxlsxwriter-$key"
    rm -rf "$build" "$PARVELIN_WIN_XLSXWRITER"
    # File names are UTF-8, written through the wide Windows calls (a workbook named in Cyrillic):
    # the sources take that road for Windows but leave it for MinGW, which has those calls too.
    local xsrc="$build/src"
    mkdir -p "$build"
    cp -r "$cache/src/libxlsxwriter-$ver" "$xsrc"
    sed -i '/^#ifdef __MINGW32__$/,/^#endif$/d' "$xsrc/src/utility.c" "$xsrc/src/packager.c"
    sed -i 's/^    if(MSVC)$/    if(MSVC OR MINGW)/' "$xsrc/CMakeLists.txt"
    (cmake -S "$xsrc" -B "$build/out" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$cache/mingw-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$PARVELIN_WIN_XLSXWRITER" -DBUILD_SHARED_LIBS=ON \
        -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
        -DZLIB_LIBRARY="/usr/$PARVELIN_WIN_TARGET/lib/libz.a" \
        -DZLIB_INCLUDE_DIR="/usr/$PARVELIN_WIN_TARGET/include" >"$cache/build/libxlsxwriter.log" 2>&1 &&
        cmake --build "$build/out" -j "$jobs" >>"$cache/build/libxlsxwriter.log" 2>&1 &&
        cmake --install "$build/out" >>"$cache/build/libxlsxwriter.log" 2>&1) || {
        tail -n 40 "$cache/build/libxlsxwriter.log" >&2
        return 1
    }
    # The DLL carries its zlib inside: a program linking it needs no -lz (which would bring MinGW's
    # zlib1.dll beside the static zlib the program links).
    sed -i 's/^\(Libs:.*\) -lz$/\1/' "$PARVELIN_WIN_XLSXWRITER/lib/pkgconfig/xlsxwriter.pc"
    cp "$cache/src/libxlsxwriter-$ver/License.txt" "$PARVELIN_WIN_XLSXWRITER/libxlsxwriter-License.txt"
    rm -rf "$build"
    touch "$PARVELIN_WIN_XLSXWRITER/.complete"
}

# A CMake tool-chain file for the MinGW-w64 cross compiler.
parvelin_win_cmake_toolchain_file() {
    cat >"$1" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER ${PARVELIN_WIN_BIN}/${PARVELIN_WIN_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${PARVELIN_WIN_BIN}/${PARVELIN_WIN_TARGET}-g++)
set(CMAKE_RC_COMPILER /usr/bin/${PARVELIN_WIN_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PARVELIN_WIN_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    parvelin_win_toolchain
fi
