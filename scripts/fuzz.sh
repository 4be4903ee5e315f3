#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time (default 60 s,
# TESSARINE_FUZZ_SECONDS to change) from the seed corpus in fuzz/corpus. Any
# crash, leak, sanitizer report or timeout fails the script; the input that
# caused it is kept in build/fuzz/findings.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
seconds="${TESSARINE_FUZZ_SECONDS:-60}"
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARINE_BUILD_TESTS=OFF -DTESSARINE_BUILD_GUI=OFF -DTESSARINE_BUILD_PYTHON=OFF -DTESSARINE_BUILD_MPI=OFF -DTESSARINE_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_bmp_reader fuzz_png_reader fuzz_field_texts fuzz_setup_file fuzz_cli_run >/dev/null

findings="$build/findings"
mkdir -p "$findings"
status=0
for entry in fuzz_bmp_reader:bmp fuzz_png_reader:png fuzz_field_texts:fields fuzz_setup_file:setup fuzz_cli_run:run; do
  target="${entry%%:*}"
  seeds="$root/fuzz/corpus/${entry##*:}"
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
