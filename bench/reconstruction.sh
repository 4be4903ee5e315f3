#!/usr/bin/env bash
# Builds bench/reconstruction_bench (Release) and times the reconstruction of a
# 1000 x 1000 hologram into 2048 x 2048 and into the default size (2000), on 1,
# 4 and all threads, with the planning time and the growth of the process's
# peak memory, and the scaled transform of a 20 mm window into 2048 x 2048 on
# 1 and 4 threads beside the one transform at 2048. Run it on an otherwise idle machine; extra arguments go to the
# benchmark.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh" reconstruction_bench
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) threads"
"$build/bench/reconstruction_bench" "$@"
