#!/usr/bin/env bash
# Renders the dialog after a run of the shipped example (offscreen, no display
# needed) to docs/dialog.png, the picture the README shows (and docs/dialog.md), and the window
# "Reconstruction" of that run to docs/reconstruction-window.png.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/release-build.sh" tessarine-screenshot
build="$root/build/release"
mkdir -p "$root/examples/out"
cd "$root/examples"
runtime="$(mktemp -d)"  # Qt wants a private runtime folder; a fresh machine may have none
trap 'rm -rf "$runtime"' EXIT
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" "$build/gui/tessarine-screenshot" "$root/docs/dialog.png" \
  "$root/docs/reconstruction-window.png"
echo "screenshots: $root/docs/dialog.png, $root/docs/reconstruction-window.png"
