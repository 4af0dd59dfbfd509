#!/usr/bin/env bash
# Draws the program's icon, res/tarnwick.png (128x128): an envelope with three arrows fanning
# out of it, one list going out to many files. Needs ImageMagick; run it again after a change.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 128x128 xc:none \
  -fill '#f4f1e8' -stroke '#35506b' -strokewidth 4 \
  -draw 'roundrectangle 6,34 82,94 6,6' \
  -fill none -draw 'polyline 8,38 44,68 80,38' \
  -strokewidth 3 -draw 'line 8,92 34,64' -draw 'line 80,92 54,64' \
  -stroke '#d9822b' -strokewidth 7 -fill none \
  -draw 'line 84,56 106,28' -draw 'line 86,64 112,64' -draw 'line 84,72 106,100' \
  -stroke none -fill '#d9822b' \
  -draw 'polygon 114,18 96,26 110,38' \
  -draw 'polygon 124,64 108,54 108,74' \
  -draw 'polygon 114,110 110,90 96,102' \
  -depth 8 -define png:color-type=6 tarnwick.png
