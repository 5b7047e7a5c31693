#!/usr/bin/env bash
# Builds parvelin and starts it.
#
#   scripts/run.sh                    start the fiscal-server simulator on loopback, show the
#                                     values to type into the form, run the program, and stop
#                                     the simulator when the program closes
#   scripts/run.sh --server HOST:PORT run the program only, against a server of your own
#   scripts/run.sh --smoke            no display needed: start the program (and the simulator)
#                                     offscreen, check that it is still running after 3 seconds,
#                                     then quit; for CI and headless machines
#
# The program needs a display ($DISPLAY or $WAYLAND_DISPLAY). Without one the script says so and
# stops, unless --smoke is given.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PARVELIN_BUILD_DIR:-$root/build}"
sim_port_default=8180

usage() {
    sed -n '2,15s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

server=""
smoke=0
while [ $# -gt 0 ]; do
    case "$1" in
        --server) [ $# -ge 2 ] || { echo "run.sh: --server needs HOST:PORT" >&2; exit 2; }
                  server="$2"; shift 2 ;;
        --server=*) server="${1#--server=}"; shift ;;
        --smoke) smoke=1; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "run.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
    esac
done

if [ -n "$server" ]; then
    server_host="${server%:*}"
    server_port="${server##*:}"
    if [ "$server_host" = "$server" ] || [ -z "$server_host" ] \
        || ! [[ "$server_port" =~ ^[0-9]{1,5}$ ]] || [ "$server_port" -lt 1 ] || [ "$server_port" -gt 65535 ]; then
        echo "run.sh: --server wants HOST:PORT with a port from 1 to 65535, got '$server'" >&2
        exit 2
    fi
fi

if [ "$smoke" -eq 1 ]; then
    export QT_QPA_PLATFORM=offscreen
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: there is no display (\$DISPLAY and \$WAYLAND_DISPLAY are empty)." >&2
    echo "        Run it in a desktop session, or use 'scripts/run.sh --smoke' for a headless start check." >&2
    exit 1
fi

source "$root/scripts/deps.sh"
parvelin_install "${PARVELIN_PACKAGES[@]}"

targets=(parvelin)
[ -n "$server" ] || targets+=(parvelin-fiscal-sim)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

program="$build/src/parvelin"
sim_pid=""
sim_out=""
stop_simulator() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    [ -z "$sim_out" ] || rm -f "$sim_out"
}
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

if [ -z "$server" ]; then
    port="$sim_port_default"
    if port_in_use "$port"; then
        echo "Port $port is taken; the simulator picks a free one."
        port=0
    fi
    sim_out="$(mktemp)"
    "$build/sim/parvelin-fiscal-sim" --host 127.0.0.1 --port "$port" >"$sim_out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        grep -qx 'ready' "$sim_out" && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -qx 'ready' "$sim_out"; then
        echo "run.sh: the simulator did not start:" >&2
        cat "$sim_out" >&2
        exit 1
    fi
    echo "The fiscal-server simulator is running (pid $sim_pid). Type these into the form:"
    grep -vx 'ready' "$sim_out" | sed 's/^/    /'
else
    echo "Type the server into the form: host $server_host, port $server_port."
fi

if [ "$smoke" -eq 1 ]; then
    "$program" &
    app_pid=$!
    sleep 3
    if kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid"
        wait "$app_pid" 2>/dev/null || true
        echo "Smoke check passed: the program started offscreen and was still running after 3 s."
        exit 0
    fi
    set +e
    wait "$app_pid"
    rc=$?
    set -e
    echo "run.sh: smoke check failed: the program ended within 3 s with exit code $rc" >&2
    exit 1
fi

set +e
"$program"
rc=$?
set -e
exit "$rc"
