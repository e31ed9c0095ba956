#!/usr/bin/env bash
# Builds a font in LVGL's binary format from a TrueType font with the project-local lv_font_conv
# (installed by scripts/setup.sh into tools/lv_font_conv).
# Usage: build_font.sh <ttf> <size px> <bpp> <output> [bin|dump|lvgl]
# The glyphs are printable ASCII and the symbols the GUI uses (▶ ‹ › ∞). Fonts are written without
# compression so that glyphs draw without decoding (the toolkit reads compressed ones too).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
conv="$here/../lv_font_conv/node_modules/lv_font_conv/lv_font_conv.js"
[ -f "$conv" ] || { echo "build_font: lv_font_conv missing, run scripts/setup.sh" >&2; exit 2; }
ttf="$1" size="$2" bpp="$3" out="$4" format="${5:-bin}"
exec node "$conv" --font "$ttf" -r 0x20-0x7E --symbols '▶‹›∞' --size "$size" --bpp "$bpp" \
    --format "$format" --no-compress -o "$out"
