#!/usr/bin/env bash
# The Windows build under Wine, called by windows.sh on a virtual display (xvfb-run):
#   windows-test.sh BUILD_DIR PROGRAM_FOLDER SETUP_EXE ZIP
# 1. starts the deployed program from its own folder, and a probe (tests/windows) that opens a
#    SQLite database through the shipped Qt SQL driver, writes a workbook through the shipped
#    libxlsxwriter (read back here) and stores, reads and forgets a password in the Credential
#    Manager through the program's own calls, from a copy of that folder; checks that the two load
#    every DLL shipped and no other one that is not part of Windows;
#    runs the shipped parvelin-monitor.exe (a console program): --version, and --check against
#    the simulator once with the right password (exit 0) and once with a wrong one (not 0), and
#    once in a console of its own (tests/windows/consolecheck.cpp), whose screen must show its
#    Russian lines as written;
# 2. runs every test of the build's CTest list, but those that cannot run under Wine (named
#    below with the reason), (the suite, the end-to-end test and the fuzz
#    replays) offscreen, several at once, and prints each one's result;
# 3. installs the setup both ways, silently through its page's two choices, for the current user
#    (/S, /S /CurrentUser) and for all users (/S /AllUsers, and the older /S /ALLUSERS), and with its
#    window through the page itself (tests/windows/setupdriver.cpp clicks it), and checks
#    each: the files (the guide among them), the Start-menu entries' targets, the uninstall key and
#    its folder; after the per-user one, parvelin-monitor.exe --from-settings reads the settings
#    beside the program; then uninstalls silently, once keeping what the program wrote (/S) and
#    once removing it (/S /PURGE): the settings, shifts.conf and the logs, the journal in the
#    roaming folder with its -wal and -shm, the QR codes' temporary folders; and checks that
#    nothing else is left, not even an empty folder; and checks that the zip holds the guide.
# Run as root, the rights cases of the settings test run again as the user "nobody" (root ignores
# the read-only attribute under Wine as it ignores file modes on Linux).
set -euo pipefail
build="$1"
deploy="$2"
setup="$3"
zip="${4:-}"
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
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX="$cache/wine-$(id -un)"
make_prefix "$WINEPREFIX"
log "Wine prefix ready in $((SECONDS - t0)) s"
failed=0

# PARVELIN_WIN_INSTALL_ONLY=1 (for work on the installer) checks only the installs and the zip.
if [ "${PARVELIN_WIN_INSTALL_ONLY:-0}" != 1 ]; then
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
native_dlls() {
    sed -n 's/.*Loaded L"\(.*\)" at .*: native$/\1/p' "$1" | sed 's/\\\\/\\/g' |
        grep -i '\.dll$' | sed 's/^[Zz]://; s|\\|/|g' | sort -u || true
}
loaded="$(native_dlls "$loaddll")"

# The probe, from a copy of the folder with nothing else on its path: the parts the program loads
# only for the journal, its export and the passwords.
probe_dir="$build/shipcheck"
rm -rf "$probe_dir"
cp -r "$deploy" "$probe_dir"
cp "$build/tests/windows/parvelin-shipcheck.exe" "$probe_dir/"
probe_report="$logs/shipcheck.txt"
probe_ok=1
(cd "$probe_dir" && WINEPATH="" WINEDEBUG=+loaddll timeout 300 wine ./parvelin-shipcheck.exe \
    "$(winpath "$probe_report")" "$(winpath "$probe_dir/work")" >/dev/null 2>"$logs/shipcheck-loaddll.txt") ||
    probe_ok=0
