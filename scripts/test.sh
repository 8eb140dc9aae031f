#!/usr/bin/env bash
# Sets up, builds everything and runs every test: host (ctest, GUI tests under
# Xvfb), then the page's unit tests (Vitest) and browser tests (Playwright).
# JOBS sets the number of build jobs and of host tests run at once (default:
# every processor).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" || exit 1
"$root/scripts/build.sh" || exit 1
jobs=${JOBS:-$(nproc)}

failed=0
cd "$root/build"
# One private session bus for the whole run, so the windows under test do not
# each start (and leave behind) a bus of their own; no accessibility bus.
NO_AT_BRIDGE=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24" \
  ctest --output-on-failure -j "$jobs" --timeout 600 || failed=1

cd "$root/web"
npx vitest run || failed=1
if [[ -f e2e/run.mjs ]]; then
  npm run --silent test:e2e || failed=1
fi
exit $failed
