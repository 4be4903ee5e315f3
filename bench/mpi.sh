#!/usr/bin/env bash
# tessarine-mpi against tessarine-cli on the same total cores of this machine:
# a scene of 10 s or more for the CLI (7.1 million samples x 10000 points, the
# exact-phase tier forced), the CLI on N threads and tessarine-mpi on 1, 2 and
# 4 ranks sharing the same N threads, alternately, ROUNDS times each. For each
# it prints the run's seconds (from the run's start to the rename), the
# seconds from MPI_Init (or the CLI's start) to the rename, and mpirun's
# launch, the wall time beyond that.
#   bench/mpi.sh [threads, default 12] [rounds, default 2]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh" tessarine-cli tessarine-mpi
threads="${1:-12}"
rounds="${2:-2}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# A 100 x 100 black square: 10000 point sources, 25 mm across at 4 per mm.
python3 - <<'PY'
rows = 100
stride = (rows + 31) // 32 * 4
pixels = bytes(stride * rows)  # index 0, black, everywhere
header = b"BM" + (62 + len(pixels)).to_bytes(4, "little") + bytes(4) + (62).to_bytes(4, "little")
info = (40).to_bytes(4, "little") + rows.to_bytes(4, "little") + rows.to_bytes(4, "little") + \
    (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + bytes(24)
palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
open("square.bmp", "wb").write(header + info + palette + pixels)
PY
scene=(--model pixels --tier phase --focus 2500 --length-wave 0.00066 --xmin -20 --xmax 20 --ymin -20 --ymax 20
       --delta 0.015 --size-pixels 4 --input square.bmp --size grid --json)
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) threads; $threads threads in all"
field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }
for round in $(seq "$rounds"); do
  started=$(date +%s.%N)
  json=$("$build/cli/tessarine-cli" "${scene[@]}" --threads "$threads" --output cli.bmp)
  wall=$(echo "$(date +%s.%N) - $started" | bc)
  echo "round $round  cli         run $(echo "$json" | field seconds) s, start to rename $(echo "$json" | field total_seconds) s, wall $wall s"
  for ranks in 1 2 4; do
    per=$((threads / ranks))
    started=$(date +%s.%N)
    json=$(mpirun --quiet --oversubscribe --allow-run-as-root --bind-to none -np "$ranks" "$build/mpi/tessarine-mpi" \
      "${scene[@]}" --threads "$per" --output "mpi$ranks.bmp")
    wall=$(echo "$(date +%s.%N) - $started" | bc)
    total=$(echo "$json" | field total_seconds)
    echo "round $round  $ranks x $per     run $(echo "$json" | field seconds) s, MPI_Init to rename $total s, wall $wall s (launch $(echo "$wall - $total" | bc) s)"
    cmp -s "mpi$ranks.bmp" cli.bmp || { echo "mpi$ranks.bmp differs from the CLI's file"; exit 1; }
  done
done
