#!/usr/bin/env bash
# Renders the application icon's PNG sizes and the Windows icon (parvelin.ico: 16, 32, 48 and 256
# pixels) from data/icons/parvelin.svg. They are kept in the tree, so building needs no SVG
# renderer; run this after changing the SVG.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! command -v rsvg-convert >/dev/null 2>&1 || ! command -v icotool >/dev/null 2>&1; then
    source "$root/scripts/deps.sh"
    parvelin_install librsvg2-bin icoutils
fi
render() {
    rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$root/data/icons/parvelin.svg"
}
for size in 48 128 256; do
    render "$size" "$root/data/icons/parvelin-$size.png"
    echo "data/icons/parvelin-$size.png"
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
render 16 "$tmp/16.png"
render 32 "$tmp/32.png"
# The small sizes as bitmaps for old shells, the big one as PNG.
icotool --create --output "$root/data/icons/parvelin.ico" "$tmp/16.png" "$tmp/32.png" \
    "$root/data/icons/parvelin-48.png" --raw="$root/data/icons/parvelin-256.png"
echo "data/icons/parvelin.ico"
