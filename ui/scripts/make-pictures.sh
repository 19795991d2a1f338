#!/bin/sh
# Redraws the pictures of ui/assets with ImageMagick (apt-get install imagemagick),
# in IBM Plex Sans from node_modules (run npm ci first).
# The results are committed; the build itself never runs this.
set -eu
cd "$(dirname "$0")/.."
IM=${IM:-/usr/bin/convert}
FONTS=node_modules/@fontsource/ibm-plex-sans/files
SEMIBOLD=$FONTS/ibm-plex-sans-latin-600-normal.woff
REGULAR=$FONTS/ibm-plex-sans-latin-400-normal.woff
PETROL='#1f5f6b'
SAGE='#8fb3a0'
SAND='#e9dcc4'
OUT=assets
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# The mark: a petrol tile with a white Z and a sage dot.
mark() { # size file
  "$IM" -size 256x256 xc:none \
    -fill "$PETROL" -draw 'roundrectangle 8,8 247,247 52,52' \
    -fill none -stroke white -strokewidth 26 -draw 'stroke-linejoin round stroke-linecap round polyline 76,80 180,80 76,176 180,176' \
    -stroke none -fill "$SAGE" -draw 'circle 196,196 196,212' \
    -resize "$1x$1" "$2"
}
mark 256 "$OUT/logo-mark.png"

# The wordmark: the mark above the word "Talvero". The page shows it cropped to
# a 1320:355 box drawn at 126.6 % of the box width, 14.17 % of the box width to
# the left and 80.3 % up, so the word sits in that window of a 633 x 633 canvas:
# x 71..571, y 402..536 (box width 500).
mark 300 "$TMP/mark.png"
"$IM" -size 633x633 xc:none \
  "$TMP/mark.png" -geometry +166+70 -composite \
  -font "$SEMIBOLD" -pointsize 116 -fill "$PETROL" -gravity north -annotate +4+400 'Talvero' \
  -define webp:alpha-quality=90 -quality 90 "$OUT/logo-wordmark.webp"

# The lock-screen background: soft shapes on a pale gradient.
"$IM" -size 1600x1000 gradient:'#e4eeeb'-"$SAND" \
  \( -size 1600x1000 xc:none \
     -fill 'rgba(31,95,107,0.18)' -draw 'circle 1250,260 1250,620' \
     -fill 'rgba(143,179,160,0.30)' -draw 'circle 300,820 300,1180' \
     -fill 'rgba(255,255,255,0.35)' -draw 'circle 760,420 760,640' \
     -blur 0x40 \) -composite \
  -quality 80 "$OUT/lock-illustration.webp"

# The help picture of the social-charges table: a sample of its layout, no figures.
ROWS='Maladie-maternité|Indemnités journalières|Retraite de base|Retraite complémentaire|Invalidité-décès|Allocations familiales|CSG-CRDS|Formation professionnelle'
DRAW="$TMP/table.mvg"
: > "$DRAW"
y=96
echo "$ROWS" | tr '|' '\n' | while IFS= read -r label; do
  printf "fill '#f4f7f6' rectangle 24,%d 876,%d\n" "$y" $((y + 40)) >> "$DRAW"
  printf "fill '#1c2b30' text 40,%d '%s'\n" $((y + 27)) "$label" >> "$DRAW"
  printf "fill '#9aa7aa' text 700,%d '— €'\n" $((y + 27)) >> "$DRAW"
  y=$((y + 48))
done
"$IM" -size 900x500 xc:white \
  -font "$SEMIBOLD" -pointsize 26 -fill "$PETROL" -annotate +24+52 'Cotisations annuelles' \
  -font "$REGULAR" -pointsize 18 -draw "$(cat "$DRAW")" \
  +dither -colors 16 -strip "png8:$OUT/urssaf-cotisations-annuelles.png"
