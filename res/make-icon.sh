#!/usr/bin/env bash
# Renders the program's icon, res/tarnwick.svg, into the PNGs the desktop and the window use:
# res/icons/tarnwick-N.png for each size below. Needs rsvg-convert (librsvg2-bin); run it
# again after a change to the SVG and commit the PNGs, so a build needs no renderer.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p icons
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" tarnwick.svg --output "icons/tarnwick-$size.png"
done
