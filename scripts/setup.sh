#!/usr/bin/env bash
# Installs every Debian package the project needs (only when one is missing) and configures the
# normal build in build/; the callers build what they need. Safe to run again and again.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t packages < <(grep -v -E '^\s*(#|$)' scripts/packages.txt)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# lv_font_conv (fonts in the toolkit's binary format) from the npm registry into a project-local
# folder; nothing is installed globally.
if [ ! -f tools/lv_font_conv/node_modules/lv_font_conv/lv_font_conv.js ]; then
    # Debian's nodejs comes without npm; a nodejs that bundles it conflicts with Debian's npm.
    if ! command -v npm >/dev/null 2>&1; then
        "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends npm
    fi
    echo "setup: installing lv_font_conv into tools/lv_font_conv"
    npm install --prefix tools/lv_font_conv --no-audit --no-fund
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
