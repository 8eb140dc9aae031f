# Sourced by the packaging tests: a scratch folder `$work` removed at exit, and
# `cmake --install` into it without losing the build folder's record of a real
# installation (`cmake --install` writes install_manifest.txt there). Needs
# `$build`; gives `fail` and `$failures`.
work=$(mktemp -d)
manifest="$build/install_manifest.txt"
[[ -f "$manifest" ]] && cp -p "$manifest" "$work.manifest"
# A record left by a root install may not be writable here; the folder is
# ours, so it can go (and comes back, ours, at exit).
rm -f "$manifest"
restore() {
  if [[ -f "$work.manifest" ]]; then mv "$work.manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
