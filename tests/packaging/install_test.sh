#!/usr/bin/env bash
# Installs Veska into a temporary prefix and builds its Debian package, then
# checks both hold exactly the expected files, stripped programs and libraries
# among them (the engine too, which runs from the package's files alone, on any
# x86-64 processor and with the code for this one), the copyright file with
# every licence they ship, that the desktop entry and the AppStream metainfo
# validate, that the icons have the sizes of their folders, and that the
# README's uninstall steps leave the prefix as it was.
# Usage: install_test.sh <build dir> <identifier> <source dir>
set -euo pipefail
build=$1
id=$2
source=$3
source "$(dirname "$0")/scratch_install.sh"

# The engine's libraries, and ggml's CPU backend once per instruction-set level.
engine_libraries=(libggml-base.so.0 libggml.so.0 libllama.so.0 libllama-common.so.0 libmtmd.so.0
  libllama-server-impl.so)
for level in x64 sse42 sandybridge ivybridge piledriver haswell skylakex cannonlake cascadelake icelake \
  cooperlake zen4 alderlake sapphirerapids; do
  engine_libraries+=("libggml-cpu-$level.so")
done
expected=$(sort <<LIST
bin/veska
libexec/veska/llama-server
$(printf 'libexec/veska/%s\n' "${engine_libraries[@]}")
share/doc/veska-desktop/copyright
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
done
for file in bin/veska $(cd "$work/prefix" && echo libexec/veska/*); do
  stripped "$work/prefix/$file" || fail "$file is not stripped"
done

# The copyright file is in Debian's machine-readable format, and carries
# Veska's licence, llama.cpp's MIT notice, and a paragraph with its licence's
# full text for every npm package the page's bundle is built from.
copyright_faults() {
  python3 - "$1" "$source/web/package-lock.json" <<'CHECK'
import json, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
lock = json.load(open(sys.argv[2], encoding="utf-8"))
paragraphs = []
for block in text.strip("\n").split("\n\n"):
    fields, name = {}, None
    for line in block.split("\n"):
        if line.startswith(" ") and name:
            fields[name] += "\n" + line[1:]
        elif re.match(r"^[A-Za-z-]+: ?", line):
            name, value = line.split(":", 1)
            fields[name] = value.strip()
        else:
            print(f"not a field or a continuation: {line!r}")
    paragraphs.append(fields)
header, files = paragraphs[0], paragraphs[1:]
if header.get("Format") != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    print(f"the first paragraph names no format 1.0: {header}")
for fields in files:
    for name in ("Files", "Copyright", "License"):
        if not fields.get(name, "").strip():
            print(f"paragraph {fields.get('Files')} has no {name}")
by_files = {fields.get("Files"): fields for fields in files}
veska = by_files.get("*", {})
if not veska.get("License", "").startswith("proprietary"):
    print(f"Veska's own licence is {veska.get('License')!r}")
engine = by_files.get("libexec/veska/*", {}).get("License", "")
if not (engine.startswith("MIT\n") and "The ggml authors" in engine and "Permission is hereby granted" in engine):
    print(f"llama.cpp's MIT notice is missing: {engine[:80]!r}")
for path, entry in lock["packages"].items():
    if not path or entry.get("dev") or entry.get("devOptional"):
        continue
    licence = by_files.get(path + "/*", {}).get("License", "")
    if len(licence.split("\n")) < 3:
        print(f"{path} ({entry.get('license')}) has no licence text")
CHECK
}
copyright="$work/prefix/share/doc/veska-desktop/copyright"
faults=$(copyright_faults "$copyright" 2>&1) && [[ -z "$faults" ]] || fail "the copyright file:"$'\n'"$faults"
# The notices of what the engine's libraries carry, its vendored HTTP library among them.
grep -q "Copyright (c) 2017 yhirose" "$copyright" || fail "the copyright file lacks cpp-httplib's notice, which the engine carries"
# Kept for the package's to match: the uninstall steps below remove it.
cp "$copyright" "$work/copyright.installed"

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
# The package's engine runs from its own files, wherever it is started from:
# the program and every library and backend find what they link in the system
# or beside themselves (their run path is their own folder, nothing of the
# build), and the package depends on what they take from the system.
dpkg-deb -x "$deb" "$work/root"
engine_dir="$work/root/usr/libexec/veska"
engine="$engine_dir/llama-server"
for file in "$work/root/usr/bin/veska" "$engine_dir"/*; do
  stripped "$file" || fail "the packaged ${file#"$work/root/"} is not stripped"
done
version=$(cd / && env -u LD_LIBRARY_PATH "$engine" --version 2>&1) || fail "the packaged llama-server --version failed: $version"
[[ "$version" == *"version: "* ]] || fail "the packaged llama-server --version printed: $version"
# It runs this processor's own code: the CPU backend it loads is its own, and
# on a processor with AVX2 one that uses it.
devices=$(cd / && env -u LD_LIBRARY_PATH "$engine" -lv 4 --list-devices 2>&1) || fail "the packaged llama-server --list-devices failed: $devices"
backend=$(sed -n 's/.*loaded CPU backend from \(.*\)$/\1/p' <<<"$devices")
[[ "$backend" == "$engine_dir"/libggml-cpu-*.so ]] || fail "the packaged llama-server loaded its CPU backend from '$backend'"
if grep -qw avx2 /proc/cpuinfo; then
  case ${backend##*/} in
    libggml-cpu-x64.so | libggml-cpu-sse42.so | libggml-cpu-sandybridge.so | libggml-cpu-ivybridge.so | \
      libggml-cpu-piledriver.so) fail "the packaged llama-server chose ${backend##*/} on a processor with AVX2" ;;
  esac
