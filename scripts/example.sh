#!/usr/bin/env bash
# Builds tessarine and computes the hologram of the shipped example picture
# into examples/out/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/release-build.sh" tessarine-cli
build="$root/build/release"

mkdir -p "$root/examples/out"
cd "$root/examples"
# letter.toml holds the set-up: the optics, the grid, the picture, the model
# and the hologram's size (512 x 512, no template file needed). The output is
# named here; a set-up file never names it. --reconstruct also writes what the
# hologram shows at the focus.
"$build/cli/tessarine-cli" --setup letter.toml --output out/letter-hologram.png \
  --reconstruct out/letter-reconstruction.png
echo "hologram: $root/examples/out/letter-hologram.png"
echo "its reconstruction: $root/examples/out/letter-reconstruction.png"
