#!/usr/bin/env bash
# Builds tessarine and computes the hologram of the shipped example picture
# into examples/out/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/release-build.sh" tessarine-cli
build="$root/build/release"

mkdir -p "$root/examples/out"
cd "$root/examples"
# The template none.bmp in this folder sets the hologram's size (512 x 512) and
# its black-and-white palette; the grid below fills it.
"$build/cli/tessarine-cli" \
  --focus 2500 --length-wave 0.00066 --beta 3 \
  --xmin -6.4 --xmax 6.4 --ymin -6.4 --ymax 6.4 --delta 0.025 \
  --size-pixels 4 --model pixels \
  --input letter.bmp --output out/letter-hologram.bmp --template none.bmp
echo "hologram: $root/examples/out/letter-hologram.bmp"