wineserver -w
probe_loaded="$(native_dlls "$logs/shipcheck-loaddll.txt" | sed "s|^$probe_dir/|$deploy/|")"
loaded="$(printf '%s\n%s\n' "$loaded" "$probe_loaded" | grep -v '/parvelin-shipcheck.exe$' | sed '/^$/d' | sort -u)"
# The workbook as a spreadsheet program would open it: a zip with the sheet's text.
sheet_text="$(unzip -p "$probe_dir/work/журнал.xlsx" xl/sharedStrings.xml 2>/dev/null || true)"
if grep -q 'Кассовый чек' <<<"$sheet_text"; then
    xlsx_read="read back"
else
    xlsx_read="NOT readable"
    probe_ok=0
fi
while read -r line; do
    case "$line" in
    *FAILED*) probe_ok=0 ;;
    esac
    echo "shipped $line"
done < <(tr -d '\r' <"$probe_report" 2>/dev/null || echo "probe: FAILED no report")
[ -s "$probe_report" ] || probe_ok=0
if [ "$probe_ok" = 1 ]; then
    echo "shipped parts under Wine: ok (the workbook $xlsx_read here with unzip)"
else
    echo "shipped parts under Wine: FAILED (workbook $xlsx_read; $logs/shipcheck*.txt)"
    failed=$((failed + 1))
fi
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
    echo "program start: ran 12 s, it and the probe loaded all $(wc -l <<<"$shipped") shipped DLLs and nothing else, logged beside itself, Qt's translation found"
else
    echo "program start: FAILED (still running: $shown_ok, log: ${start_log:-none}, translation found: $translated)"
    [ -n "$unused" ] && echo "  shipped but not loaded: $(tr '\n' ' ' <<<"$unused")"
    [ -n "$elsewhere" ] && echo "  loaded from outside its folder: $(tr '\n' ' ' <<<"$elsewhere")"
    failed=$((failed + 1))
fi
log "program start checked in $((SECONDS - t1)) s"

# The monitor from the probe's copy of the folder, against the shipped simulator on a free port.
t1=$SECONDS
monitor_ok=1
monitor_why=""
subsystem="$("$PARVELIN_WIN_TARGET-objdump" -p "$deploy/parvelin-monitor.exe" | sed -n 's/^Subsystem[[:space:]]*//p')"
if [[ "$subsystem" != *"Windows CUI"* ]]; then
    monitor_ok=0
    monitor_why+=" not a console program ($subsystem);"
fi
(cd "$probe_dir" && WINEPATH="" timeout 300 wine ./parvelin-monitor.exe --version \
    >"$logs/monitor-version.txt" 2>"$logs/monitor-version.err") || { monitor_ok=0; monitor_why+=" --version failed;"; }
monitor_version="$(tr -d '\r' <"$logs/monitor-version.txt")"
grep -qx 'parvelin-monitor [0-9.]*' <<<"$monitor_version" || {
    monitor_ok=0
    monitor_why+=" --version printed '$monitor_version';"
}
sim_out="$logs/monitor-sim.txt"
(cd "$probe_dir" && exec env WINEPATH="" wine ./parvelin-fiscal-sim.exe --port 0 >"$sim_out" 2>"$logs/monitor-sim.err") &
sim_pid=$!
# Until it says it is ready (or ends); the bound only keeps a broken simulator from hanging here.
for _ in $(seq 1 600); do
    grep -q '^ready' "$sim_out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.2
done
sim_value() { tr -d '\r' <"$sim_out" | sed -n "s/^$1: //p"; }
if grep -q '^ready' "$sim_out" 2>/dev/null; then
    cat >"$probe_dir/monitor-check.conf" <<CONF
[monitor]
timeout=60

