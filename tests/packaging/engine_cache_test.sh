#!/usr/bin/env bash
# A build whose engine is already in the cache neither builds it nor says it
# does, even when the checkout's copy of the recipe is newer than the entry
# (another checkout built it), and places the program with its libraries and
# CPU backends beside the executable.
# Usage: engine_cache_test.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A project of the app's engine rules alone, with the app's own scripts.
mkdir -p "$work/project"
ln -s "$source/cmake" "$work/project/cmake"
ln -s "$source/scripts" "$work/project/scripts"
cat >"$work/project/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(engine_cache NONE)
include(cmake/Engine.cmake)
PROJECT

# The entry another checkout built long ago, named as the build names it.
recipe=$(sha256sum "$source/scripts/build_engine.sh" | cut -c1-12)
package=$(sed -n 's/^set(VESKA_ENGINE_SOURCE_PACKAGE "\(.*\)")$/\1/p' "$source/cmake/Engine.cmake")
entry="$work/cache/${package/@/-}-$recipe"
mkdir -p "$entry/gguf-py"
printf '#!/bin/sh\necho cached\n' >"$entry/llama-server"
chmod +x "$entry/llama-server"
for library in libllama.so.0 libggml-base.so.0 libggml-cpu-x64.so libggml-cpu-haswell.so; do
  echo "$library" >"$entry/$library"
done
find "$entry" -exec touch -d '2001-01-01' {} +

cmake -S "$work/project" -B "$work/build" -G Ninja -DVESKA_ENGINE_CACHE_DIR="$work/cache" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; exit 1; }
for build in first again; do
  output=$(cmake --build "$work/build" 2>&1) || fail "the $build build failed: $output"
  [[ "$output" != *"Building llama-server"* ]] || fail "the $build build says it builds llama-server: $output"
done
[[ "$("$work/build/llama-server")" == cached ]] || fail "the cached llama-server is not beside the executable"
for library in libllama.so.0 libggml-base.so.0 libggml-cpu-x64.so libggml-cpu-haswell.so; do
  cmp -s "$entry/$library" "$work/build/$library" || fail "$library is not beside the executable"
done

((failures == 0)) || exit 1
echo "the cached engine is placed beside the executable without building or saying so"
