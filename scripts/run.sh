#!/usr/bin/env bash
# Sets up, builds and runs the device. Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/targets/q47/src/main/korvane "$@"
