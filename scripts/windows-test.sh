#!/usr/bin/env bash
# The Windows build under Wine, called by windows.sh on a virtual display (xvfb-run):
#   windows-test.sh BUILD_DIR PROGRAM_FOLDER SETUP_EXE
# 1. starts the deployed program from its own folder and checks that it loads every DLL shipped
#    beside it and no other one that is not part of Windows;
# 2. runs every test of the build's CTest list (the suite, the end-to-end test and the fuzz
#    replays) offscreen, several at once, and prints each one's result;
# 3. installs the setup silently (/S) for the current user, checks the files, the Start-menu
#    entry and the uninstall key, starts the installed program, then uninstalls silently and checks
#    that nothing of it is left.
# Run as root, the rights cases of the settings test run again as the user "nobody" (root ignores
# the read-only attribute under Wine as it ignores file modes on Linux).
set -euo pipefail
build="$1"
deploy="$2"
setup="$3"
jobs="${PARVELIN_JOBS:-$(nproc)}"
cache="${PARVELIN_WIN_CACHE_DIR:?run through windows.sh}"
logs="$build/wine-logs"
rm -rf "$logs"
mkdir -p "$logs"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
log() { echo "[wine] $*" >&2; }
t0=$SECONDS

# A Wine prefix of our own, made once and kept in the cache. Wine does not hand variables that start
# with QT_ from Linux to Windows programs, so the platform of the tests is set in the prefix's own
# environment; the program's start below names its platform on the command line.
# The offscreen platform draws with FreeType from a font folder: DejaVu, as on Linux.
make_prefix() {
    local prefix="$1"
    if [ ! -f "$prefix/.parvelin-ready" ]; then
        rm -rf "$prefix"
        WINEPREFIX="$prefix" wineboot -u >/dev/null 2>&1
        touch "$prefix/.parvelin-ready"
    fi
    WINEPREFIX="$prefix" wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1
    WINEPREFIX="$prefix" wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR \
        /d 'Z:\usr\share\fonts\truetype\dejavu' /f >/dev/null 2>&1
    WINEPREFIX="$prefix" wineserver -w
}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$cache/wine-$(id -un)"
make_prefix "$WINEPREFIX"
log "Wine prefix ready in $((SECONDS - t0)) s"
failed=0

# --- 1. The deployed program loads exactly what is shipped ----------------------------------------
t1=$SECONDS
loaddll="$logs/program-loaddll.txt"
(cd "$deploy" && exec env WINEPATH="" WINEDEBUG=+loaddll wine ./parvelin.exe -platform windows \
    >/dev/null 2>"$loaddll") &
program=$!
sleep 12
shown_ok=0
kill -0 "$program" 2>/dev/null && shown_ok=1
wineserver -k 2>/dev/null || true
wait "$program" 2>/dev/null || true
# Native (not Wine's own) DLLs by their Linux paths.
loaded="$(sed -n 's/.*Loaded L"\(.*\)" at .*: native$/\1/p' "$loaddll" | sed 's/\\\\/\\/g' |
    grep -i '\.dll$' | sed 's/^[Zz]://; s|\\|/|g' | sort -u || true)"
# The printer plugin is loaded when printing only.
shipped="$(cd "$deploy" && find . -name '*.dll' ! -path './printsupport/*' | sed 's|^\./||' | sort)"
from_folder="$(grep "^$deploy/" <<<"$loaded" | sed "s|^$deploy/||" | sort -u || true)"
elsewhere="$(grep -v "^$deploy/" <<<"$loaded" || true)"
unused="$(comm -23 <(tr 'A-Z' 'a-z' <<<"$shipped") <(tr 'A-Z' 'a-z' <<<"$from_folder"))"
# An unpacked copy keeps its settings and log beside it: the log tells whether Qt's Russian
# translation was found there.
start_log="$(find "$deploy/.config" -name '*.log' 2>/dev/null | head -n1)"
translated=0
if [ -n "$start_log" ] && ! grep -q 'qtbase_ru.qm) was not found' "$start_log"; then
    translated=1
fi
rm -rf "$deploy/.config"
if [ "$shown_ok" = 1 ] && [ -n "$from_folder" ] && [ -z "$unused" ] && [ -z "$elsewhere" ] && [ "$translated" = 1 ]; then
    echo "program start: ran 12 s, loaded all $(wc -l <<<"$shipped") shipped DLLs and nothing else, logged beside itself, Qt's translation found"
