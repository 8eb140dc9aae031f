#!/usr/bin/env bash
# `veska --version` and `veska --help` print their text and exit at once, with
# no display, and touch no data folder.
# Usage: command_line_test.sh <veska executable> <identifier>
set -uo pipefail
veska=$1
id=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expected_version="Veska 0.1.0"
expected_help="Usage: veska [--help | --version]
Veska, a desktop AI assistant: opens its window, or brings forward the one
already open.

  --help     show this help and exit
  --version  show the version and exit

Environment:
  VESKA_LLAMA_SERVER  the llama.cpp llama-server program to run instead of
                      the one that comes with Veska

Data: \$XDG_DATA_HOME/$id (usually ~/.local/share/$id)."

check() {
  local flag=$1 expected=$2 out err code
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" HOME="$work/home" \
    timeout 20 "$veska" "$flag" 2>"$work/err")
  code=$?
  err=$(cat "$work/err")
  [[ $code == 0 ]] || fail "$flag exited with $code (standard error: $err)"
  [[ "$out" == "$expected" ]] || fail "$flag printed:"$'\n'"$(diff <(echo "$expected") <(echo "$out"))"
  [[ -z "$err" ]] || fail "$flag wrote to standard error: $err"
}
check --version "$expected_version"
check --help "$expected_help"
[[ ! -e "$work/data" && ! -e "$work/home" ]] || fail "a data folder was created: $(find "$work" -mindepth 1)"

((failures == 0)) || exit 1
echo "--version and --help print and exit"
