#!/usr/bin/env bash
# Builds the Python module and tessarine-cli (Release) and runs
# bench/python_bench.py: the module's call overhead and engine time against the
# CLI's, and its speed against a NumPy direct sum. Extra arguments go to the
# script (the number of rounds, default 7).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build.sh" _tessarine tessarine-cli
PYTHONPATH="$build/python" TESSARINE_CLI="$build/cli/tessarine-cli" TESSARINE_SOURCE_DIR="$root" \
  /usr/bin/python3 "$root/bench/python_bench.py" "$@"
