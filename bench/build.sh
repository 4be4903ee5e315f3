#!/usr/bin/env bash
# Sourced by the bench scripts: installs what building needs and builds the
# benchmark targets named in $@ (Release) into $build.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARINE_BUILD_BENCHMARKS=ON \
  -DTESSARINE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