[server.sim]
host=$(sim_value host)
port=$(sim_value port)
scheme=$(sim_value scheme)
cashier=$(sim_value cashier)
client=$(sim_value client)
password-env=PARVELIN_MONITOR_CHECK_PASSWORD
serials=$(sim_value serial)
CONF
    # check_monitor PASSWORD EXPECTED_STATUS(0 or "not 0") LOG_NAME
    check_monitor() {
        local status=0
        (cd "$probe_dir" && PARVELIN_MONITOR_CHECK_PASSWORD="$1" WINEPATH="" timeout 300 wine ./parvelin-monitor.exe \
            --config "$(winpath "$probe_dir/monitor-check.conf")" --check >"$logs/$3.txt" 2>"$logs/$3.err") || status=$?
        if [ "$2" = 0 ] && { [ "$status" != 0 ] || ! grep -q "$(sim_value serial).*ответила" "$logs/$3.txt"; }; then
            monitor_ok=0
            monitor_why+=" --check with the password: status $status, '$(tr -d '\r' <"$logs/$3.txt" | head -n1)';"
        elif [ "$2" != 0 ] && { [ "$status" = 0 ] || [ "$status" = 124 ]; }; then
            monitor_ok=0
            monitor_why+=" --check with a wrong password: status $status;"
        fi
    }
    check_monitor "$(sim_value password)" 0 monitor-check
    check_monitor "not-$(sim_value password)" "not 0" monitor-check-refused
    # In a console: what its screen shows, read back from the console's buffer.
    cp "$build/tests/windows/parvelin-consolecheck.exe" "$probe_dir/"
    console_status=0
    (cd "$probe_dir" && PARVELIN_MONITOR_CHECK_PASSWORD="$(sim_value password)" WINEPATH="" timeout 300 \
        wine ./parvelin-consolecheck.exe "$(winpath "$logs/monitor-console.txt")" parvelin-monitor.exe \
        --config "$(winpath "$probe_dir/monitor-check.conf")" --check \
        >"$logs/monitor-console.out" 2>&1) || console_status=$?
    if [ "$console_status" = 0 ] && grep -q "$(sim_value serial).*ответила" "$logs/monitor-console.txt" 2>/dev/null; then
        monitor_console="the console shows 'ответила'"
    else
        monitor_ok=0
        monitor_why+=" in a console: status $console_status, shown '$(grep -m1 "$(sim_value serial)" "$logs/monitor-console.txt" 2>/dev/null)';"
    fi
else
    monitor_ok=0
    monitor_why+=" the simulator did not start ($logs/monitor-sim.*);"
fi
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
if [ "$monitor_ok" = 1 ]; then
    echo "monitor: ok (a console program; '$monitor_version'; --check: the simulator's register answered, a wrong password refused; $monitor_console)"
else
    echo "monitor: FAILED ($monitor_why)"
    failed=$((failed + 1))
fi
log "monitor checked in $((SECONDS - t1)) s"

# --- 2. The test suite -------------------------------------------------------------------------------
t2=$SECONDS
qt_bin="$PARVELIN_WIN_QT/bin"
gccdir="$(dirname "$("$PARVELIN_WIN_TARGET-g++" -print-libgcc-file-name)")"
# The Linux tools the tests read their output with (zbarimg, the PDF tools, the Python that reads
# workbooks back with openpyxl: the system's, where Debian's python3-openpyxl is), as wrappers under
# names a Windows program finds on its path; Wine starts a Linux program as any other, and the
# tests give it the Linux names of their files. A Windows program cannot wait for a Linux one, so
# the wrapper puts the output and then the exit status into the files the test names
# (tests/common/hosttool.h).
host_tools="$build/host-tools"
rm -rf "$host_tools"
mkdir -p "$host_tools"
for tool in zbarimg pdfinfo pdftotext pdftoppm /usr/bin/python3; do
    cat >"$host_tools/$(basename "$tool").exe" <<WRAPPER
#!/bin/sh
$(command -v "$tool") "\$@" >"\$PARVELIN_HOST_TOOL_OUT" 2>"\$PARVELIN_HOST_TOOL_ERR" </dev/null
echo \$? >"\$PARVELIN_HOST_TOOL_STATUS.part"
mv "\$PARVELIN_HOST_TOOL_STATUS.part" "\$PARVELIN_HOST_TOOL_STATUS"
WRAPPER
    chmod +x "$host_tools/$(basename "$tool").exe"
