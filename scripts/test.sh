#!/usr/bin/env bash
# Builds tessarine with warnings as errors and runs every test suite.
# Exits non-zero on any build failure or failing test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build/test"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DTESSARINE_BUILD_TESTS=ON -DTESSARINE_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
