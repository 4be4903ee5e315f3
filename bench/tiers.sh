#!/usr/bin/env bash
# Builds bench/tiers_bench (Release) and prints, per scene, on one thread and
# on all the threads the process may use (`taskset -c 4-7 bash bench/tiers.sh`
# runs on 4): the automatic tier choice and the exact-phase tier alone against
# a skilled user's direct sum in double (peer64) and in float (peer32), each
# time scaled to the whole grid; the peers' cost per term and core; how many
# samples of each differ from the program's raster; the share of samples each
# tier certified; then, on the scenes whose points lie on the grid's lattice,
# the automatic choice against the same without the FFT tier (as it chose
# before there was one), the FFT tier forced, and the automatic choice with
# the kernel's transform kept from the run before (warm: a second run with the
# same optics in one process; the others are timed without it). Letter (the shipped example)
# is timed from the loaded mask to the filled raster, the tiers as the peers,
# with its end-to-end time (template read, hologram saved) beside. Run it on an
# otherwise idle machine; extra arguments go to the benchmark (e.g.
# --benchmark_filter=Small).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh" tiers_bench

csv="$(mktemp)"
trap 'rm -f "$csv"' EXIT
"$build/bench/tiers_bench" --benchmark_format=csv --benchmark_filter='^(Small|W3|Random|W1|W1n|Big|BigHalf|Letter)/' "$@" 2>/dev/null >"$csv"
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) threads"

awk -F, '
  function get(c) { return $(col[c]) }
  $1 == "name" { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i }; next }
  col["name"] && NF > 3 {
    name = $1; gsub(/"/, "", name); split(name, part, "/")
    key = part[1] "/" part[2] "/" part[3]
    # Scaled to the whole grid: every column costs about the same.
    whole[key] = get("real_time") * get("total_columns") / get("columns")
    # Nanoseconds per term and core (real_time is in ms).
    perTerm[key] = get("real_time") * 1e6 * get("threads") / get("terms")
    threads[key] = get("threads")
    wrong[key] = get("wrong"); compared[key] = get("compared")
    if (part[2] == "peer64") { isa = get("label"); gsub(/"/, "", isa) }
    if (get("separable_share") != "") {
      mix[key] = sprintf("%.1f%% fft, %.1f%% separable, %.1f%% tile, %.1f%% phase, %.4f%% reference",
                         100 * get("fft_share"), 100 * get("separable_share"), 100 * get("tile_share"),
                         100 * get("phase_share"), 100 * get("reference_share"))
    }
    if (!(part[1] in seen)) { seen[part[1]] = 1; order[++n] = part[1] }
  }
  function off(k) {
    if (wrong[k] == "" || wrong[k] < 0) return "?"
    return sprintf("%d (%.3f%%)", wrong[k], 100 * wrong[k] / compared[k])
  }
  END {
    printf "%-7s %3s %9s %9s %9s %9s %7s %7s %8s %8s %12s %16s %6s  %s\n", "scene", "thr", "auto ms", "phase ms",
           "peer64 ms", "peer32 ms", "p64 ns", "p32 ns", "auto/p64", "phase/p64", "peer64 wrong", "peer32 wrong",
           "tiers", "tiers (auto)"
    for (i = 1; i <= n; ++i) {
      s = order[i]
      split("one_thread all_threads", runs, " ")
      for (j = 1; j <= 2; ++j) {
        r = "/" runs[j]; a = whole[s "/auto" r]; p = whole[s "/phase" r]; q = whole[s "/peer64" r]
        f = whole[s "/peer32" r]
        if (a == "" || q == "") continue
        wa = wrong[s "/auto" r]; wp = wrong[s "/phase" r]
        tiers = (wa == "" || wp == "" || wa < 0 || wp < 0) ? "?" : (wa == 0 && wp == 0) ? "same" : "DIFFER"
        printf "%-7s %3d %9.1f %9.1f %9.1f %9.1f %7.3f %7.3f %7.2fx %8.2fx %12s %16s %6s  %s\n", s, threads[s "/auto" r],
               a, p, q, f, perTerm[s "/peer64" r], perTerm[s "/peer32" r], q / a, q / p, off(s "/peer64" r),
               off(s "/peer32" r), tiers, mix[s "/auto" r]
      }
    }
    for (i = 1; i <= n; ++i) {
      k = order[i] "/auto_file/all_threads"
      if (whole[k] != "") printf "%s end to end (the template read, the hologram saved), %d threads: %.1f ms\n", order[i], threads[k], whole[k]
    }
    print "ms: the whole grid (scaled from the columns timed on one thread); p64/p32 ns: each peer per term and core;"
    print "auto/p64, phase/p64: how many times faster than the double peer; wrong: samples unlike the program'"'"'s raster,"
    print "of those computed; tiers: whether both tiers wrote the program'"'"'s raster. The peers: " isa "."
    printf "\nOn the lattice: auto against auto without the FFT tier, and the FFT tier forced\n"
    printf "%-7s %-11s %10s %12s %10s %10s %12s  %s\n", "scene", "threads", "auto ms", "before ms", "fft ms", "warm ms", "before/auto", "tiers (auto)"
    for (i = 1; i <= n; ++i) {
      s = order[i]
      for (j = 1; j <= 2; ++j) {
        a = whole[s "/auto/" runs[j]]; b = whole[s "/auto_before/" runs[j]]; f = whole[s "/fft/" runs[j]]
        w = whole[s "/auto_warm/" runs[j]]
        if (a == "" || b == "") continue
        printf "%-7s %-11s %10.0f %12.0f %10.0f %10.0f %11.2fx  %s\n", s, runs[j], a, b, f, w, b / a, mix[s "/auto/" runs[j]]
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

