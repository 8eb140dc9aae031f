#!/usr/bin/env bash
# The program `cmake --install` lays out takes the command line the build's
# does, and holds no WebDriver automation: `--automation` is an unknown option
# there, and the program never asks WebKit to allow automation. The window
# tests' own program, which stays in the build tree, does.
# Usage: installed_program_test.sh <build dir> <identifier> <source dir> <window tests' program>
set -uo pipefail
build=$1
id=$2
source=$3
under_test=$4
source "$(dirname "$0")/scratch_install.sh"

cmake --install "$build" --prefix "$work/prefix" >/dev/null || { echo "FAIL: cmake --install failed" >&2; exit 1; }
veska="$work/prefix/bin/veska"
"$source/tests/packaging/command_line_test.sh" "$veska" "$id" || fail "the installed program's command line"

allows_automation() { grep -qw webkit_web_context_set_automation_allowed <<<"$(readelf --dyn-syms --wide "$1")"; }
allows_automation "$under_test" || fail "the window tests' program does not allow automation: is the check still sound?"
! allows_automation "$veska" || fail "the installed program can allow WebDriver automation"

((failures == 0)) || exit 1
echo "the installed program refuses --automation and cannot allow it"
