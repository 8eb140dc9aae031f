#!/usr/bin/env bash
# Installs everything Veska needs to build, run and test on Debian 12: the
# missing Debian packages (through sudo when not run as root) and the page's npm
# packages, into web/node_modules as the user who runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libxss-dev libsecret-1-dev libcpp-httplib-dev libpng-dev
  xvfb xauth dbus-x11 chromium curl zip unzip imagemagick
  desktop-file-utils appstream
  python3-numpy python3-yaml bubblewrap
  nodejs npm
)

# A machine that already has a newer Node.js (with npm) keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${packages[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  packages=("${filtered[@]}")
fi
"$root/scripts/install_packages.sh" "${packages[@]}"

# Page dependencies, exactly as locked.
cd "$root/web"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "setup: installing page packages"
  npm ci --no-audit --no-fund --loglevel=error
fi
