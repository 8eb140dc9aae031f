#!/usr/bin/env bash
# Fuzzes the host's readers of outside input with libFuzzer (fuzz/, one
# harness per reader), built with clang and the address and undefined-behaviour
# sanitizers into build-fuzz/.
#
#   scripts/fuzz.sh <harness|all> [seconds]   fuzz each for `seconds` (default 60)
#   scripts/fuzz.sh <harness> <file>          run the harness once on a reproducer
#
# Harnesses: archive, store_record, bridge_message, mcp_line, json_text. Each
# run starts from a copy of fuzz/corpus/<harness>/ in build-fuzz/runs/<harness>/
# with fuzz/dict/<harness>.dict, and prints its executions, coverage and corpus
# size. Runs are sandboxed (bubblewrap): the file system is read-only but for
# the run's folder and a private /tmp, so an input that gets an archive to
# write outside its folder cannot reach the machine's files. A finding is kept
# in build-fuzz/runs/<harness>/findings/ and the script names it; the run's
# corpus grows there too, and both stay for the next run, which starts from
# the grown corpus and first runs every earlier finding again: one that no
# longer fails is fixed and removed, one that still fails stays (until fixed
# or removed by hand) and counts as found. A harness that could not start at
# all, or that ended without libFuzzer's final statistics (before its time
# was up), is named as such, never as a finding or as a run that found
# nothing. The exit status is 1 when anything was found, else 3 when a
# harness could not start or did not finish.
#
# VESKA_FUZZ_PREBUILT=1 runs the harnesses already in build-fuzz/fuzz/ without
# building them (the script's own test gives it stand-ins there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
all=(archive store_record bridge_message mcp_line json_text)

usage() {
  echo "usage: scripts/fuzz.sh <${all[*]// /|}|all> [seconds]" >&2
  echo "       scripts/fuzz.sh <harness> <reproducer file>" >&2
  exit 2
}
(($# >= 1 && $# <= 2)) || usage
if [[ $1 == all ]]; then
  harnesses=("${all[@]}")
elif [[ " ${all[*]} " == *" $1 "* ]]; then
  harnesses=("$1")
else
  usage
fi
seconds=60
reproducer=
if (($# == 2)); then
  if [[ $2 =~ ^[0-9]+$ ]]; then
    # libFuzzer takes 0 for "no limit": a run that would never end.
    if ((10#$2 < 1)); then
      echo "fuzz: the time must be at least 1 second, not $2" >&2
      exit 2
    fi
    seconds=$((10#$2))
  elif [[ -f $2 && $1 != all ]]; then
    reproducer=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  else
    usage
  fi
fi

packages=(
  clang libclang-rt-14-dev bubblewrap cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev
  nlohmann-json3-dev libxss-dev libsecret-1-dev
)
if [[ ${VESKA_FUZZ_PREBUILT:-0} == 1 ]]; then
  "$root/scripts/install_packages.sh" bubblewrap
else
  "$root/scripts/install_packages.sh" "${packages[@]}"
  cmake -S "$root" -B "$build" -G Ninja -DVESKA_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$build" --target veska_fuzz -j "${VESKA_FUZZ_JOBS:-$(nproc)}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# Only the given folder can be written, and /tmp is the sandbox's own. The
# checkout (harnesses, dictionaries) is bound again over that /tmp, read-only,
# so a checkout under /tmp still has its harnesses inside the sandbox.
sandboxed() {
  local writable=$1
  shift
  bwrap --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp --ro-bind "$root" "$root" --bind "$writable" "$writable" \
    --unshare-all --die-with-parent --chdir "$writable" "$@"
}

if [[ -n $reproducer ]]; then
  sandboxed "$(dirname "$reproducer")" "$build/fuzz/$1" "$reproducer"
  exit
fi

found=0
not_started=0
summary=()
for harness in "${harnesses[@]}"; do
  run="$build/runs/$harness"
  mkdir -p "$run/corpus" "$run/findings"
  # The seeds join what earlier runs grew; nothing of that is lost.
  cp -n "$root/fuzz/corpus/$harness/"* "$run/corpus/"
  rm -f "$run/log"
  earlier=()
  for finding in "$run/findings"/*; do
    [[ -f $finding ]] || continue
    if sandboxed "$run" "$build/fuzz/$harness" "$finding" >"$run/recheck.log" 2>&1; then
      echo "fuzz: $harness: the earlier finding $(basename "$finding") no longer fails; removed"
      rm -f "$finding"
    else
      earlier+=("$finding")
    fi
  done
  rm -f "$run/recheck.log"
  echo "fuzz: $harness for ${seconds} s (log: $run/log)"
  start=$(date +%s)
  status=0
  sandboxed "$run" "$build/fuzz/$harness" -dict="$root/fuzz/dict/$harness.dict" -max_total_time="$seconds" \
    -timeout=25 -print_final_stats=1 -artifact_prefix="$run/findings/" "$run/corpus" >"$run/log" 2>&1 || status=$?
  took=$(($(date +%s) - start))

  # libFuzzer's last status line ("#N DONE cov: 1234 ft: 5678 corp: ...") and final stats.
  last=$(grep -E '^#[0-9]+[[:space:]].*cov: ' "$run/log" | tail -n 1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  executions=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$run/log" | tail -n 1)
  corpus=$(find "$run/corpus" -type f | wc -l)
  line="$harness: ${executions:-?} executions in ${took} s, cov ${cov:-?}, ft ${ft:-?}, corpus ${corpus} files"
  finding=""
  for file in "$run/findings"/*; do
    if [[ -f $file && " ${earlier[*]} " != *" $file "* ]]; then finding=$file; break; fi
  done
  # libFuzzer names its seed first thing; a log without it is from a harness
  # that never ran (a sandbox or loader failure), which found nothing.
  if [[ -z $finding ]] && ! grep -q '^INFO: Seed: ' "$run/log"; then
    not_started=1
    line+=", COULD NOT START (status $status): $(grep -m 1 . "$run/log" || true)"
    echo "$line"
  elif [[ -n $finding ]]; then
    found=1
    line+=", FOUND $(basename "$finding") after ${took} s"
    echo "$line"
    grep -m 1 -E '^(==[0-9]+==ERROR|invariant broken|SUMMARY)' "$run/log" || true
    echo "  reproducer: $finding"
    echo "  rerun it:   scripts/fuzz.sh $harness $finding"
  elif ((status != 0)); then
    found=1
    line+=", ended with status $status (see the log)"
    echo "$line"
  elif [[ -z $executions ]]; then
    # Only libFuzzer's final statistics show the run went on to its end.
    not_started=1
    line+=", DID NOT FINISH: it ended after ${took} s without libFuzzer's final statistics (see the log)"
    echo "$line"
  else
    line+=", nothing found"
    echo "$line"
  fi
  for finding in "${earlier[@]}"; do
    found=1
    line+=$'\n'"  an earlier finding still fails: $finding (rerun it: scripts/fuzz.sh $harness $finding)"
    echo "  an earlier finding still fails: $finding"
  done
  summary+=("$line")
done

if ((${#summary[@]} > 1)); then
  echo
  printf '%s\n' "${summary[@]}"
fi
if ((found)); then exit 1; fi
if ((not_started)); then exit 3; fi
exit 0
