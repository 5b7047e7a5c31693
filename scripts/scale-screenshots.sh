#!/usr/bin/env bash
# Pictures of the window at 100, 125, 150 and 200 % on a 1600×1000 screen, and at 200 % on a
# 2560×1440 one too: the built program (build/src/parvelin) under Xvfb, its scale set by the font
# DPI as a desktop sets it (QT_FONT_DPI 96, 120, 144, 192), so that Qt's rounding of the factor is
# what is shown. At 200 % on 1600×1000 the window is the whole screen and the form scrolls.
#   scripts/scale-screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$root/docs/screenshots/scale}"
program="$build/src/parvelin"
mkdir -p "$out"
for shot in 100:96:1600x1000 125:120:1600x1000 150:144:1600x1000 200:192:1600x1000 200:192:2560x1440; do
    IFS=: read -r percent dpi screen <<<"$shot"
    name="scale-$percent-$screen.png"
    # The window's saved size would come back: each start begins afresh.
    rm -rf "$build/src/.config"
    xvfb-run -a -s "-screen 0 ${screen}x24 -nolisten tcp" bash -c '
        QT_QPA_PLATFORM=xcb QT_FONT_DPI='"$dpi"' "$0" &
        pid=$!
        # Until the window is mapped and painted (its title is on the screen''s tree).
        until xwininfo -root -tree 2>/dev/null | grep -q "Утилиты для фискального сервера"; do
            kill -0 "$pid" 2>/dev/null || exit 1
            sleep 0.2
        done
        sleep 1
        xwininfo -root -tree | grep "Утилиты для фискального сервера" | head -n1 >"$1.geometry"
        import -window root "$1"
        kill "$pid"
        wait "$pid" 2>/dev/null || true
    ' "$program" "$out/$name"
    echo "$out/$name: window $(sed 's/.*: (.*)  *//; s/ .*//' "$out/$name.geometry")"
    rm -f "$out/$name.geometry"
done
rm -rf "$build/src/.config"
