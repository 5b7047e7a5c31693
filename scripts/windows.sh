#!/usr/bin/env bash
# The Windows build, made on Debian 12 with MinGW-w64:
#   1. installs the Debian packages it needs (scripts/deps.sh);
#   2. builds, or takes from the cache, Qt and libqrencode for Windows (scripts/windows-toolchain.sh;
#      the cache is PARVELIN_WIN_CACHE, by default ~/.cache/parvelin-win);
#   3. cross-builds parvelin.exe, parvelin-fiscal-sim.exe and the tests into build-win/;
#   4. puts the programs with exactly the DLLs, plugins and translations they load into a folder and
#      makes dist/parvelin-<version>-win64-setup.exe (NSIS) and dist/parvelin-<version>-win64.zip;
#   5. runs the Windows test suite under Wine (offscreen), then installs and uninstalls the setup
#      silently under Wine, and prints the figures.
# PARVELIN_WIN_SKIP_TESTS=1 stops after step 4.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
source "$root/scripts/windows-toolchain.sh"

started=$SECONDS
step_started=$SECONDS
figures=()
figure() { figures+=("$(printf '%-34s %s' "$1" "$2")"); }
step_done() {
    figure "$1" "$((SECONDS - step_started)) s"
    step_started=$SECONDS
}

parvelin_install "${PARVELIN_WINDOWS_PACKAGES[@]}"
step_done "packages"

parvelin_win_toolchain
step_done "tool chain (Qt, libqrencode, SQLite, libxlsxwriter)"

target="$PARVELIN_WIN_TARGET"
version="$(sed -n 's/^project(parvelin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
build="${PARVELIN_WIN_BUILD_DIR:-$root/build-win}"
dist="$root/dist"
jobs="${PARVELIN_JOBS:-$(nproc)}"
mkdir -p "$build"

# --- 3. Cross-build ----------------------------------------------------------------------------
toolchain_file="$build/mingw-toolchain.cmake"
parvelin_win_cmake_toolchain_file "$toolchain_file"
cat >>"$toolchain_file" <<EOF
list(APPEND CMAKE_FIND_ROOT_PATH "$PARVELIN_WIN_QT" "$PARVELIN_WIN_QRENCODE" "$PARVELIN_WIN_HTTPLIB"
    "$PARVELIN_WIN_XLSXWRITER")
EOF
# Only the Windows libraries' pkg-config files, never the build machine's.
export PKG_CONFIG_LIBDIR="$PARVELIN_WIN_QRENCODE/lib/pkgconfig:$PARVELIN_WIN_XLSXWRITER/lib/pkgconfig"
export PKG_CONFIG_PATH=""
# What an earlier run found of the parts in the cache is forgotten: a part rebuilt into a new
# folder (a new recipe) is then found there, not looked for in the folder that is gone.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -U '__pkg_config_*' -U 'XLSXWRITER_*' -U 'QRENCODE_*' -U 'pkgcfg_lib_*' -U 'PARVELIN_XLSXWRITER_*' \
    -U Qt5Keychain_DIR -U 'Qt5Keychain_*' \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
    -DZLIB_LIBRARY="/usr/$target/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$target/include" \
    -DPARVELIN_HTTPLIB_INCLUDE="$PARVELIN_WIN_HTTPLIB" \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/wine \
    -DBUILD_TESTING=ON >"$build/configure.log"
cmake --build "$build" -j "$jobs"
step_done "cross-build"

# --- 4. Deploy, installer, zip -------------------------------------------------------------------
objdump="$target-objdump"
gccdir="$(dirname "$("$target-g++" -print-libgcc-file-name)")"
dll_dirs=("$PARVELIN_WIN_QT/bin" "$PARVELIN_WIN_QRENCODE/lib" "$PARVELIN_WIN_QRENCODE/bin" "$gccdir"
    "$PARVELIN_WIN_XLSXWRITER/bin"
    "/usr/$target/lib" "/usr/$target/bin")