else
    echo "program start: FAILED (still running: $shown_ok, log: ${start_log:-none}, translation found: $translated)"
    [ -n "$unused" ] && echo "  shipped but not loaded: $(tr '\n' ' ' <<<"$unused")"
    [ -n "$elsewhere" ] && echo "  loaded from outside its folder: $(tr '\n' ' ' <<<"$elsewhere")"
    failed=$((failed + 1))
fi
log "program start checked in $((SECONDS - t1)) s"

# --- 2. The test suite -------------------------------------------------------------------------------
t2=$SECONDS
qt_bin="$PARVELIN_WIN_QT/bin"
gccdir="$(dirname "$("$PARVELIN_WIN_TARGET-g++" -print-libgcc-file-name)")"
# The Linux tools the tests read their output with (zbarimg, the PDF tools), as wrappers under
# names a Windows program finds on its path; Wine starts a Linux program as any other, and the
# tests give it the Linux names of their files. A Windows program cannot wait for a Linux one, so
# the wrapper puts the output and then the exit status into the files the test names
# (tests/common/hosttool.h).
host_tools="$build/host-tools"
rm -rf "$host_tools"
mkdir -p "$host_tools"
for tool in zbarimg pdfinfo pdftotext pdftoppm; do
    cat >"$host_tools/$tool.exe" <<WRAPPER
#!/bin/sh
$(command -v "$tool") "\$@" >"\$PARVELIN_HOST_TOOL_OUT" 2>"\$PARVELIN_HOST_TOOL_ERR" </dev/null
echo \$? >"\$PARVELIN_HOST_TOOL_STATUS.part"
mv "\$PARVELIN_HOST_TOOL_STATUS.part" "\$PARVELIN_HOST_TOOL_STATUS"
WRAPPER
    chmod +x "$host_tools/$tool.exe"
done
export WINEPATH="$(winpath "$qt_bin");$(winpath "$gccdir");$(winpath "/usr/$PARVELIN_WIN_TARGET/lib");$(winpath "$PARVELIN_WIN_QRENCODE/lib");$(winpath "$host_tools")"
# The tests load Qt's Russian translation from Qt's own folder.
mkdir -p "$PARVELIN_WIN_QT/translations"
cp /usr/share/qt5/translations/qtbase_ru.qm "$PARVELIN_WIN_QT/translations/"
mapfile -t commands < <(ctest --test-dir "$build" -N -V 2>/dev/null | sed -n 's/^[0-9]*: Test command: //p')
run_one() {
    local command="$1" name status
    eval "set -- $command"
    name="$(basename "$2" .exe)"
    local args=()
    # QtTest writes its report to a file: under Wine a test's standard output does not reach Linux.
    [[ "$name" == tst_* ]] && args=(-o "$(winpath "$logs/$name.txt"),txt")
    local started=$SECONDS
    if (cd "$(dirname "$2")" && timeout 900 "$@" "${args[@]}" >>"$logs/$name.txt" 2>"$logs/$name.err"); then
        status=0
    else
        status=$?
    fi
    local totals
    totals="$(grep -h '^Totals:' "$logs/$name.txt" 2>/dev/null | sed 's/, [0-9]* blacklisted//; s/Totals: //' || true)"
    printf '%-28s %s  %4d s  %s\n' "$name" "$([ "$status" = 0 ] && echo ok || echo "FAILED ($status)")" \
        "$((SECONDS - started))" "$totals"
    return "$status"
}
running=0
results="$logs/results.txt"
: >"$results"
for command in "${commands[@]}"; do
    (run_one "$command" >>"$results" || true) &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait
sort "$results"
test_failures="$(grep -c 'FAILED' "$results" || true)"
failed=$((failed + test_failures))
echo "tests: $((${#commands[@]} - test_failures)) of ${#commands[@]} passed in $((SECONDS - t2)) s (reports in $logs)"
for name in $(grep 'FAILED' "$results" | awk '{print $1}'); do
    grep -h -A3 '^FAIL' "$logs/$name.txt" 2>/dev/null | head -n 12 | sed 's/^/    /' || true
done