done
export WINEPATH="$(winpath "$qt_bin");$(winpath "$gccdir");$(winpath "/usr/$PARVELIN_WIN_TARGET/lib");$(winpath "$PARVELIN_WIN_QRENCODE/lib");$(winpath "$PARVELIN_WIN_XLSXWRITER/bin");$(winpath "$host_tools")"
# The tests load Qt's Russian translation from Qt's own folder.
mkdir -p "$PARVELIN_WIN_QT/translations"
cp /usr/share/qt5/translations/qtbase_ru.qm "$PARVELIN_WIN_QT/translations/"
# And the journal's SQLite driver from Qt's own plugin folder, where the separately built plugin is not.
mkdir -p "$PARVELIN_WIN_QT/plugins/sqldrivers"
cp "$PARVELIN_WIN_SQLITE/plugins/sqldrivers/qsqlite.dll" "$PARVELIN_WIN_QT/plugins/sqldrivers/"
# Tests that cannot run under Wine, and why; the Linux suite runs them.
declare -A not_under_wine=(
    [tst_monitor_e2e]="a Linux Prometheus server scrapes the monitor, and under Wine a Windows program cannot wait for a Linux one"
    [tst_monitorprocess]="under Wine each of its cases takes minutes, though the monitor serves its page at once (tried with curl), so the whole runs past the bound; the cause is not found yet; the monitor check above runs the shipped program"
    [tst_alertrules]="checks the shipped alert rules and dashboard with the Linux promtool, which a Windows program cannot wait for; nothing of the Windows build is in it"
)
mapfile -t all_commands < <(ctest --test-dir "$build" -N -V 2>/dev/null | sed -n 's/^[0-9]*: Test command: //p')
commands=()
for command in "${all_commands[@]}"; do
    excluded=""
    for name in "${!not_under_wine[@]}"; do
        [[ "$command" == *"/$name.exe"* ]] && excluded="$name"
    done
    if [ -n "$excluded" ]; then
        echo "not run under Wine: $excluded (${not_under_wine[$excluded]})"
    else
        commands+=("$command")
    fi
done
for command in "${commands[@]}"; do
    [[ "$command" == *tst_secretstore.exe* ]] && commands+=("STORE:$command")
