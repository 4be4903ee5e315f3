#!/usr/bin/env bash
# Builds the libFuzzer targets listed in fuzz/targets.txt with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a bounded
# time (default 60 s, TESSARINE_FUZZ_SECONDS to change) from its seed corpus in
# fuzz/corpus. Any crash, leak, sanitizer report or timeout fails the script;
# the input that caused it is kept in build/fuzz/findings.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
seconds="${TESSARINE_FUZZ_SECONDS:-60}"
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARINE_BUILD_TESTS=OFF -DTESSARINE_BUILD_GUI=OFF -DTESSARINE_BUILD_PYTHON=OFF -DTESSARINE_BUILD_MPI=OFF -DTESSARINE_BUILD_FUZZERS=ON >/dev/null
# The targets and their seed folders, from the list fuzz/CMakeLists.txt builds.
targets=()
seed_folders=()
while read -r target seeds _; do
  targets+=("$target")
  seed_folders+=("$seeds")
done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$root/fuzz/targets.txt")
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

findings="$build/findings"
mkdir -p "$findings"
status=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  seeds="$root/fuzz/corpus/${seed_folders[$i]}"
  work="$(mktemp -d)"  # the corpus grows here, not in the repository
  log="$build/$target.log"
  echo "fuzz: $target for ${seconds}s"
  if ! (cd "$findings" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 "$work" "$seeds" >"$log" 2>&1); then
    echo "fuzz: $target FAILED; see $log and $findings" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
  runs="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')"
  echo "fuzz: $target ran ${runs:-?} inputs"
  rm -rf "$work"
done
exit "$status"
