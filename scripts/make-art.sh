#!/usr/bin/env bash
# Draws the program's own pointer and icon images with ImageMagick (run once; the results are
# kept in resources/). The hand cursor gets a cursor header with its hot spot at the fingertip.
set -euo pipefail
cd "$(dirname "$0")/../resources"
tmp=$(mktemp -d)
convert -size 32x32 xc:none -fill white -stroke black -strokewidth 1.5 \
  -draw "roundrectangle 9,2 14,18 2,2" -draw "roundrectangle 14,8 19,19 2,2" -draw "roundrectangle 19,9 24,20 2,2" \
  -draw "roundrectangle 24,11 28,21 2,2" -draw "roundrectangle 9,14 28,30 5,5" -draw "polygon 9,18 4,13 2,15 9,26" \
  PNG32:"$tmp/hand.png"
convert "$tmp/hand.png" -define icon:auto-resize=32 HAND-M.CUR
python3 - <<'PY'
b = bytearray(open('HAND-M.CUR', 'rb').read())
b[2] = 2                 # resource type 2: a cursor
b[10], b[12] = 9, 2      # hot spot x, y
open('HAND-M.CUR', 'wb').write(bytes(b))
PY
convert -size 32x32 xc:none -fill "#2f6f9f" -stroke "#1d4563" -strokewidth 1 -draw "roundrectangle 3,8 28,24 3,3" \
  -fill white -stroke none -draw "polygon 8,16 14,11 14,14 22,14 22,18 14,18 14,21" -draw "polygon 24,16 18,11 18,21" \
  PNG32:"$tmp/drag.png"
convert "$tmp/drag.png" drag.ico
convert -size 256x256 xc:none -fill "#1f7a4d" -draw "roundrectangle 16,16 240,240 36,36" -fill white \
  -draw "rectangle 56,60 200,76" -draw "rectangle 56,104 200,120" -draw "rectangle 56,148 150,164" \
  -fill "#f2c94c" -draw "polygon 150,196 220,126 236,142 166,212 146,216" PNG32:velloran.png
rm -rf "$tmp"
