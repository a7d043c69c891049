#!/usr/bin/env bash
# Draws the application icon once at 1024 px and writes the sizes the executable embeds.
# The PNGs are committed; run this only to change the design.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
convert -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#3b6cf6-#7a3cf0' \) -compose over -composite \
  \( -size 1024x1024 xc:black -fill white -draw "roundrectangle 48,48 975,975 200,200" \) \
  -alpha off -compose copy_opacity -composite "$tmp/base.png"
convert "$tmp/base.png" \
  -fill none -stroke white -strokewidth 64 -draw "roundrectangle 232,262 792,802 72,72" \
  -fill white -stroke none -draw "rectangle 232,262 792,400" \
  -fill white -draw "roundrectangle 330,170 394,330 28,28" -draw "roundrectangle 630,170 694,330 28,28" \
  -fill none -stroke white -strokewidth 72 -draw "stroke-linecap round stroke-linejoin round polyline 370,590 478,694 666,500" \
  "$tmp/full.png"
for size in 16 24 32 48 64 128 256; do
  convert "$tmp/full.png" -filter Lanczos -resize ${size}x${size} -strip PNG32:rizori-${size}.png
done
