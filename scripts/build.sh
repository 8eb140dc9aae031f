#!/usr/bin/env bash
# Configures and builds into build/: the targets named on the command line, or
# everything (the host, the page, the tests and the benchmarks) when none is.
# JOBS sets the number of build jobs, the engine's included (default: every
# processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "build: JOBS must be a whole number of at least 1, not '$jobs'" >&2
  exit 2
fi
export VESKA_ENGINE_JOBS=${VESKA_ENGINE_JOBS:-$jobs}
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
cmake --build "$root/build" -j "$jobs" "${targets[@]}"
