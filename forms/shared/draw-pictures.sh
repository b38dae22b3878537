#!/usr/bin/env bash
# Draws the three box pictures (65 x 105): information, question, help. Run from this folder.
set -euo pipefail
cd "$(dirname "$0")"
font=$(fc-match -f '%{file}' 'Liberation Sans:bold')
draw() {  # name fill mark
  convert -size 65x105 xc:none \
    -fill "$2" -stroke '#1f2f4f' -strokewidth 2 -draw 'circle 32,44 32,16' \
    -fill white -stroke none -font "$font" -pointsize 40 -gravity north -annotate +0+22 "$3" \
    -define png:exclude-chunks=date,time -strip "$1.png"
}
draw info '#2f6fc0' 'i'
draw frage '#3a9a4a' '?'
# help: an open book under a question mark
convert -size 65x105 xc:none \
  -fill '#f4e8b0' -stroke '#6b4f1f' -strokewidth 2 -draw 'polygon 6,60 32,68 32,98 6,90' \
  -draw 'polygon 58,60 32,68 32,98 58,90' \
  -fill '#c04a2f' -stroke none -font "$font" -pointsize 44 -gravity north -annotate +0+6 '?' \
  -define png:exclude-chunks=date,time -strip hilfe.png
