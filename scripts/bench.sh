#!/usr/bin/env bash
# Builds the benchmarks in build-bench (optimised as the program is) and runs them:
#   scripts/bench.sh [Google Benchmark options...]   e.g. --benchmark_filter=StartUp
#   scripts/bench.sh journal [options]                the journal's figures (bench/bench_journal.cpp)
#   scripts/bench.sh chain [options]                  the chain's journal on PostgreSQL (bench/bench_chainjournal.cpp)
# Every figure is a ratio within one run; see docs/performance.md for the goals and the figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
parvelin_install "${PARVELIN_PACKAGES[@]}" "${PARVELIN_TEST_PACKAGES[@]}" "${PARVELIN_BENCH_PACKAGES[@]}"
build="$root/build-bench"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELIN_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
export QT_QPA_PLATFORM=offscreen
# scripts/bench.sh journal [--documents N] [--slow-documents N] [--store N]: the journal's figures.
if [ "${1:-}" = "journal" ]; then
    shift
    cmake --build "$build" -j "${PARVELIN_BENCH_JOBS:-4}" --target parvelin_bench_journal
    exec "$build/bench/parvelin_bench_journal" "$@"
fi
# scripts/bench.sh chain [--registers R] [--sizes 10000,100000,1000000] [--ingest N]
if [ "${1:-}" = "chain" ]; then
    shift
    cmake --build "$build" -j "${PARVELIN_BENCH_JOBS:-4}" --target parvelin_bench_chainjournal
    exec "$build/bench/parvelin_bench_chainjournal" "$@"
fi
cmake --build "$build" -j "${PARVELIN_BENCH_JOBS:-4}" --target parvelin_bench
exec "$build/bench/parvelin_bench" "$@"
