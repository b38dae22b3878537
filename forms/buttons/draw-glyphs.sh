#!/usr/bin/env bash
# Draws the glyphs of the "no" and "help" button kinds (20 x 20), in the manner of the OK, cancel
# and close glyphs beside them. Run from this folder; the pictures are checked in.
set -euo pipefail
cd "$(dirname "$0")"
font=$(fc-match -f '%{file}' 'Liberation Sans:bold')
# no: a red ring with a bar across
convert -size 20x20 xc:none -fill none -stroke '#c00000' -strokewidth 2 -draw 'circle 10,10 10,3' \
  -draw 'line 5,15 15,5' -define png:exclude-chunks=date,time -strip no.png
# help: a blue question mark
convert -size 20x20 xc:none -fill '#1f4fbf' -stroke none -font "$font" -pointsize 18 -gravity center \
  -annotate +0+0 '?' -define png:exclude-chunks=date,time -strip help.png
