#!/usr/bin/env bash
# Reports how long the asset step takes: the tools are built first in a scratch build folder,
# then the whole asset tree is made from nothing with two jobs (CI's machine has two cores).
# Usage: scripts/asset_build_time.sh [scratch folder, default /tmp/korvane_asset_time]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-/tmp/korvane_asset_time}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j2 --target pixelart2png png2image sound_gen asset_anim_horizontal_mask_transition \
    asset_anim_wave_invitation >/dev/null
rm -rf "$dir/assets/ext" "$dir/assets/work"
start=$(date +%s.%N)
cmake --build "$dir" -j2 --target assets >/dev/null
end=$(date +%s.%N)
files=$(find "$dir/assets/ext" -type f | wc -l)
printf 'asset step: %d files in %.1f s (2 jobs)\n' "$files" "$(awk "BEGIN {print $end - $start}")"
