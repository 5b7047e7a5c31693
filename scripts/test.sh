#!/usr/bin/env bash
# Builds parvelin and runs every test. Installs missing Debian packages first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
parvelin_install "${PARVELIN_PACKAGES[@]}" "${PARVELIN_TEST_PACKAGES[@]}"

jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

# The Debian packages of that build, checked as Debian checks its own (errors and warnings fail).
rm -rf "$root/build/packages"
(cd "$root/build" && cpack -G DEB -B "$root/build/packages" >/dev/null)
lintian --fail-on error,warning "$root/build/packages"/*.deb

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer (any UB aborts the
# test). Leaks count, but for those that system libraries keep for themselves, listed in
# tests/lsan.supp.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELIN_SANITIZE=ON
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1" \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"

# A short pass of every fuzz target (clang, libFuzzer); findings land in fuzz/regressions/.
bash "$root/scripts/fuzz.sh" "${PARVELIN_FUZZ_SECONDS:-20}"
