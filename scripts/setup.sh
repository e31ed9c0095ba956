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

# Debian's nodejs comes without npm; a nodejs that bundles it conflicts with Debian's npm, so npm is
# installed only where the command is missing rather than listed in packages.txt.
ensure_npm() {
    if ! command -v npm >/dev/null 2>&1; then
        "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends npm
    fi
}

# lv_font_conv (fonts in the toolkit's binary format) from the npm registry into a project-local
# folder; nothing is installed globally.
if [ ! -f tools/lv_font_conv/node_modules/lv_font_conv/lv_font_conv.js ]; then
    ensure_npm
    echo "setup: installing lv_font_conv into tools/lv_font_conv"
    npm install --prefix tools/lv_font_conv --no-audit --no-fund
fi

# The web user interface's packages (Preact, htm, protobufjs, esbuild with its platform binary) at
# the versions of assets/www/package-lock.json, so that the asset build bundles without network.
if [ ! -f assets/www/node_modules/.package-lock.json ] \
        || [ assets/www/package-lock.json -nt assets/www/node_modules/.package-lock.json ]; then
    ensure_npm
    echo "setup: installing the web user interface's packages into assets/www/node_modules"
    npm ci --prefix assets/www --no-audit --no-fund
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
