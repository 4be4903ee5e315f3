#!/usr/bin/env bash
# Checks the run plan's predicted time against runs: for every scene
# bench/tiers.sh runs (bench/tiers_bench.cpp writes them as tessarine-cli
# takes them), on one thread and on every CPU the process may use, with
# --tier auto and --tier phase, `tessarine-cli plan --json` beside the same
# run of tessarine-cli, timed whole (the process, its files and the save) as
# the median of REPEATS runs (default 3). Prints predicted and measured
# seconds, their ratio and the tiers' shares (the plan's estimate, then the
# run's count), and exits 1 when a ratio lies outside [0.5, 2]. Big (75,222
# points on the FFT tier's lattice) runs with --tier auto only: the exact
# phase on its whole grid takes minutes, and the script says it skips it.
# A benchmark,
# not a test: run it on an otherwise idle machine; `taskset -c 2,3 bash
# bench/plan_check.sh` keeps it to two CPUs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh" tiers_bench tessarine-cli
repeats="${REPEATS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mapfile -t scenes < <("$build/bench/tiers_bench" --scene-files="$work")
cli="$build/cli/tessarine-cli"
all="$(nproc)"
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $all usable"

# The value at a path of keys in one line of JSON.
value() { python3 -c 'import json, sys
v = json.loads(sys.argv[1])
for key in sys.argv[2:]: v = v[key]
print(v)' "$@"; }

threadCounts=(1)
if [[ "$all" != 1 ]]; then threadCounts+=("$all"); fi
printf "%-7s %-7s %7s %12s %12s %7s  %s\n" scene tier threads "predicted s" "measured s" ratio \
  "fft/separable/tile/phase % (plan; run)"
status=0
cd "$work"
for scene in "${scenes[@]}"; do
  read -r -a args <"$scene.args"
  for threads in "${threadCounts[@]}"; do
    for tier in auto phase; do
      if [[ "$scene" == Big && "$tier" == phase ]]; then
        printf "%-7s %-7s %7s  skipped: the exact phase on its whole grid takes minutes\n" "$scene" "$tier" "$threads"
        continue
      fi
      plan="$("$cli" plan "${args[@]}" --threads "$threads" --tier "$tier" --json 2>/dev/null)"
      predicted="$(value "$plan" cost seconds)"
      times=()
      for ((i = 0; i < repeats; ++i)); do
        start="$(date +%s%N)"
        run="$("$cli" "${args[@]}" --threads "$threads" --tier "$tier" --output out.bmp --json 2>/dev/null)"
        end="$(date +%s%N)"
        times+=("$((end - start))")
      done
      measured="$(printf "%s\n" "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.6f", t[int((NR + 1) / 2)] * 1e-9 }')"
      shares="$(python3 -c 'import json, sys
plan = json.loads(sys.argv[1])["cost"]["tiers"]
run = json.loads(sys.argv[2])
t = run["tiers"]
n = run["samples_written"]
print("%.1f/%.1f/%.1f/%.1f; %.1f/%.1f/%.1f/%.1f" % (100 * plan["fft"]["share"], 100 * plan["separable"]["share"],
      100 * plan["tile"]["share"], 100 * plan["phase"]["share"], 100 * t["fft"] / n, 100 * t["separable"] / n,
      100 * t["tile"] / n, 100 * (t["phase"] + t["reference"]) / n))' \
        "$plan" "$run")"
      ratio="$(awk -v p="$predicted" -v m="$measured" 'BEGIN { printf "%.2f", p / m }')"
      mark=""
      if ! awk -v r="$ratio" 'BEGIN { exit !(r >= 0.5 && r <= 2) }'; then
        mark="  outside [0.5, 2]"
        status=1
      fi
      printf "%-7s %-7s %7s %12.4f %12.4f %7s  %s%s\n" "$scene" "$tier" "$threads" "$predicted" "$measured" "$ratio" \
        "$shares" "$mark"
    done
  done
done
exit "$status"