# The rights cases again as an ordinary user, from a copy it can reach, with its own prefix.
if [ "$(id -u)" -eq 0 ]; then
    t3=$SECONDS
    # Out of root's home, which the user may not enter; kept for the next run (the prefix).
    nobody_dir="${PARVELIN_WIN_NOBODY_DIR:-/var/tmp/parvelin-win-nobody}"
    rm -rf "$nobody_dir/run"
    mkdir -p "$nobody_dir/run"
    cp "$build/tests/core/tst_settingslocation.exe" "$nobody_dir/run/"
    cp "$deploy"/*.dll "$qt_bin/Qt5Test.dll" "$nobody_dir/run/"
    chown -R nobody:nogroup "$nobody_dir"
    nobody_run() {
        setpriv --reuid=nobody --regid=nogroup --clear-groups \
            env HOME="$nobody_dir" WINEPREFIX="$nobody_dir/prefix" WINEPATH="" "$@"
    }
    nobody_run bash -c "$(declare -f make_prefix); make_prefix \"\$WINEPREFIX\""
    if (cd "$nobody_dir/run" && nobody_run timeout 300 wine ./tst_settingslocation.exe \
        -o "$(winpath "$nobody_dir/run/report.txt"),txt" >/dev/null 2>&1); then
        echo "settings rights as nobody: ok  $(grep -h '^Totals:' "$nobody_dir/run/report.txt" | sed 's/Totals: //')"
    else
        echo "settings rights as nobody: FAILED"
        grep -h -A3 '^FAIL' "$nobody_dir/run/report.txt" | head -n 12 | sed 's/^/    /' || true
        failed=$((failed + 1))
    fi
    cp "$nobody_dir/run/report.txt" "$logs/tst_settingslocation-nobody.txt" 2>/dev/null || true
    log "settings rights as nobody in $((SECONDS - t3)) s"
fi

# --- 3. Silent install and uninstall ----------------------------------------------------------------
t4=$SECONDS
export WINEPATH=""
local_app="$(WINEPREFIX="$WINEPREFIX" wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')"
appdata="$(WINEPREFIX="$WINEPREFIX" wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')"
installed="$(winepath -u "$local_app\\Programs\\parvelin" 2>/dev/null)"
menu="$(winepath -u "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\parvelin" 2>/dev/null)"
rm -rf "$installed"
install_ok=1
wine "$(winpath "$setup")" /S >/dev/null 2>&1 || install_ok=0
wineserver -w
for f in parvelin.exe parvelin-fiscal-sim.exe uninstall.exe Qt5Core.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll translations/qtbase_ru.qm; do
    [ -f "$installed/$f" ] || { echo "  missing after install: $f"; install_ok=0; }
done
[ -f "$menu/parvelin.lnk" ] || { echo "  no Start-menu entry in $menu"; install_ok=0; }
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\parvelin' /v DisplayVersion 2>/dev/null |
    grep -q '0\.0\.1' || { echo "  no uninstall key"; install_ok=0; }
if [ "$install_ok" = 1 ]; then
    echo "silent install: ok ($(du -sh "$installed" | cut -f1) in $installed)"
else
    echo "silent install: FAILED"
    failed=$((failed + 1))
fi
# The installed copy keeps its settings in its own folder (the user's own); the uninstaller leaves them.
mkdir -p "$installed/.config"
echo '[UTILS]' >"$installed/.config/pv.conf"
uninstall_ok=1
wine "$local_app\\Programs\\parvelin\\uninstall.exe" /S >/dev/null 2>&1 || uninstall_ok=0
# The uninstaller copies itself to the temporary folder and runs from there.
sleep 3
wineserver -w
left="$(cd "$installed" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')"
if [ "$left" != "./.config ./.config/pv.conf " ]; then
    echo "  left after uninstall: ${left:-nothing, not even the settings}"
    uninstall_ok=0
fi
[ ! -e "$menu" ] || { echo "  the Start-menu folder is still there"; uninstall_ok=0; }
if wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\parvelin' >/dev/null 2>&1; then
    echo "  the uninstall key is still there"
    uninstall_ok=0
fi
if [ "$uninstall_ok" = 1 ]; then
    echo "silent uninstall: ok (the settings beside the program stay)"
else
    echo "silent uninstall: FAILED"
    failed=$((failed + 1))
fi
rm -rf "$installed"
log "install and uninstall in $((SECONDS - t4)) s"

wineserver -k 2>/dev/null || true
if [ "$failed" -ne 0 ]; then
    echo "Windows checks: $failed failed"
    exit 1
fi
echo "Windows checks: all passed"
