#!/usr/bin/env bash
# Makes the pictures of the example's reconstruction that the README and
# docs/reconstruction.md show, from the shipped example, with tessarine-cli:
#   docs/example-hologram.png            the example's 512 x 512 hologram
#   docs/example-reconstruction.png      its reconstruction at the focus (1024 x 1024, shown at half size)
#   docs/example-reconstruction-detail.png  the letter's corner of it, 128 x 128 pixels enlarged 4 times
#   docs/reconstruction-displays.png     the same corner in the three mappings: linear, sqrt, log 30 dB
#   docs/reconstruction-point.png        one object point's reconstruction, log over 60 dB
# Cropping and side-by-side pictures take ImageMagick, which this script
# installs; the program itself needs none of it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/release-build.sh" tessarine-cli
if ! command -v convert >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
fi
cli="$root/build/release/cli/tessarine-cli"
docs="$root/docs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# No time stamps, so that an unchanged picture makes the same file.
im=(convert -define png:exclude-chunks=date,time)

cd "$root/examples"
"$cli" --setup letter.toml --output "$work/hologram.png" --reconstruct "$work/sqrt.png" --quiet
for display in linear log; do
  "$cli" reconstruct --setup letter.toml --hologram "$work/hologram.png" --output "$work/$display.png" \
    --display "$display" --quiet
done
cp "$work/hologram.png" "$docs/example-hologram.png"
"${im[@]}" "$work/sqrt.png" -filter box -resize 512x512 "$docs/example-reconstruction.png"
# The axis is pixel 512 of 1024 and the pitch 0.0645 mm; the letter spans 0 to
# 6 mm in x and y, pixels 512 to 605.
crop=(-crop 128x128+496+496 +repage -filter point -resize 400%)
"${im[@]}" "$work/sqrt.png" "${crop[@]}" "$docs/example-reconstruction-detail.png"
"${im[@]}" \( "$work/linear.png" "${crop[@]}" \) \( "$work/sqrt.png" "${crop[@]}" \) \
  \( "$work/log.png" "${crop[@]}" \) -bordercolor white -border 4 +append "$docs/reconstruction-displays.png"

# One black pixel of the letter's picture, at (2, 3) mm.
"${im[@]}" -size 24x24 xc:white -fill black -draw 'point 8,12' -type bilevel "BMP3:$work/point.bmp"
"$cli" --setup letter.toml --input "$work/point.bmp" --output "$work/point-hologram.png" \
  --reconstruct "$work/point.png" --display log --display-range 60 --quiet
"${im[@]}" "$work/point.png" -filter box -resize 512x512 "$docs/reconstruction-point.png"
echo "pictures: $docs/example-hologram.png, example-reconstruction.png, example-reconstruction-detail.png," \
  "reconstruction-displays.png, reconstruction-point.png"
