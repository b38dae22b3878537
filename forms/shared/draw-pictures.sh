#!/usr/bin/env bash
# Draws the three box pictures: information, question (52 x 72), help (56 x 68). Each lies in the
# top left corner of its form's picture field, left of the box text and above the buttons (the
# help picture above the help lines). Run from this folder.
set -euo pipefail
cd "$(dirname "$0")"
font=$(fc-match -f '%{file}' 'Liberation Sans:bold')
draw() {  # name fill mark
  convert -size 52x72 xc:none \
    -fill "$2" -stroke '#1f2f4f' -strokewidth 2 -draw 'circle 26,36 26,14' \
    -fill white -stroke none -font "$font" -pointsize 32 -gravity center -annotate +0+0 "$3" \
    -define png:exclude-chunks=date,time -strip "$1.png"
}
draw info '#2f6fc0' 'i'
draw frage '#3a9a4a' '?'
# help: an open book under a question mark
convert -size 56x68 xc:none \
  -fill '#f4e8b0' -stroke '#6b4f1f' -strokewidth 2 -draw 'polygon 4,38 28,44 28,66 4,60' \
  -draw 'polygon 52,38 28,44 28,66 52,60' \
  -fill '#c04a2f' -stroke none -font "$font" -pointsize 36 -gravity north -annotate +0+0 '?' \
  -define png:exclude-chunks=date,time -strip hilfe.png
