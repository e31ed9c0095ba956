#!/usr/bin/env bash
# Sets up, builds and runs the device: the board (korvane-board), which starts the firmware
# (korvane) and restarts it on resets. Both log to this terminal. Stop it with Ctrl+C (or by
# closing the board's window).
# Builds only what the device needs (the CMake target "device"); scripts/test.sh builds the rest.
# Arguments go to korvane-board (--dir DIR, --firmware PATH, --no-window, -- firmware arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --build build --target device
window=()
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    window=(--window)
else
    echo "run: no display (DISPLAY, WAYLAND_DISPLAY): the board runs headless; korvane-ctl screen shows its picture"
fi
# The board programs its flash from --firmware only; this build's firmware unless another is named.
firmware=(--firmware build/targets/q47/src/main/korvane)
for argument in "$@"; do
    case "$argument" in
        --) break ;;
        --firmware|--firmware=*) firmware=() ;;
    esac
done
exec build/board/app/korvane-board "${window[@]}" "${firmware[@]}" "$@"
