#!/usr/bin/env bash
# Draws the pictures of the report viewer and the closing screen (ImageMagick). They are checked
# in; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"

# Viewer glyphs, 16 x 16: a printer and an exit door, each also greyed for the disabled state.
convert -size 16x16 xc:none \
  -fill '#e8e8e8' -stroke '#404040' -draw 'rectangle 4,1 11,6' \
  -fill '#a0a0a0' -stroke '#303030' -draw 'rectangle 1,6 14,12' \
  -fill white -stroke '#404040' -draw 'rectangle 4,10 11,15' \
  -stroke '#606060' -draw 'line 5,12 10,12' -draw 'line 5,14 10,14' \
  -fill '#20c020' -stroke none -draw 'rectangle 12,8 13,9' druck.png
convert druck.png -colorspace Gray -fill white -colorize 45% druck_aus.png
convert -size 16x16 xc:none \
  -fill '#8b5a2b' -stroke '#402810' -draw 'rectangle 3,1 10,14' \
  -fill '#f0d040' -stroke none -draw 'rectangle 8,7 9,8' \
  -stroke '#c00000' -strokewidth 2 -draw 'line 11,8 15,8' -draw 'line 13,6 15,8' -draw 'line 13,10 15,8' ende.png
convert ende.png -colorspace Gray -fill white -colorize 45% ende_aus.png

# The maker's icon, 32 x 32: a yellow M on a navy disc.
convert -size 32x32 xc:none -fill '#000080' -stroke '#ffff00' -strokewidth 2 -draw 'circle 16,16 16,2' \
  -fill none -stroke '#ffff00' -strokewidth 3 -draw 'polyline 8,23 8,10 16,18 24,10 24,23' muvoka.png

# A landscape, 561 x 161: sky, sun, hills, a lake with reeds.
convert -size 561x161 gradient:'#6fa8dc'-'#d9ecff' \
  -fill '#ffe066' -stroke none -draw 'circle 470,40 470,18' \
  -fill '#5b8c3a' -draw 'ellipse 120,170 220,80 180,360' \
  -fill '#4a7a2c' -draw 'ellipse 380,175 260,95 180,360' \
  -fill '#3d6b8f' -draw 'ellipse 300,160 170,22 180,360' \
  -fill '#2f5320' -draw 'rectangle 140,120 142,150' -draw 'rectangle 146,115 148,150' -draw 'rectangle 152,122 154,150' \
  -quality 88 landschaft.jpg

# A speech bubble, 128 x 73, on a key colour that the closing screen makes transparent.
convert -size 128x73 xc:'#00ff00' \
  -fill '#ffff00' -stroke '#800000' -strokewidth 2 -draw 'roundrectangle 6,4 121,52 14,14' \
  -draw 'polygon 30,50 22,70 50,51' -stroke none -draw 'rectangle 31,48 48,52' \
  -quality 92 sprechblase.jpg

# The seasonal picture, 129 x 89: a carp in a pond.
convert -size 129x89 gradient:'#4f8fb0'-'#1d4f6a' \
  -fill '#c8902c' -stroke '#5a3a10' -draw 'ellipse 60,45 40,18 0,360' \
  -draw 'polygon 98,45 120,28 120,62' \
  -fill black -stroke none -draw 'circle 35,40 35,37' \
  -stroke '#5a3a10' -fill none -draw 'arc 45,32 75,58 200,340' \
  -quality 90 karpfen.jpg
