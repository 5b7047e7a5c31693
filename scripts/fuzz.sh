#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs each for a while:
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS per target (default 60); TARGET is a name from fuzz/targets.cmake (gzuncompress,
# fsauth, ...), all of them by default; the targets run side by side. Prints executions, new
# inputs and findings per target. A finding (crash, leak, timeout, out-of-memory) is copied to
# fuzz/regressions/<target>/, which the normal test run replays: commit it with its fix. The exit
# status is 1 when anything was found. PARVELIN_FUZZ_WORKERS=N runs N processes per target on one
# shared working corpus, for a target too slow to reach a long run's count alone; the figures
# printed are their sums.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
[ $# -gt 0 ] && shift
build="${PARVELIN_FUZZ_BUILD:-$root/build-fuzz}"
workers="${PARVELIN_FUZZ_WORKERS:-1}"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    # The names as the targets file lists them: set(PARVELIN_FUZZ_TARGETS a b c)
    read -r -a targets <<<"$(sed -n 's/^set(PARVELIN_FUZZ_TARGETS \(.*\))$/\1/p' "$root/fuzz/targets.cmake")"
fi
# Per-target settings from the same file: set(PARVELIN_FUZZ_<KIND>_<target> value...)
setting() { sed -n "s/^set(PARVELIN_FUZZ_$1_$2 \(.*\))$/\1/p" "$root/fuzz/targets.cmake"; }

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPARVELIN_FUZZ=ON -DPARVELIN_SANITIZE=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
# The targets that need Qt's application object make it once, before the first input, so what Qt
# keeps for itself is no per-input finding.
export UBSAN_OPTIONS="print_stacktrace=1"

pids=()
for t in "${targets[@]}"; do
    work="$build/work/$t"
    findings="$build/findings/$t"
    mkdir -p "$work" "$findings" "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t"
    lsan="suppressions=$root/tests/lsan.supp"
    extra_lsan="$(setting LSAN "$t")"
    [ -n "$extra_lsan" ] && lsan="$lsan:$extra_lsan"
    read -r -a flags <<<"$(setting FLAGS "$t")"
    asan="$(setting ASAN "$t")"
    # The working corpus grows in the build folder; the seeds and regressions are only read.
    rm -f "$build/work/$t".*.log
    for w in $(seq 1 "$workers"); do
        log="$build/work/$t.log"
        [ "$workers" -gt 1 ] && log="$build/work/$t.$w.log"
        ASAN_OPTIONS="$asan" LSAN_OPTIONS="$lsan" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 "${flags[@]}" -artifact_prefix="$findings/" \
            "$work" "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t" >"$log" 2>&1 &
        pids+=($!)
    done
done

status=0
printf '%-16s %12s %10s %8s %s\n' target executions exec/s new findings
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    rc=0
    for w in $(seq 0 $((workers - 1))); do
        wait "${pids[$((i * workers + w))]}" || rc=$?
    done
    logs=("$build/work/$t.log")
    [ "$workers" -gt 1 ] && logs=("$build/work/$t".*.log)
    log="${logs[0]}"
    # Summed over the workers' logs.
    figure() { sed -n "s/^stat::$1: *//p" "${logs[@]}" | awk '{ n += $1 } END { if (NR) print n }'; }
    found=()
    for f in "$build/findings/$t"/*; do
        [ -f "$f" ] || continue
        cp -n "$f" "$root/fuzz/regressions/$t/"
        found+=("$(basename "$f")")
        rm -f "$f"
    done
    if [ "$rc" -ne 0 ] && [ ${#found[@]} -eq 0 ]; then
        found+=("exit status $rc, see $log")
    fi
    [ ${#found[@]} -gt 0 ] && status=1
    printf '%-16s %12s %10s %8s %s\n' "$t" "$(figure number_of_executed_units)" \
        "$(figure average_exec_per_sec)" "$(figure new_units_added)" "${found[*]:-none}"
done
if [ "$status" -ne 0 ]; then
    echo "Findings were copied to fuzz/regressions/<target>/; the logs are in $build/work/."
fi
exit "$status"
