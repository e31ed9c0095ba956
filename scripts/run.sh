#!/usr/bin/env bash
# Sets up, builds and runs the device: the board (korvane-board), which starts the firmware
# (korvane) and restarts it on resets. Both log to this terminal. Stop it with Ctrl+C.
# Builds only what the device needs (the CMake target "device"); scripts/test.sh builds the rest.
# Arguments go to korvane-board (--dir DIR, --firmware PATH, -- firmware arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --build build --target device
exec build/board/app/korvane-board "$@"
