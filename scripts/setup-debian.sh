#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Halvyn need, and only
# those that are missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qtbase5-dev libqt5websockets5-dev libssl-dev
    p7zip-full zip curl nginx-light
    # The browser tests; the font makes the console's screenshot readable.
    chromium fonts-dejavu-core
    clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
# Node.js may come from elsewhere than Debian; only its absence matters.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ "${CI:-}" = true ] || [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -print -quit)" ]; then
    "${as_root[@]}" apt-get update
fi
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
