#!/usr/bin/env bash
# scripts/fuzz.sh run from a checkout under /tmp, whose sandbox puts a private
# /tmp over it, with stand-in harnesses: one that runs as libFuzzer does and
# finds nothing is reported so (exit 0); one that cannot start is reported as
# a harness that could not start (exit 3), never as a finding.
# Usage: fuzz_script_test.sh <source dir>
set -uo pipefail
source_dir=$1
checkout=$(mktemp -d /tmp/veska-fuzz-test.XXXXXX)
trap 'rm -rf "$checkout"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$checkout/scripts" "$checkout/build-fuzz/fuzz"
cp "$source_dir/scripts/fuzz.sh" "$source_dir/scripts/install_packages.sh" "$checkout/scripts/"
cp -r "$source_dir/fuzz" "$checkout/fuzz"
harness="$checkout/build-fuzz/fuzz/json_text"
cat >"$harness" <<'STAND_IN'
#!/bin/sh
echo "INFO: Seed: 1"
echo "#12	DONE   cov: 5 ft: 7 corp: 1/1b"
echo "stat::number_of_executed_units: 12"
STAND_IN
chmod 755 "$harness"
# A harness the sandbox cannot run.
cp "$harness" "$checkout/build-fuzz/fuzz/mcp_line"
chmod 644 "$checkout/build-fuzz/fuzz/mcp_line"

run() {
  VESKA_FUZZ_PREBUILT=1 "$checkout/scripts/fuzz.sh" "$1" 1 >"$checkout/out" 2>&1
  status=$?
  output=$(cat "$checkout/out")
}

run json_text
[[ $status == 0 ]] || fail "a harness that ran ended with status $status: $output"
[[ $output == *"json_text: 12 executions"*"nothing found"* ]] || fail "no report of the run: $output"

run mcp_line
[[ $status == 3 ]] || fail "a harness that could not start ended with status $status: $output"
[[ $output == *"COULD NOT START"* ]] || fail "not named as a harness that could not start: $output"
[[ $output != *FOUND* && $output != *"ended with status"* ]] || fail "reported like a finding: $output"

((failures == 0)) && echo "fuzz script: passed"
exit $((failures > 0))