fi
for file in "$engine_dir"/*; do
  name=${file##*/}
  # RPATH, not RUNPATH: the loader searches it before LD_LIBRARY_PATH.
  runpath=$(readelf -d "$file" | sed -n 's/.*(RPATH).*\[\(.*\)\]/\1/p')
  [[ "$runpath" == '$ORIGIN' ]] || fail "$name looks for libraries in '$runpath', not its own folder first"
  ! readelf -d "$file" | grep -q '(RUNPATH)' || fail "$name has a RUNPATH, which LD_LIBRARY_PATH would come before"
  while read -r library _ resolved _; do
    [[ -z "$library" || "$library" == linux-vdso.so.* || "$library" == /* ]] && continue
    if [[ "$resolved" == "not" ]]; then
      fail "$name needs $library, which is nowhere"
    elif [[ -e "$engine_dir/$library" ]]; then
      [[ "$resolved" == "$engine_dir/$library" ]] || fail "$name takes $library from $resolved, not beside it"
    elif [[ "$resolved" != /lib/* && "$resolved" != /usr/lib/* ]]; then
      fail "$name takes $library from $resolved"
    fi
  done < <(cd / && env -u LD_LIBRARY_PATH ldd "$file" | sed 's/(0x[0-9a-f]*)//')
done
# Any x86-64 processor runs it: none of its code but the backends for later
# processors is AVX (or later), whose instructions all have names starting with "v".
for file in "$engine_dir"/*; do
  case ${file##*/} in
    libggml-cpu-x64.so | libggml-cpu-sse42.so) ;;
    libggml-cpu-*) continue ;;
  esac
  vex=$(objdump -d --no-show-raw-insn "$file" | grep -cP '^\s+[0-9a-f]+:\s+v[a-z0-9]+\s' || true)
  [[ "$vex" == 0 ]] || fail "${file##*/} has $vex AVX instructions"
done

cmp -s "$work/root/usr/share/doc/veska-desktop/copyright" "$work/copyright.installed" \
  || fail "the package's copyright file is not the installed one"

# Both descriptions tell, before anyone installs, that the computer joins a network.
description=$(dpkg-deb -f "$deb" Description)
(($(wc -l <<<"$description") > 2)) || fail "the package's description is one line: $description"
for text in "$description" "$(cat "$work/root/usr/share/metainfo/$id.metainfo.xml")"; do
  [[ "$(tr -s ' \n' '  ' <<<"$text")" == *"joins the network and answers other people's prompts"* ]] ||
    fail "a description does not say that the computer joins the network: $text"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libarchive13 libsecret-1-0 libxss1 libstdc++6 libgcc-s1; do
  [[ "$depends" == *"$library"* ]] || fail "package does not depend on $library (Depends: $depends)"
done
[[ "$(dpkg-deb -f "$deb" Package)" == "veska-desktop" ]] || fail "package name is $(dpkg-deb -f "$deb" Package)"

((failures == 0)) || exit 1
echo "install and package hold the expected files; the packaged engine runs; uninstalling leaves the prefix as it was"
