#!/usr/bin/env bash
# Installs what the build needs and builds the given targets in build/release
# (Release, no tests). Used by the scripts that run the shipped example.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARINE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
