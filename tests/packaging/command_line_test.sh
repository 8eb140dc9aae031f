#!/usr/bin/env bash
# `veska --version` and `veska --help` print their text and exit at once, with
# no display, and touch no data folder; any other argument is refused.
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

  --help        show this help and exit
  --version     show the version and exit

What it sends: nothing before you accept the terms in its window. Then it
registers this computer with the Veska control plane (https://control.veska.app)
and every 60 s sends it a signed heartbeat: the processor's name, the memory
size, the models it has downloaded and the sharing settings. When you agree
on its model screen, it downloads the model it answers with (2.5 to 5 GB,
by the computer's memory) from https://huggingface.co.
Sharing spare compute is on by default: this computer then answers other
people's prompts from the Veska network, within the limits you set; turn it
off under Settings > Sharing.

Environment:
  VESKA_CONTROL_PLANE_URL  the control plane's address instead of the one above
  VESKA_LLAMA_SERVER       the llama.cpp llama-server program to run instead of
                           the one that comes with Veska
  XDG_DATA_HOME, HOME      where the data folder is
  XDG_CONFIG_HOME          where the store key file is kept when no Secret
                           Service answers (else ~/.config)
  PATH                     where llama-server and connectors' programs named
                           without a folder are found
  PROCESSOR_IDENTIFIER     the processor's name where /proc/cpuinfo gives none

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

# Anything else is refused as Linux programs refuse it: the usage on standard
# error, status 2, no window and no data folder. WebDriver automation is not
# an option of this program (only of the window tests' build).
refused() {
  local arg=$1 out err code
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" HOME="$work/home" \
    timeout 20 "$veska" "$arg" 2>"$work/err")
  code=$?
  err=$(cat "$work/err")
  [[ $code == 2 ]] || fail "$arg exited with $code, not 2 (standard error: $err)"
  [[ -z "$out" ]] || fail "$arg printed on standard output: $out"
  grep -qx "Usage: veska \[--help | --version\]" <<<"$err" || fail "$arg: no usage on standard error: $err"
  grep -qF -- "$arg" <<<"$err" || fail "$arg: standard error does not name it: $err"
}
for arg in --bogus -h --automation --help=1 window; do refused "$arg"; done
[[ ! -e "$work/data" && ! -e "$work/home" ]] || fail "a data folder was created: $(find "$work" -mindepth 1)"

((failures == 0)) || exit 1
echo "--version and --help print and exit; other arguments are refused"
