#!/usr/bin/env bash
# Builds tessarine and runs every test, in four stages:
#   1. the Release build, warnings as errors, all suites, the lint
#      (scripts/lint.sh: clang-format and clang-tidy), and the Python and MPI
#      commands that README.md and docs/mpi.md show, run as written in a fresh
#      clone (scripts/check-python-docs.sh, scripts/check-mpi-docs.sh);
#   2. the same suites built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the fast-engine suites built with ThreadSanitizer;
#   4. every fuzz target for a bounded time (scripts/fuzz.sh).
# Exits non-zero on any failure. TESSARINE_FUZZ_SECONDS sets the fuzzing time
# per target (default 60).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"
passed=0

# Runs ctest in a build folder and adds its count of passed tests.
run_ctest() {
  local build="$1"
  shift
  local log
  log="$(mktemp)"
  if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" | sed -n "/tests passed\|tests failed\|Total Test time/p"; then
    rm -f "$log"
    return 1
  fi
  if grep -q "tests failed" "$log" && ! grep -q " 0 tests failed" "$log"; then
    rm -f "$log"
    return 1
  fi
  local count
  count="$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  passed=$((passed + ${count:-0}))
  rm -f "$log"
}

echo "== 1/4 Release build, all tests"
cmake -S "$root" -B "$root/build/test" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DTESSARINE_BUILD_TESTS=ON -DTESSARINE_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/test" -j "$jobs" >/dev/null
run_ctest "$root/build/test"
"$root/scripts/lint.sh" "$root/build/test"
"$root/scripts/check-python-docs.sh"
"$root/scripts/check-mpi-docs.sh"

echo "== 2/4 AddressSanitizer and UndefinedBehaviorSanitizer, all tests"
# Not the Python module (an instrumented extension inside a stock Python needs
# the sanitizer's runtime preloaded) nor tessarine-mpi (Open MPI's own
# allocations trip the leak checker): their tests run in the Release stage.
cmake -S "$root" -B "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARINE_BUILD_PYTHON=OFF \
  -DTESSARINE_BUILD_MPI=OFF \
  -DTESSARINE_BUILD_TESTS=ON -DTESSARINE_SANITIZE=address,undefined >/dev/null
cmake --build "$root/build/asan" -j "$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_ctest "$root/build/asan"

echo "== 3/4 ThreadSanitizer, the fast engine's tests"
cmake -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARINE_BUILD_GUI=OFF -DTESSARINE_BUILD_PYTHON=OFF -DTESSARINE_BUILD_MPI=OFF \
  -DTESSARINE_BUILD_TESTS=ON -DTESSARINE_SANITIZE=thread >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target threaded_tests >/dev/null
TSAN_OPTIONS=halt_on_error=1 run_ctest "$root/build/tsan" -L threads

echo "== 4/4 fuzzing"
"$root/scripts/fuzz.sh"

echo "all: ${passed} passed, 0 failed"
