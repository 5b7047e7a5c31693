#!/usr/bin/env bash
# Builds the benchmarks in build-bench (optimised as the program is) and runs them:
#   scripts/bench.sh [Google Benchmark options...]   e.g. --benchmark_filter=StartUp
# Every figure is a ratio within one run; see docs/performance.md for the goals and the figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
parvelin_install "${PARVELIN_PACKAGES[@]}" "${PARVELIN_TEST_PACKAGES[@]}" "${PARVELIN_BENCH_PACKAGES[@]}"
build="$root/build-bench"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELIN_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${PARVELIN_BENCH_JOBS:-4}" --target parvelin_bench
export QT_QPA_PLATFORM=offscreen
exec "$build/bench/parvelin_bench" "$@"
