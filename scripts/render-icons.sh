#!/usr/bin/env bash
# Renders the application icon's PNG sizes from data/icons/parvelin.svg. The PNGs are kept in
# the tree, so building needs no SVG renderer; run this after changing the SVG.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! command -v rsvg-convert >/dev/null 2>&1; then
    source "$root/scripts/deps.sh"
    parvelin_install librsvg2-bin
fi
for size in 48 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$root/data/icons/parvelin-$size.png" "$root/data/icons/parvelin.svg"
    echo "data/icons/parvelin-$size.png"
done