# The DLLs a PE file imports, and theirs, that are not part of Windows itself.
dll_closure() {
    local -A seen=()
    local queue=("$@") file dll dir found
    while [ ${#queue[@]} -gt 0 ]; do
        file="${queue[0]}"
        queue=("${queue[@]:1}")
        while read -r dll; do
            [ -n "${seen[${dll,,}]:-}" ] && continue
            seen[${dll,,}]=1
            found=""
            for dir in "${dll_dirs[@]}"; do
                if [ -f "$dir/$dll" ]; then
                    found="$dir/$dll"
                    break
                fi
            done
            if [ -n "$found" ]; then
                echo "$found"
                queue+=("$found")
            fi
        done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
    done
}

deploy="$build/deploy/parvelin-$version-win64"
rm -rf "$build/deploy"
mkdir -p "$deploy/platforms" "$deploy/styles" "$deploy/printsupport" "$deploy/translations" "$deploy/sqldrivers"
cp "$build/src/parvelin.exe" "$build/sim/parvelin-fiscal-sim.exe" "$deploy/"
# The headless exporter, a console program (no window): its log lines go to its standard error.
cp "$build/src/monitor/parvelin-monitor.exe" "$deploy/"
# The journal's database (Qt SQL's SQLite driver, which brings Qt5Sql.dll) and its XLSX export:
# shipped whether or not this build's program loads them yet, so that the
# journal's build finds them where it expects them; the Wine checks load them through a probe.
cp "$PARVELIN_WIN_SQLITE/plugins/sqldrivers/qsqlite.dll" "$deploy/sqldrivers/"
cp "$PARVELIN_WIN_XLSXWRITER/bin/libxlsxwriter.dll" "$deploy/"
cp "$PARVELIN_WIN_QT/plugins/platforms/qwindows.dll" "$deploy/platforms/"
cp "$PARVELIN_WIN_QT/plugins/styles/qwindowsvistastyle.dll" "$deploy/styles/"
# Loaded when the receipt is printed, not at start.
cp "$PARVELIN_WIN_QT/plugins/printsupport/windowsprintersupport.dll" "$deploy/printsupport/"
cp /usr/share/qt5/translations/qtbase_ru.qm "$deploy/translations/"
dll_closure "$deploy"/*.exe "$deploy"/*.dll "$deploy"/*/*.dll | sort -u |
    while read -r dll; do cp "$dll" "$deploy/"; done
"$target-strip" --strip-unneeded "$deploy"/*.exe "$deploy"/*.dll "$deploy"/*/*.dll
# Qt looks for its plugins beside the program anyway; the translations folder is named here.
printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$deploy/qt.conf"
# The licences of what is shipped beside the program.
mkdir -p "$deploy/licenses"
cp "$root/data/debian/copyright" "$deploy/licenses/parvelin.txt"
cp "$PARVELIN_WIN_SQLITE/SQLite-LICENSE.md" "$deploy/licenses/SQLite-LICENSE.txt" 2>/dev/null || true
cp "$PARVELIN_WIN_XLSXWRITER/libxlsxwriter-License.txt" "$deploy/licenses/" 2>/dev/null || true
# The user's guide, in Russian, for Windows (docs/guide-windows.md) as one page, with its
# screenshots where its links expect them; a link that leads nowhere stops the build.
mkdir -p "$deploy/docs/screenshots"
cp "$root"/docs/screenshots/*.png "$deploy/docs/screenshots/"
/usr/bin/python3 "$root/scripts/windows-guide.py" "$root/docs/guide-windows.md" "$deploy/README.html"
qtsrc="$(find "$PARVELIN_WIN_CACHE_DIR/src" -maxdepth 1 -name 'qtbase-*' -type d | head -n1)"
for f in LICENSE.LGPL3 LICENSE.GPL2 LICENSE.GPL3 LICENSE.GPL3-EXCEPT; do
    [ -f "$qtsrc/$f" ] && cp "$qtsrc/$f" "$deploy/licenses/Qt-$f.txt"
done
chartssrc="$(find "$PARVELIN_WIN_CACHE_DIR/src" -maxdepth 1 -name 'qtcharts-*' -type d | head -n1)"
for f in LICENSE.GPL3 LICENSE.GPL3-EXCEPT; do
    [ -n "$chartssrc" ] && [ -f "$chartssrc/$f" ] && cp "$chartssrc/$f" "$deploy/licenses/QtCharts-$f.txt"
done
qrsrc="$(find "$PARVELIN_WIN_CACHE_DIR/src" -maxdepth 1 -name 'qrencode-*' -type d | head -n1)"
[ -f "$qrsrc/COPYING" ] && cp "$qrsrc/COPYING" "$deploy/licenses/libqrencode-COPYING.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$deploy/licenses/mingw-w64.txt" 2>/dev/null || true
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$deploy/licenses/gcc-runtime.txt" 2>/dev/null || true

rm -rf "$dist"
mkdir -p "$dist"
setup="$dist/parvelin-$version-win64-setup.exe"
zip="$dist/parvelin-$version-win64.zip"
(cd "$build/deploy" && zip -qr -9 "$zip" "parvelin-$version-win64")

# The uninstaller removes exactly what the installer put there, so settings kept beside the
# program (a per-user installation is the user's own folder) stay.
files_nsh="$build/deploy/files.nsh"
{
    (cd "$deploy" && find . -type f | sed 's|^\./||' | sort) | while read -r f; do
        printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
    done
    (cd "$deploy" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) | while read -r d; do
        printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
    done
} >"$files_nsh"
size_kb="$(du -sk "$deploy" | cut -f1)"
# The uninstaller first, made by a program of the same script that writes it and ends (under Wine,
# in a prefix of its own): it then carries version information of its own.
uninstaller_dir="$build/deploy/uninstaller"
mkdir -p "$uninstaller_dir"
makensis -V2 -INPUTCHARSET UTF8 -DUNINSTALLER -DVERSION="$version" -DOUTFILE="$uninstaller_dir/make-uninstaller.exe" \
    -DICON="$root/data/icons/parvelin.ico" -DFILES_NSH="$files_nsh" "$root/data/windows/parvelin.nsi"
maker_prefix="${PARVELIN_WIN_CACHE_DIR}/wine-maker-$(id -un)"
[ -d "$maker_prefix" ] || WINEPREFIX="$maker_prefix" WINEDEBUG=-all wineboot -u >/dev/null 2>&1
WINEPREFIX="$maker_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
    wine "$uninstaller_dir/make-uninstaller.exe" /S >/dev/null 2>&1 || true
WINEPREFIX="$maker_prefix" wineserver -w
[ -f "$uninstaller_dir/uninstall.exe" ] || { echo "the uninstaller was not made" >&2; exit 1; }
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSOURCE="$deploy" -DOUTFILE="$setup" \
    -DICON="$root/data/icons/parvelin.ico" -DUNINSTALL_EXE="$uninstaller_dir/uninstall.exe" -DSIZE_KB="$size_kb" \
    "$root/data/windows/parvelin.nsi"
step_done "deploy, installer and zip"
figure "program folder" "$(du -sh "$deploy" | cut -f1) ($(find "$deploy" -name '*.dll' | wc -l) DLLs)"
figure "$(basename "$setup")" "$(du -h "$setup" | cut -f1)"
figure "$(basename "$zip")" "$(du -h "$zip" | cut -f1)"

if [ "${PARVELIN_WIN_SKIP_TESTS:-0}" = 1 ]; then
    printf '%s\n' "${figures[@]}"
    exit 0
fi

# --- 5. Tests under Wine -------------------------------------------------------------------------
wine_ok=1
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    bash "$root/scripts/windows-test.sh" "$build" "$deploy" "$setup" "$zip" | tee "$build/wine-summary.txt" || wine_ok=0
step_done "tests under Wine"

echo
echo "Windows build done in $((SECONDS - started)) s:"
printf '  %s\n' "${figures[@]}"
echo "  dist/$(basename "$setup")"
echo "  dist/$(basename "$zip")"
if [ "$wine_ok" = 0 ]; then
    echo "The Windows checks under Wine failed (see above and $build/wine-logs)."
    exit 1
fi
