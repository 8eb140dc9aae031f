#!/usr/bin/env bash
# Installs Veska into a temporary prefix and builds its Debian package, then
# checks both hold exactly the expected files, that the desktop entry and the
# AppStream metainfo validate, and that the icons have the sizes of their folders.
# Usage: install_test.sh <build dir> <identifier>
set -euo pipefail
build=$1
id=$2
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
share/applications/$id.desktop
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/metainfo/$id.metainfo.xml
LIST
)

# --- cmake --install into a temporary prefix ---
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
[[ "$installed" == "$expected" ]] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$installed"))"
[[ -x "$work/prefix/bin/veska" ]] || fail "bin/veska is not executable"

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

# --- the Debian package ---
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
[[ "$packaged" == "$expected" ]] || fail "packaged files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$packaged"))"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libarchive13 libsecret-1-0 libxss1; do
  [[ "$depends" == *"$library"* ]] || fail "package does not depend on $library (Depends: $depends)"
done
[[ "$(dpkg-deb -f "$deb" Package)" == "veska-desktop" ]] || fail "package name is $(dpkg-deb -f "$deb" Package)"

((failures == 0)) || exit 1
echo "install and package hold the expected files"
