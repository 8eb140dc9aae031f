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

# A time of 0 would be libFuzzer's "no limit": refused at once.
VESKA_FUZZ_PREBUILT=1 timeout 20 "$checkout/scripts/fuzz.sh" json_text 0 >"$checkout/out" 2>&1
status=$?
[[ $status == 2 ]] || fail "a time of 0 ended with status $status: $(cat "$checkout/out")"

# A harness that ends early, with status 0 but without libFuzzer's final
# statistics, did not finish: that is not "nothing found".
cat >"$checkout/build-fuzz/fuzz/archive" <<'STAND_IN'
#!/bin/sh
echo "INFO: Seed: 1"
STAND_IN
chmod 755 "$checkout/build-fuzz/fuzz/archive"
run archive
[[ $status == 3 ]] || fail "a harness that ended early ended with status $status: $output"
[[ $output == *"DID NOT FINISH"* && $output != *"nothing found"* ]] || fail "an early end reported as: $output"

# A finding and the corpus a run grew stay for the next run, which runs the
# finding again first and still counts it while it fails.
cat >"$checkout/build-fuzz/fuzz/bridge_message" <<'STAND_IN'
#!/bin/sh
for argument; do
  case $argument in -artifact_prefix=*) prefix=${argument#*=} ;; esac
  last=$argument
done
if [ -f "$last" ]; then exit 1; fi  # a reproducer: it still fails
echo "INFO: Seed: 1"
if ls "$last"/grown-* >/dev/null 2>&1; then
  echo "#3	DONE   cov: 5 ft: 7 corp: 2/2b"
  echo "stat::number_of_executed_units: 3"
  exit 0
fi
echo grown >"$last/grown-1"
echo crash >"${prefix}crash-1"
echo "==1==ERROR: stand-in finding"
exit 1
STAND_IN
chmod 755 "$checkout/build-fuzz/fuzz/bridge_message"
run bridge_message
[[ $status == 1 && $output == *"FOUND crash-1"* ]] || fail "the first run's finding: status $status: $output"
run bridge_message
findings="$checkout/build-fuzz/runs/bridge_message"
[[ $status == 1 ]] || fail "a run after a finding that still fails ended with status $status: $output"
[[ -f "$findings/findings/crash-1" ]] || fail "the earlier finding is gone"
[[ -f "$findings/corpus/grown-1" ]] || fail "the corpus the earlier run grew is gone"
[[ $output == *"an earlier finding still fails"*"crash-1"* ]] || fail "the earlier finding is not named: $output"

((failures == 0)) && echo "fuzz script: passed"
exit $((failures > 0))
