#!/usr/bin/env bash
# The page's production build, as ./scripts/run.sh makes it, prints no warning:
# a user who builds the app can act on nothing the bundler would say.
set -euo pipefail
web="$1/web"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
said=$(cd "$web" && npx vite build --outDir "$out" --emptyOutDir --logLevel warn 2>&1)
if [[ -n "$said" ]]; then
  printf '%s\n' "$said"
  echo "FAIL: the page's build printed the lines above"
  exit 1
fi
echo "the page's build printed nothing"
