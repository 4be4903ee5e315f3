#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints the engine ratios docs/performance.md
# reports: W1 and W2 fast on one thread against the reference on one thread
# (the reference timed on a fixed subset of columns and scaled to the whole
# grid, since every column costs the same), and the thread scaling of W3.
# Run it on an otherwise idle machine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh" engines_bench

csv="$(mktemp)"
trap 'rm -f "$csv"' EXIT
"$build/bench/engines_bench" --benchmark_format=csv "$@" 2>/dev/null >"$csv"

awk -F, '
  # Column positions from the header line; names are quoted.
  $1 == "name" { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i }; next }
  col["name"] && NF > 3 {
    name = $1; gsub(/"/, "", name)
    ms = $(col["real_time"]) + 0
    label = $(col["label"]); gsub(/"/, "", label)
    time[name] = ms; kernel[name] = label
    if (col["peak_rss_mb"]) rss[name] = $(col["peak_rss_mb"])
    if (col["terms_per_s_per_thread"]) rate[name] = $(col["terms_per_s_per_thread"])
    if (name ~ /^W3Large/) { split(name, part, /[:\/]/); t = part[3] + 0; w3[t] = ms; order[++n3] = t }
  }
  function find(prefix,   k) { for (k in time) if (index(k, prefix) == 1) return k; return "" }
  END {
    r1 = find("W1Pixels/reference_16_columns"); f1 = find("W1Pixels/fast_1_thread")
    r2 = find("W2Rectangles/reference_8_columns"); f2 = find("W2Rectangles/fast_1_thread")
    if (r1 != "" && f1 != "") {
      ref = time[r1] * 512 / 16
      printf "W1 point sources, 512 x 512 x 961, one thread: reference %.0f ms (scaled from 16 columns), fast %.1f ms (%s): %.1fx (target 12x with AVX-512, 8x with AVX2)\n", ref, time[f1], kernel[f1], ref / time[f1]
    }
    if (r2 != "" && f2 != "") {
      ref = time[r2] * 512 / 8
      printf "W2 rectangles, 512 x 512 x 300, one thread: reference %.0f ms (scaled from 8 columns), fast %.2f ms: %.0fx (target 200x)\n", ref, time[f2], ref / time[f2]
    }
    if (n3 > 0) {
      print "W3 large, 1000 x 1000 x 10,000, fast engine (times per run):"
      print "  threads      ms   speedup  per thread  terms/s per thread"
      base = w3[order[1]]
      for (i = 1; i <= n3; ++i) {
        t = order[i]; k = find("W3Large/threads:" t "/")
        printf "  %7d  %6.0f  %7.2f  %10.2f  %18.3g\n", t, w3[t], base / w3[t], base / w3[t] / t, rate[k]
      }
      printf "  peak resident memory: %s MB\n", rss[find("W3Large/threads:" order[n3] "/")]
    }
  }' "$csv"
