#!/usr/bin/env bash
# Builds bench/tiers_bench (Release) and prints, per scene, on one thread and
# on all threads: the automatic tier choice against the exact-phase tier alone
# and against a user's OpenMP direct sum, each time scaled to the whole grid,
# with the share of samples each tier certified. Run it on an otherwise idle
# machine; extra arguments go to the benchmark (e.g. --benchmark_filter=Small).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh" tiers_bench

csv="$(mktemp)"
trap 'rm -f "$csv"' EXIT
"$build/bench/tiers_bench" --benchmark_format=csv --benchmark_filter='^(Small|W3|Random|W1)/' "$@" 2>/dev/null >"$csv"
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) threads"

awk -F, '
  $1 == "name" { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i }; next }
  col["name"] && NF > 3 {
    name = $1; gsub(/"/, "", name); split(name, part, "/")
    key = part[1] "/" part[2] "/" part[3]
    # Scaled to the whole grid: every column costs about the same.
    whole[key] = $(col["real_time"]) * $(col["total_columns"]) / $(col["columns"])
    if (col["separable_share"] && $(col["separable_share"]) != "") {
      mix[key] = sprintf("%.1f%% separable, %.1f%% tile, %.1f%% phase, %.2f%% reference",
                         100 * $(col["separable_share"]), 100 * $(col["tile_share"]), 100 * $(col["phase_share"]),
                         100 * $(col["reference_share"]))
    }
    if (!(part[1] in seen)) { seen[part[1]] = 1; order[++n] = part[1] }
  }
  END {
    printf "%-7s %-11s %10s %10s %10s %9s %9s  %s\n", "scene", "threads", "auto ms", "phase ms", "peer ms", "vs phase", "vs peer", "tiers (auto)"
    for (i = 1; i <= n; ++i) {
      s = order[i]
      split("one_thread all_threads", runs, " ")
      for (j = 1; j <= 2; ++j) {
        a = whole[s "/auto/" runs[j]]; p = whole[s "/phase/" runs[j]]; q = whole[s "/peer/" runs[j]]
        if (a == "") continue
        printf "%-7s %-11s %10.0f %10.0f %10.0f %8.2fx %8.1fx  %s\n", s, runs[j], a, p, q, p / a, q / a, mix[s "/auto/" runs[j]]
      }
    }
    print "256 phase levels (the tile product forms the real parts too; a level needs a bound below |S| sin(pi/256)):"
    printf "%-7s %-11s %10s %10s %17s %17s  %s\n", "scene", "threads", "auto ms", "phase ms", "binary phase/this", "this/binary auto", "tiers (auto)"
    for (i = 1; i <= n; ++i) {
      s = order[i]
      for (j = 1; j <= 2; ++j) {
        a = whole[s "/levels256_auto/" runs[j]]; p = whole[s "/levels256_phase/" runs[j]]
        if (a == "") continue
        printf "%-7s %-11s %10.0f %10.0f %16.2fx %16.2fx  %s\n", s, runs[j], a, p, whole[s "/phase/" runs[j]] / a,
               a / whole[s "/auto/" runs[j]], mix[s "/levels256_auto/" runs[j]]
      }
    }
  }' "$csv"
echo "The products' loops alone, one thread:"
"$build/bench/tiers_bench" --benchmark_filter='Product' 2>/dev/null | sed -n 's/^\(\(Tile\)\{0,1\}Product[^ ]*\).* gflops=\([0-9.]*\).*/  \1: \3 GFLOP\/s/p'

