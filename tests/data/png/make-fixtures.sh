#!/usr/bin/env bash
# The PNG fixtures of tests/png_codec_test.cpp, made by ImageMagick 6 (Debian's
# imagemagick package; not needed to build or test, only to remake them): run
# this script in this folder. One 13 x 9 picture, drawn by -fx so that every
# run gives the same pixels (black at the top left, 13 columns and 9 rows so
# that rows end inside a byte and every Adam7 pass has pixels), saved in each
# PNG colour type and depth, plain and interlaced, and the plain ones once more
# as 24-bit BMP (BMP3: the 40-byte header) decoded by ImageMagick itself: the
# colours the codec must give. The 16-bit files come from the 8-bit picture,
# so their samples are v * 257 and their top bytes the BMP's values.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

im=(convert -define png:exclude-chunks=date,time)
# Red across, green down, blue in a repeating pattern.
"${im[@]}" -size 13x9 xc: -channel R -fx 'i/12' -channel G -fx 'j/8' -channel B -fx '((i+2*j)%4)/3' \
  +channel -depth 8 -strip PNG24:source.png
# Alpha that varies, to show that it is ignored.
alpha=(-alpha set -channel A -fx '1-((i+j)%3)/2' +channel)

make() {  # make NAME ARGS...: NAME.png and NAME-interlaced.png from source.png
  local name="$1"
  shift
  "${im[@]}" source.png "$@" -strip -interlace none "$name.png"
  "${im[@]}" source.png "$@" -strip -interlace PNG "$name-interlaced.png"
  "${im[@]}" "$name.png" -alpha off -type TrueColor BMP3:"$name.bmp"
}
gray=(-colorspace Gray -define png:color-type=0)
make gray1 "${gray[@]}" -threshold 50% -define png:bit-depth=1
make gray2 "${gray[@]}" -depth 2 -define png:bit-depth=2
make gray4 "${gray[@]}" -depth 4 -define png:bit-depth=4
make gray8 "${gray[@]}" -depth 8 -define png:bit-depth=8
make gray16 "${gray[@]}" -depth 8 -depth 16 -define png:bit-depth=16
make ga8 -colorspace Gray "${alpha[@]}" -depth 8 -define png:color-type=4 -define png:bit-depth=8
make ga16 -colorspace Gray -depth 8 "${alpha[@]}" -depth 16 -define png:color-type=4 -define png:bit-depth=16
make rgb8 -depth 8 -define png:color-type=2 -define png:bit-depth=8
make rgb16 -depth 16 -define png:color-type=2 -define png:bit-depth=16
make rgba8 "${alpha[@]}" -depth 8 -define png:color-type=6 -define png:bit-depth=8
make rgba16 "${alpha[@]}" -depth 16 -define png:color-type=6 -define png:bit-depth=16
# Palettes of 2, 3, 11 and 40 colours: all but the first shorter than their
# depth could address.
make palette1 +dither -colors 2 -define png:color-type=3 -define png:bit-depth=1
make palette2 +dither -colors 3 -define png:color-type=3 -define png:bit-depth=2
make palette4 +dither -colors 11 -define png:color-type=3 -define png:bit-depth=4
make palette8 +dither -colors 40 -define png:color-type=3 -define png:bit-depth=8
rm source.png
