#!/usr/bin/env bash
# Renders the dialog after a run of the shipped example (offscreen, no display
# needed) to docs/dialog.png, the picture the README shows.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARINE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tessarine-screenshot >/dev/null
mkdir -p "$root/examples/out"
cd "$root/examples"
runtime="$(mktemp -d)"  # Qt wants a private runtime folder; a fresh machine may have none
trap 'rm -rf "$runtime"' EXIT
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" "$build/ui/tessarine-screenshot" "$root/docs/dialog.png"
echo "screenshot: $root/docs/dialog.png"