done
# The Credential Manager always answers under Wine: the suite leaves it alone, as the Linux suite
# runs without a session bus, and the secret store's own test runs once more with it (its
# report: tst_secretstore_credentials).
export PARVELIN_SECRET_STORE=off
# A hang is caught by the bound of a test's whole run below (900 s), not by QtTest's own bound of
# five minutes a test function: under Wine a download of thousands of documents takes 40 s on a
# quiet machine and more than five minutes on a busy one.
export QTEST_FUNCTION_TIMEOUT=900000
run_one() {
    local command="$1" name status store=off
    if [[ "$command" == STORE:* ]]; then
        command="${command#STORE:}"
        store=credentials
    fi
    eval "set -- $command"
    name="$(basename "$2" .exe)"
    [ "$store" = credentials ] && name="${name}_credentials"
    local -x PARVELIN_SECRET_STORE="$store"
    # A data folder (the journal) of the test's own, empty at its start, as the Linux suite gives
    # each test: Windows' own data folder is one for all.
    rm -rf "$build/test-data/$name"
    mkdir -p "$build/test-data/$name"
    local -x PARVELIN_DATA_HOME
    PARVELIN_DATA_HOME="$(winpath "$build/test-data/$name")"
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
# A skipped row is not a passed one: how many there are, and where each one's reason is.
skipped_rows="$(cat "$logs"/tst_*.txt 2>/dev/null | grep -c '^SKIP' || true)"
if [ "$skipped_rows" != 0 ]; then
    echo "  skipped rows: $skipped_rows, each with its reason (what Windows or Wine lacks) in $logs/skipped.txt"
    grep -h '^SKIP' "$logs"/tst_*.txt | sed 's/^SKIP *: //' >"$logs/skipped.txt" || true
fi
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

fi # PARVELIN_WIN_INSTALL_ONLY

# --- 3. Silent install and uninstall, both ways ------------------------------------------------------
t4=$SECONDS
# What a test that ran out of time left running in the prefix would keep the waits below (for
# every process of the prefix) from ending.
wineserver -k 2>/dev/null || true
export WINEPATH=""
winenv() { WINEPREFIX="$WINEPREFIX" wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
local_app="$(winenv LOCALAPPDATA)"
appdata="$(winenv APPDATA)"
program_files="$(winenv ProgramW6432)"
program_data="$(winenv ProgramData)"
user_win="$local_app\\Programs\\parvelin"
all_win="$program_files\\parvelin"
user_dir="$(winepath -u "$user_win" 2>/dev/null)"
all_dir="$(winepath -u "$all_win" 2>/dev/null)"
user_menu="$(winepath -u "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\parvelin" 2>/dev/null)"
all_menu="$(winepath -u "$program_data\\Microsoft\\Windows\\Start Menu\\Programs\\parvelin" 2>/dev/null)"
# Where a copy in a folder the user does not own (Program Files) keeps its settings and logs.
user_settings="$(winepath -u "$local_app\\Orvak\\parvelin" 2>/dev/null)"
# Where the journal is, for either installation, and the QR codes' temporary folders.
journal_dir="$(winepath -u "$appdata\\Orvak\\parvelin" 2>/dev/null)"
temp_dir="$(winepath -u "$(winenv TEMP)" 2>/dev/null)"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\parvelin'
rm -rf "$user_dir" "$all_dir" "$user_settings" "$user_menu" "$all_menu" "$journal_dir" "$temp_dir"/parvelin-qr-*
wine reg delete "HKCU\\$uninstall_key" /f >/dev/null 2>&1 || true
wine reg delete "HKLM\\$uninstall_key" /f >/dev/null 2>&1 || true

# What a folder holds, one line; nothing for a folder that is not there.
tree_of() { (cd "$1" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ') || true; }
key_location() {
    local out
    out="$(wine reg query "$1\\$uninstall_key" /v InstallLocation 2>/dev/null || true)"
    tr -d '\r' <<<"$out" | sed -n 's/^ *InstallLocation *REG_SZ *//p'
}
# The target a shortcut names: Wine keeps the path in it as text (ANSI and UTF-16).
lnk_names() { { strings -a "$1"; strings -a -el "$1"; } 2>/dev/null || true; }

# check_install WHAT LINUX_DIR WINDOWS_DIR MENU HIVE OTHER_HIVE OTHER_DIR
check_install() {
    local what="$1" dir="$2" windir="$3" menu="$4" hive="$5" other="$6" otherdir="$7" ok=1 f pair lnk target
    for f in parvelin.exe parvelin-fiscal-sim.exe parvelin-monitor.exe uninstall.exe Qt5Core.dll Qt5Sql.dll libxlsxwriter.dll \
        platforms/qwindows.dll styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll \
        translations/qtbase_ru.qm README.html docs/screenshots/01-form.png; do
        [ -f "$dir/$f" ] || { echo "  $what: missing after install: $f"; ok=0; }
    done
    for pair in "parvelin.lnk|parvelin.exe" "Удалить parvelin.lnk|uninstall.exe" "Руководство parvelin.lnk|README.html"; do
        lnk="${pair%%|*}"
        target="$windir\\${pair#*|}"
        if [ ! -f "$menu/$lnk" ]; then
            echo "  $what: no Start-menu entry $menu/$lnk"
            ok=0
        elif ! grep -qiF "$target" <<<"$(lnk_names "$menu/$lnk")"; then
            echo "  $what: $lnk does not point at $target: $(lnk_names "$menu/$lnk" | grep -i ':\\' | head -n1)"
            ok=0
        fi
    done
    # The properties Windows shows: the uninstaller named as one, the programs' copyright.
    strings -el "$dir/uninstall.exe" | grep -qx 'parvelin [0-9.]* uninstaller' ||
        { echo "  $what: uninstall.exe does not call itself the uninstaller"; ok=0; }
    for f in parvelin.exe parvelin-monitor.exe parvelin-fiscal-sim.exe; do
        strings -el "$dir/$f" | grep -A1 -x LegalCopyright | grep -q '2026 Orvak$' ||
            { echo "  $what: $f has no copyright in its version information"; ok=0; }
    done
    local location
    location="$(key_location "$hive")"
    if [ "${location,,}" != "${windir,,}" ]; then
        echo "  $what: uninstall key in $hive names '${location:-nothing}', not $windir"
        ok=0
    fi
    wine reg query "$hive\\$uninstall_key" /v DisplayVersion 2>/dev/null | grep -q '0\.0\.1' ||
        { echo "  $what: no DisplayVersion in the uninstall key"; ok=0; }
    if [ -n "$(key_location "$other")" ]; then
        echo "  $what: an uninstall key in $other too"
        ok=0
    fi
    if [ -e "$otherdir" ]; then
        echo "  $what: files in $otherdir too: $(tree_of "$otherdir" | cut -c1-200)"
        ok=0
    fi
    if [ "$ok" = 1 ]; then
        echo "install $what: ok ($(du -sh "$dir" | cut -f1) in $windir; shortcuts to parvelin.exe, uninstall.exe and README.html; uninstall key in $hive)"
    else
        echo "install $what: FAILED"
        failed=$((failed + 1))
    fi
}

# check_uninstall WHAT HOW LINUX_DIR WINDOWS_DIR MENU HIVE SETTINGS_DIR EXPECTED_LEFT
# The settings and a log are put where the installed copy keeps them; EXPECTED_LEFT is what must be
# left in SETTINGS_DIR afterwards (empty: the folder is gone), and nothing of the program beside.
check_uninstall() {
    local what="$1" how="$2" dir="$3" windir="$4" menu="$5" hive="$6" settings="$7" expected="$8" ok=1
    mkdir -p "$settings/PARVKIT/logs" "$settings/logs" "$journal_dir" "$temp_dir/parvelin-qr-test"
    printf '[UTILS]\nauthlist=kept\n' >"$settings/pv.conf"
    echo 'a server reply' >"$settings/PARVKIT/logs/parvelin.log"
    echo 'a log where the folder asked for was not safe' >"$settings/logs/parvelin.log"
    printf '[openings]\n' >"$settings/shifts.conf"
    for f in journal.sqlite journal.sqlite-wal journal.sqlite-shm journal.sqlite.damaged-1; do
        echo 'documents' >"$journal_dir/$f"
    done
    echo 'a QR code' >"$temp_dir/parvelin-qr-test/4.png"
    # shellcheck disable=SC2086
    wine "$windir\\uninstall.exe" $how >/dev/null 2>&1 || ok=0
    # The uninstaller copies itself to the temporary folder and runs from there: wait for every
    # process of the prefix.
    wineserver -w
    local left_settings left_program
    left_settings="$(tree_of "$settings")"
    if [ "$settings" != "$dir/.config" ]; then
        left_program="$(tree_of "$dir")"
        [ -e "$dir" ] && { echo "  $what $how: the program folder is still there: ${left_program:-empty}"; ok=0; }
    else
        left_program="$(tree_of "$dir" | sed 's/\.config[^ ]* //g')"
        [ -n "$left_program" ] && { echo "  $what $how: left of the program: $left_program"; ok=0; }
        [ -z "$expected" ] && [ -e "$dir" ] && { echo "  $what $how: the program folder is still there"; ok=0; }
    fi
    if [ "$left_settings" != "$expected" ]; then
        echo "  $what $how: settings left: '${left_settings:-none}', expected '${expected:-none}'"
        ok=0
    fi
    [ -z "$expected" ] && [ -e "$settings" ] && { echo "  $what $how: the settings folder is still there"; ok=0; }
    # The journal and the QR codes: kept with the settings, gone with them (the parent folders too
    # where nothing else is in them).
    local left_journal
    left_journal="$(tree_of "$journal_dir")"
    if [ -n "$expected" ]; then
        [ "$left_journal" = "journal.sqlite journal.sqlite-shm journal.sqlite-wal journal.sqlite.damaged-1 " ] ||
            { echo "  $what $how: journal left: '${left_journal:-none}'"; ok=0; }
        [ -f "$temp_dir/parvelin-qr-test/4.png" ] || { echo "  $what $how: the QR codes' folder is gone"; ok=0; }
    else
        [ ! -e "$journal_dir" ] || { echo "  $what $how: the journal's folder is still there: ${left_journal:-empty}"; ok=0; }
        [ ! -e "$(dirname "$journal_dir")" ] || { echo "  $what $how: the roaming Orvak folder is still there"; ok=0; }
        [ ! -e "$(dirname "$settings")" ] || [ "$settings" = "$dir/.config" ] ||
            { echo "  $what $how: the local Orvak folder is still there"; ok=0; }
        [ ! -e "$temp_dir/parvelin-qr-test" ] || { echo "  $what $how: the QR codes' folder is still there"; ok=0; }
    fi
    [ ! -e "$menu" ] || { echo "  $what $how: the Start-menu folder is still there"; ok=0; }
    [ -z "$(key_location "$hive")" ] || { echo "  $what $how: the uninstall key is still there"; ok=0; }
    rm -rf "$journal_dir" "$temp_dir/parvelin-qr-test" "$settings"
    if [ "$ok" = 1 ]; then
        if [ -n "$left_settings" ]; then
            echo "uninstall $what $how: ok, left only what the program wrote: in $(winepath -w "$settings" 2>/dev/null | tr -d '\r'): ${left_settings% }; the journal; the QR codes"
        else
            echo "uninstall $what $how: ok, nothing left (no program folder, no settings, logs, journal or QR codes' folder)"
        fi
    else
        echo "uninstall $what $how: FAILED"
        failed=$((failed + 1))
    fi
}

kept="PARVKIT PARVKIT/logs PARVKIT/logs/parvelin.log logs logs/parvelin.log pv.conf shifts.conf "
install_setup() { wine "$(winpath "$setup")" /S "$@" >/dev/null 2>&1 || echo "  setup $* exited with $?"; wineserver -w; }

# check_from_settings: the installed monitor's --from-settings reads the settings the window keeps
# beside the program after a per-user installation (one register remembered there; it need not
# answer).
check_from_settings() {
    mkdir -p "$user_dir/.config"
    printf '[FLEET]\nregisters="[{\\"host\\":\\"127.0.0.1\\",\\"port\\":9,\\"scheme\\":\\"http\\",\\"serial\\":\\"0491000000099999\\"}]"\n' \
        >"$user_dir/.config/pv.conf"
    local err="$logs/monitor-from-settings.err"
    (cd "$user_dir" && timeout 300 wine ./parvelin-monitor.exe --from-settings --check \
        >"$logs/monitor-from-settings.txt" 2>"$err") || true
    local said
    said="$(tr -d '\r' <"$err" | grep -m1 'registers remembered in' || true)"
    if grep -qiF "$user_win\\.config\\pv.conf : 1" <<<"$said"; then
        echo "monitor --from-settings after a per-user install: ok (${said#*registers })"
    else
        echo "monitor --from-settings after a per-user install: FAILED ('${said:-nothing said}', $err)"
        failed=$((failed + 1))
    fi
    rm -rf "$user_dir/.config"
}

# The page's choice for the user: the default, and named.
install_setup
check_install "for the user" "$user_dir" "$user_win" "$user_menu" HKCU HKLM "$all_dir"
check_from_settings
check_uninstall "for the user" "/S" "$user_dir" "$user_win" "$user_menu" HKCU "$user_dir/.config" "$kept"
install_setup /CurrentUser
check_install "for the user (/CurrentUser)" "$user_dir" "$user_win" "$user_menu" HKCU HKLM "$all_dir"
check_uninstall "for the user" "/S /PURGE" "$user_dir" "$user_win" "$user_menu" HKCU "$user_dir/.config" ""

# The page's choice for every user, and the older option.
install_setup /AllUsers
check_install "for all users" "$all_dir" "$all_win" "$all_menu" HKLM HKCU "$user_dir"
check_uninstall "for all users" "/S" "$all_dir" "$all_win" "$all_menu" HKLM "$user_settings" "$kept"
install_setup /ALLUSERS
check_install "for all users (/ALLUSERS)" "$all_dir" "$all_win" "$all_menu" HKLM HKCU "$user_dir"
check_uninstall "for all users" "/S /PURGE" "$all_dir" "$all_win" "$all_menu" HKLM "$user_settings" ""

# The same two ways through the setup's pages with its window, as a user clicks them: the page
# asking whom the program is for, the folder, "Установить", the last page with "Запустить" unticked.
# install_through_page CHOICE(allusers|currentuser) REPORT_NAME
install_through_page() {
    local status=0
    timeout 900 wine "$(winpath "$build/tests/windows/parvelin-setupdriver.exe")" "$(winpath "$logs/$2.txt")" \
        "$(winpath "$setup")" "$1" >/dev/null 2>&1 || status=$?
    wineserver -w
    if [ "$status" != 0 ] || ! grep -q '^whom for: ' "$logs/$2.txt" 2>/dev/null; then
        echo "  through the page ($1): status $status; $(tr '\n' ';' <"$logs/$2.txt" 2>/dev/null | cut -c1-300)"
        failed=$((failed + 1))
    fi
}
install_through_page currentuser setup-page-currentuser
check_install "for the user, through the page" "$user_dir" "$user_win" "$user_menu" HKCU HKLM "$all_dir"
check_uninstall "for the user" "/S /PURGE" "$user_dir" "$user_win" "$user_menu" HKCU "$user_dir/.config" ""
install_through_page allusers setup-page-allusers
check_install "for all users, through the page" "$all_dir" "$all_win" "$all_menu" HKLM HKCU "$user_dir"
check_uninstall "for all users" "/S /PURGE" "$all_dir" "$all_win" "$all_menu" HKLM "$user_settings" ""
rm -rf "$user_dir" "$all_dir" "$user_settings"

if [ -n "$zip" ]; then
    zip_list="$(unzip -Z1 "$zip")"
    if grep -q '/README.html$' <<<"$zip_list" && grep -q '/docs/screenshots/01-form.png$' <<<"$zip_list" &&
        grep -q '/sqldrivers/qsqlite.dll$' <<<"$zip_list" && grep -q '/libxlsxwriter.dll$' <<<"$zip_list" &&
        grep -q '/parvelin-monitor.exe$' <<<"$zip_list"; then
        echo "zip: ok (the guide with $(grep -c '/docs/screenshots/.*\.png$' <<<"$zip_list") screenshots, qsqlite.dll, libxlsxwriter.dll, parvelin-monitor.exe)"
    else
        echo "zip: FAILED (no guide, screenshots, SQLite/XLSX parts or monitor)"
        failed=$((failed + 1))
    fi
fi
log "install and uninstall in $((SECONDS - t4)) s"

wineserver -k 2>/dev/null || true
if [ "$failed" -ne 0 ]; then
    echo "Windows checks: $failed failed"
    exit 1
fi
echo "Windows checks: all passed"
