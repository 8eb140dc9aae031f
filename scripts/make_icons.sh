#!/usr/bin/env bash
# Draws the application icon with ImageMagick and writes the bundle icons to
# icons/. Run again after changing the drawing; the images are committed, and
# the build decodes icons/32x32.png into the window icon's pixels
# (cmake/WindowIcon.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
icons="$root/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A violet rounded square with a white "V" drawn as a polygon (no font needed).
convert -size 1024x1024 xc:none \
  -fill '#5b4bdb' -draw 'roundrectangle 32,32 992,992 200,200' \
  -fill white -draw 'polygon 232,250 392,250 512,640 632,250 792,250 586,800 438,800' \
  "$work/master.png"

convert "$work/master.png" -resize 32x32 -strip "$icons/32x32.png"
convert "$work/master.png" -resize 128x128 -strip "$icons/128x128.png"
convert "$work/master.png" -resize 256x256 -strip "$icons/128x128@2x.png"
convert "$work/master.png" -define icon:auto-resize=256,128,64,48,32,16 "$icons/icon.ico"
