#!/usr/bin/env bash
# Builds parvelin and runs every test. Installs missing Debian packages first.
# Every stage runs even when an earlier one failed, so that one failure does not hide the others;
# a stage that needs the output of a failed one is reported as not run. A summary of the stages,
# with their results and times, comes at the end; the exit status is 1 when any stage failed or
# could not run. PARVELIN_JOBS=N builds and tests N at a time (default: every core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
parvelin_install "${PARVELIN_PACKAGES[@]}" "${PARVELIN_TEST_PACKAGES[@]}"

jobs="${PARVELIN_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen

build() {
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$root/build" -j "$jobs"
}

tests() {
    ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
}

# The Debian packages of that build, checked as Debian checks its own (errors and warnings fail).
packages() {
    rm -rf "$root/build/packages"
    (cd "$root/build" && cpack -G DEB -B "$root/build/packages" >/dev/null)
}

lintian_check() {
    lintian --fail-on error,warning "$root/build/packages"/*.deb
}

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer (any UB aborts the
# test). Leaks count, but for those that system libraries keep for themselves, listed in
# tests/lsan.supp.
sanitizer_build() {
    cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELIN_SANITIZE=ON
    cmake --build "$root/build-asan" -j "$jobs"
}

sanitizer_tests() {
    ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1" \
        LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
        UBSAN_OPTIONS="print_stacktrace=1" \
        ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
}

# A short pass of every fuzz target (clang, libFuzzer); findings land in fuzz/regressions/.
fuzz() {
    bash "$root/scripts/fuzz.sh" "${PARVELIN_FUZZ_SECONDS:-20}"
}

# From here on a failure is a stage's result, not the end of the run.
set +e
declare -A outcome=()
order=()
lines=()
failed=0

# stage NAME [NEEDED-STAGE...] -- FUNCTION
stage() {
    local name="$1" needed=() need
    shift
    while [ "$1" != "--" ]; do
        needed+=("$1")
        shift
    done
    shift
    order+=("$name")
    for need in "${needed[@]}"; do
        if [ "${outcome[$need]}" != "passed" ]; then
            outcome[$name]="not run"
            lines+=("$(printf '%-16s %-34s %s' "$name" "not run ($need ${outcome[$need]})" "-")")
            failed=1
            echo "==> $name: not run, $need ${outcome[$need]}" >&2
            return
        fi
    done
    echo "==> $name" >&2
    local start=$SECONDS status
    # In a subshell with -e of its own, so that its first failing command ends only this stage.
    (set -e; "$@")
    status=$?
    local took=$((SECONDS - start))
    if [ "$status" -eq 0 ]; then
        outcome[$name]="passed"
    else
        outcome[$name]="failed"
        failed=1
    fi
    lines+=("$(printf '%-16s %-34s %d:%02d' "$name" "${outcome[$name]}$([ "$status" -eq 0 ] || echo " (exit $status)")" \
        $((took / 60)) $((took % 60)))")
    echo "==> $name: ${outcome[$name]} after ${took} s" >&2
}

stage build -- build
stage ctest build -- tests
stage packages build -- packages
stage lintian packages -- lintian_check
stage asan-build -- sanitizer_build
stage asan-ctest asan-build -- sanitizer_tests
stage fuzz -- fuzz

echo
printf '%-16s %-34s %s\n' "stage" "result" "time"
printf '%s\n' "${lines[@]}"
exit "$failed"
