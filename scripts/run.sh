#!/usr/bin/env bash
# Sets up, builds the app and its engine (nothing else) and starts Veska as the
# user who runs it. JOBS sets the number of build jobs (default: every processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" veska
exec "$root/build/veska" "$@"
