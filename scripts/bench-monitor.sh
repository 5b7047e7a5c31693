#!/usr/bin/env bash
# Builds and runs the monitor's benchmark (1,000 registers behind ten simulated servers) in
# build-bench, optimised as the program is. The figures go to docs/performance.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
parvelin_install "${PARVELIN_PACKAGES[@]}" "${PARVELIN_TEST_PACKAGES[@]}" "${PARVELIN_BENCH_PACKAGES[@]}"
build="$root/build-bench"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELIN_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${PARVELIN_JOBS:-$(nproc)}" --target parvelin_monitor_bench
exec "$build/bench/monitor/parvelin_monitor_bench" "$@"
