#!/usr/bin/env bash
# Builds parvelin and starts it. Without a server named on the command line
# (scripts/run.sh HOST PORT), it starts the bundled fiscal-server simulator on loopback
# first and stops it when the program closes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
parvelin_install "${PARVELIN_PACKAGES[@]}"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build "$root/build" -j "$(nproc)"

exec "$root/build/src/parvelin" "$@"
