#!/usr/bin/env bash
# Checks the tree's C++ against .clang-format (every tracked file) and
# .clang-tidy (the library's and the front ends' sources, through the compile
# commands of a build folder, the first argument, default build/test). Exits
# non-zero on the first kind of fault found, naming the files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test}"
cd "$root"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "lint: the files above are not laid out as .clang-format says (clang-format -i FILE)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 1
fi
# The compiler's own warnings are the build's business (g++ with -Werror);
# clang names some of them differently (-Wconversion takes in sign changes
# there), so they are silenced here (-w) and only .clang-tidy's checks speak.
# The vector kernels' copies are compiled in target regions clang-tidy would
# read for the baseline; they are the same source as their -inl.h.
mapfile -t units < <(git ls-files 'synthesis/*.cpp' 'app/*.cpp' 'gui/*.cpp' 'cli/*.cpp' 'mpi/*.cpp' 'python/*.cpp' |
  grep -v -e '_avx2\.cpp$' -e '_avx512\.cpp$')
if ! printf '%s\n' "${units[@]}" | xargs -n 4 -P "$(nproc)" clang-tidy -p "$build" --quiet --extra-arg=-w 2>/dev/null; then
  echo "lint: clang-tidy found the faults above" >&2
  exit 1
fi
echo "lint: ${#sources[@]} files laid out, ${#units[@]} sources checked"
