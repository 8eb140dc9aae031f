#!/usr/bin/env bash
# Installs Veska into a temporary prefix and builds its Debian package, then
# checks both hold exactly the expected files, stripped programs among them
# (the engine too, which runs from the package's files alone), that the desktop
# entry and the AppStream metainfo validate, that the icons have the sizes of
# their folders, and that the README's uninstall steps leave the prefix as it was.
# Usage: install_test.sh <build dir> <identifier> <source dir>
set -euo pipefail
build=$1
id=$2
source=$3
work=$(mktemp -d)
# `cmake --install` records what it installed in the build folder; a real
# installation's record must survive this test's temporary one.
manifest="$build/install_manifest.txt"
[[ -f "$manifest" ]] && cp -p "$manifest" "$work.manifest"
restore() {
  if [[ -f "$work.manifest" ]]; then mv "$work.manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expected=$(sort <<LIST
bin/veska
libexec/veska/llama-server
share/applications/$id.desktop
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/metainfo/$id.metainfo.xml
LIST
)

# Installed programs keep no symbol table and no debug sections.
stripped() { ! readelf -S --wide "$1" | grep -qE ' \.(symtab|debug_[a-z]+) '; }

# --- cmake --install into a temporary prefix, laid out like /usr/local ---
base_layout=(bin etc include lib sbin share share/man src)
for folder in "${base_layout[@]}"; do mkdir -p "$work/prefix/$folder"; done
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
[[ "$installed" == "$expected" ]] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$installed"))"
for program in bin/veska libexec/veska/llama-server; do
  [[ -x "$work/prefix/$program" ]] || fail "$program is not executable"
  stripped "$work/prefix/$program" || fail "$program is not stripped"
done

desktop="$work/prefix/share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejected $id.desktop"
# The dock ties the window to this entry by its class, and shows the entry's icon.
for line in "Exec=veska" "Icon=$id" "StartupWMClass=$id" "Name=Veska"; do
  grep -qx "$line" "$desktop" || fail "$id.desktop lacks $line"
done
appstreamcli validate --no-net --pedantic "$work/prefix/share/metainfo/$id.metainfo.xml" \
  || fail "appstreamcli rejected $id.metainfo.xml"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3*256+$4 "x" $7*256+$8}'; }
for size in 32x32 128x128 256x256; do
  icon="$work/prefix/share/icons/hicolor/$size/apps/$id.png"
  [[ -f "$icon" ]] && [[ "$(png_size "$icon")" == "$size" ]] || fail "icon in $size is $(png_size "$icon" 2>/dev/null)"
done

# The README's uninstall steps, run on this prefix, leave only what was there before.
steps=$(awk '/^To uninstall:/ {found = 1; next} found && /^    / {print substr($0, 5); got = 1; next} got && NF {exit}' \
  "$source/README.md")
[[ -n "$steps" ]] || fail "README.md has no uninstall steps"
steps=${steps//\/usr\/local/$work/prefix}
steps=${steps//sudo /}
(set -e; eval "$steps") || fail "the README's uninstall steps failed"
left=$(cd "$work/prefix" && find . -mindepth 1 | sed 's|^\./||' | sort)
before=$(printf '%s\n' "${base_layout[@]}" | sort)
[[ "$left" == "$before" ]] || fail "after the README's uninstall steps the prefix differs:"$'\n'"$(diff <(echo "$before") <(echo "$left"))"

# --- the Debian package ---
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
[[ "$packaged" == "$expected" ]] || fail "packaged files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$packaged"))"
# The package's engine runs from its own files: it starts, and needs no
# library the package does not depend on (it uses none but the C and C++ runtimes).
dpkg-deb -x "$deb" "$work/root"
engine="$work/root/usr/libexec/veska/llama-server"
stripped "$engine" || fail "the packaged llama-server is not stripped"
stripped "$work/root/usr/bin/veska" || fail "the packaged veska is not stripped"
version=$("$engine" --version 2>&1) || fail "the packaged llama-server --version failed: $version"
[[ "$version" == *"version: "* ]] || fail "the packaged llama-server --version printed: $version"
libraries=$(readelf -d "$engine" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
[[ "$libraries" == "ld-linux-x86-64.so.2 libc.so.6 libgcc_s.so.1 libm.so.6 libstdc++.so.6 " ]] || fail "llama-server links $libraries"
# Any x86-64 processor runs it: none of its code is AVX (or later), whose
# instructions all have names starting with "v".
vex=$(objdump -d --no-show-raw-insn "$engine" | grep -cP '^\s+[0-9a-f]+:\s+v[a-z0-9]+\s' || true)
[[ "$vex" == 0 ]] || fail "llama-server has $vex AVX instructions"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libarchive13 libsecret-1-0 libxss1; do
  [[ "$depends" == *"$library"* ]] || fail "package does not depend on $library (Depends: $depends)"
done
[[ "$(dpkg-deb -f "$deb" Package)" == "veska-desktop" ]] || fail "package name is $(dpkg-deb -f "$deb" Package)"

((failures == 0)) || exit 1
echo "install and package hold the expected files; the packaged engine runs; uninstalling leaves the prefix as it was"
