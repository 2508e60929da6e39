#!/usr/bin/env bash
# Draws the stub's icon and writes it as a Windows .ico file with a 16x16
# and a 32x32 image (32-bit colour with alpha): a blue rounded square with a
# white arrow pointing down into a tray, the usual picture for "install".
# Drawn here so that no image file has to be kept in the tree.
#   make_icon.sh <output.ico>
set -euo pipefail
out=${1:?usage: make_icon.sh <output.ico>}

bytes=""  # the file, as printf escapes
le16() { printf -v hex '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); bytes+=$hex; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
byte() { printf -v hex '\\x%02x' $(($1 & 255)); bytes+=$hex; }

# Colour of the pixel at (u, v) of a 32x32 drawing, as "b g r a".
pixel() {
  local u=$1 v=$2
  # Outside the rounded square [1, 30] x [1, 30] with corners of radius 5.
  local cu=$u cv=$v
  ((cu < 6)) && cu=6; ((cu > 25)) && cu=25
  ((cv < 6)) && cv=6; ((cv > 25)) && cv=25
  local du=$((u - cu)) dv=$((v - cv))
  local d2=$((du * du + dv * dv))
  if ((u < 1 || u > 30 || v < 1 || v > 30 || d2 > 25)); then echo "0 0 0 0"; return; fi
  # Border: the outermost ring.
  if ((u == 1 || u == 30 || v == 1 || v == 30 || d2 > 16)); then echo "110 50 20 255"; return; fi
  # White arrow: shaft, head, then the tray below it.
  local mid2=$((2 * u - 31))  # twice the distance from the centre line
  ((mid2 < 0)) && mid2=$((-mid2))
  if ((v >= 6 && v <= 14 && mid2 <= 5)) || ((v >= 15 && v <= 21 && mid2 <= 2 * (21 - v) + 1)) ||
     ((v >= 23 && v <= 25 && u >= 8 && u <= 23)); then
    echo "255 255 255 255"; return
  fi
  # Blue, lighter at the top.
  echo "$((235 - 3 * v)) $((150 - 2 * v)) $((60 - v)) 255"
}

# One icon image: BITMAPINFOHEADER, pixels bottom-up (BGRA), AND mask.
image() {
  local size=$1 x y
  le32 40; le32 "$size"; le32 $((2 * size)); le16 1; le16 32
  le32 0; le32 $((size * size * 4 + size * 4)); le32 0; le32 0; le32 0; le32 0
  local mask=()
  for ((y = size - 1; y >= 0; y--)); do
    local row=0
    for ((x = 0; x < size; x++)); do
      # Sample the 32x32 drawing at the centre of this pixel.
      local b g r a
      read -r b g r a <<<"$(pixel $(((2 * x + 1) * 32 / (2 * size))) $(((2 * y + 1) * 32 / (2 * size))))"
      byte "$b"; byte "$g"; byte "$r"; byte "$a"
      ((a == 0)) && row=$((row | 1 << (31 - x)))
    done
    mask+=("$row")
  done
  # Rows of the mask are 32 bits, most significant bit first.
  for row in "${mask[@]}"; do
    byte $((row >> 24)); byte $((row >> 16)); byte $((row >> 8)); byte "$row"
  done
}

sizes=(16 32)
# ICONDIR, then one ICONDIRENTRY per image, then the images.
le16 0; le16 1; le16 ${#sizes[@]}
offset=$((6 + 16 * ${#sizes[@]}))
for size in "${sizes[@]}"; do
  length=$((40 + size * size * 4 + size * 4))
  byte "$size"; byte "$size"; byte 0; byte 0; le16 1; le16 32; le32 "$length"; le32 "$offset"
  offset=$((offset + length))
done
for size in "${sizes[@]}"; do image "$size"; done
printf '%b' "$bytes" >"$out.tmp"
mv "$out.tmp" "$out"
