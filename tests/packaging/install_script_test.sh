#!/usr/bin/env bash
# scripts/install.sh, run by root on a build folder that belongs to a user,
# installs into the prefix and leaves the folder wholly the user's, so that
# the user's own next install still works.
# Usage: install_script_test.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
if ((EUID != 0)); then echo "skipped: needs root to act as another user"; exit 77; fi

mkdir -p "$work/project"
echo "installed" >"$work/project/file.txt"
cat >"$work/project/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(install_route NONE)
install(FILES file.txt DESTINATION share/install_route)
PROJECT
cmake -S "$work/project" -B "$work/build" -G Ninja >/dev/null
chown -R nobody:nogroup "$work/build"

"$source/scripts/install.sh" "$work/prefix" "$work/build" >/dev/null || fail "the install failed"
[[ -f "$work/prefix/share/install_route/file.txt" ]] || fail "nothing was installed"
owners=$(find "$work/build" ! -user nobody)
[[ -z "$owners" ]] || fail "the build folder holds files that are not its owner's: $owners"
mkdir "$work/own-prefix" && chown nobody:nogroup "$work/own-prefix"
setpriv --reuid=nobody --regid=nogroup --clear-groups cmake --install "$work/build" --prefix "$work/own-prefix" \
  >/dev/null 2>&1 || fail "the folder's owner can no longer install from it"

((failures == 0)) || exit 1
echo "installing through the script leaves the build folder its owner's"
