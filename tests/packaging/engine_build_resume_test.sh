#!/usr/bin/env bash
# An engine build that is interrupted goes on where it stopped when it is run
# again, says how far it has come while it builds, and leaves no unfinished
# folder behind once the entry is there. The source is a stand-in package of
# the shape the recipe expects (a git bundle of a small CMake tree), whose
# build holds at one step until the test lets it go.
# Usage: engine_build_resume_test.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

tree="$work/tree"
mkdir -p "$tree/gguf-py" "$tree/licenses" "$tree/vendor/tiny-http"
echo "MIT License" >"$tree/LICENSE"
echo "# writer" >"$tree/gguf-py/README.md"
echo "Copyright (c) 2001 json" >"$tree/licenses/LICENSE-json"
echo "Copyright (c) 2002 tiny" >"$tree/vendor/tiny-http/LICENSE"
echo "int tiny_http(void) { return 0; }" >"$tree/vendor/tiny-http/tiny.c"
echo 'int main(void) { return 0; }' >"$tree/server.c"
echo 'int backend(void) { return 1; }' >"$tree/backend.c"
# The first step is counted each time it runs; the second holds while the
# hold file exists.
cat >"$tree/CMakeLists.txt" <<'TREE'
cmake_minimum_required(VERSION 3.25)
project(stand_in C)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(marks $ENV{ENGINE_TEST_MARKS})
add_custom_command(OUTPUT first.done COMMAND sh ${CMAKE_SOURCE_DIR}/step.sh first ${marks})
add_custom_command(OUTPUT second.done DEPENDS first.done COMMAND sh ${CMAKE_SOURCE_DIR}/step.sh second ${marks})
add_subdirectory(vendor/tiny-http)
add_library(ggml-cpu-x64 MODULE backend.c)
add_executable(llama-server server.c first.done second.done)
add_dependencies(llama-server ggml-cpu-x64 tiny-http)
TREE
cat >"$tree/step.sh" <<'STEP'
echo "$1" >>"$2/runs"
if [ "$1" = second ]; then
  touch "$2/holding"
  while [ -e "$2/hold" ]; do sleep 0.1; done
fi
touch "$1.done"
STEP
echo 'add_library(tiny-http STATIC tiny.c)' >"$tree/vendor/tiny-http/CMakeLists.txt"
git -C "$tree" init -q && git -C "$tree" add -A &&
  git -C "$tree" -c user.name=t -c user.email=t@t commit -qm tree
mkdir -p "$work/package/package/llama"
git -C "$tree" bundle create -q "$work/package/package/llama/gitRelease.bundle" HEAD 2>/dev/null ||
  git -C "$tree" bundle create "$work/package/package/llama/gitRelease.bundle" HEAD 2>/dev/null
echo '{"tag": "b1"}' >"$work/package/package/llama/llama.cpp.info.json"
cache="$work/cache"
mkdir -p "$cache"
tar -czf "$cache/stand-in-1.0.0.tgz" -C "$work/package" package
integrity="sha512-$(sha512sum "$cache/stand-in-1.0.0.tgz" | cut -d' ' -f1 | xxd -r -p | base64 -w0)"
entry="$cache/stand-in-1.0.0-test"

export ENGINE_TEST_MARKS="$work/marks"
mkdir -p "$ENGINE_TEST_MARKS"
touch "$ENGINE_TEST_MARKS/hold"
# The first run, in a process group of its own, is interrupted as Ctrl+C
# would: once the build holds at its second step.
setsid "$source/scripts/build_engine.sh" stand-in@1.0.0 "$integrity" "$entry" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 600); do [[ -e "$ENGINE_TEST_MARKS/holding" ]] && break; sleep 0.1; done
[[ -e "$ENGINE_TEST_MARKS/holding" ]] || { cat "$work/first.log" >&2; fail "the first build never reached its second step"; exit 1; }
kill -INT -- "-$first"
wait "$first" && fail "the interrupted build reported success"
rm "$ENGINE_TEST_MARKS/hold"

"$source/scripts/build_engine.sh" stand-in@1.0.0 "$integrity" "$entry" >"$work/second.log" 2>&1 ||
  { cat "$work/second.log" >&2; fail "the second build failed"; }
[[ $(grep -c '^first$' "$ENGINE_TEST_MARKS/runs") == 1 ]] || fail "the second build did the first step again"
grep -q "going on" "$work/second.log" || fail "the second build did not say it goes on: $(cat "$work/second.log")"
grep -Eq "^engine: step [0-9]+ of [0-9]+" "$work/second.log" || fail "the build showed no progress: $(cat "$work/second.log")"
[[ -x "$entry/llama-server" ]] || fail "the entry has no llama-server"
[[ -f "$entry/licenses/vendor/tiny-http/LICENSE" ]] || fail "the vendored library's licence is not in the entry"
[[ ! -e "$entry.partial" ]] || fail "the unfinished build's folder is still there"

((failures == 0)) || exit 1
echo "an interrupted engine build goes on where it stopped"
