#!/usr/bin/env bash
# Draws the two pictures of the pages with ImageMagick: the splash picture (320 x 280, 8-bit RGB) and the
# brand logo (60 x 57, 8-bit RGBA). Run by hand when the artwork changes; the results are committed.
set -euo pipefail
cd "$(dirname "$0")/../web"

# A pigeon in flight, drawn on a 100 x 100 grid.
pigeon() {
  local colour=$1
  echo "fill $colour stroke none
        ellipse 50,55 24,13 0,360
        circle 74,44 74,52
        polygon 81,43 92,46 81,48
        polygon 36,50 14,30 34,36 52,50
        polygon 40,52 20,14 46,28 60,50
        polygon 28,56 6,50 8,66 30,62"
}

convert -size 320x280 radial-gradient:'#14406a'-'#06192b' \
  \( -size 320x280 xc:none -fill none -stroke '#f4c85d40' -strokewidth 2 \
     -draw "circle 160,120 160,20" -draw "circle 160,120 160,45" \) -composite \
  \( -size 100x100 xc:none -draw "$(pigeon '#f7d37b')" -resize 190x190 \) -geometry +65+28 -composite \
  -depth 8 -strip PNG24:vandrel-splash.png

convert -size 60x57 xc:none -fill '#06192b' -draw "roundrectangle 1,0 58,56 12,12" \
  \( -size 100x100 xc:none -draw "$(pigeon '#f4c85d')" -resize 52x52 \) -geometry +4+3 -composite \
  -depth 8 -strip PNG32:vandrel-icon.png

mkdir -p ../config/icons
convert -size 64x64 xc:none -fill '#06192b' -draw "roundrectangle 0,0 63,63 14,14" \
  \( -size 100x100 xc:none -draw "$(pigeon '#f4c85d')" -resize 58x58 \) -geometry +3+4 -composite \
  -depth 8 -strip PNG32:../config/icons/vandrel.png
