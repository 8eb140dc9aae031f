#!/usr/bin/env bash
# Installs the built app into a prefix (default /usr/local), through sudo when
# not run as root, and leaves the build folder its owner's: cmake --install
# writes its record of the installed files (install_manifest.txt) into the
# build folder, which a root install would leave owned by root, so that the
# owner's next install or packaging test could not write it.
#   install.sh [prefix] [build folder (default: build)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-/usr/local}
build=$(cd "${2:-$root/build}" && pwd)
if [[ ! -f "$build/cmake_install.cmake" ]]; then
  echo "install: $build holds no build; run ./scripts/build.sh first" >&2
  exit 1
fi
as_root=()
if ((EUID != 0)); then as_root=(sudo); fi
"${as_root[@]}" cmake --install "$build" --prefix "$prefix"
"${as_root[@]}" chown --reference="$build" "$build/install_manifest.txt"
