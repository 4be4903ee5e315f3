#!/usr/bin/env bash
# Installs every Debian package that building, testing and running tessarine
# needs. Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libcli11-dev        # command-line parsing
  libgtest-dev        # unit tests
  libmpfr-dev         # high-precision reference values in tests
  libspng-dev         # PNG pictures, templates and holograms
  libtomlplusplus-dev # set-up files
  libfftw3-dev        # the numerical reconstruction
  python3-dev python3-pybind11 python3-numpy  # the Python module
  python3-pytest      # its tests
  python3-matplotlib  # examples/python/letter.py's figure
  python3-tqdm        # hologram(..., progress=True)'s bar (optional: a plain one without it)
  python3-setuptools python3-venv  # pip install . without a download (see docs/python.md)
  libopenmpi-dev openmpi-bin        # tessarine-mpi and its tests
  procps                            # pgrep, in the MPI fault tests
  libbenchmark-dev    # bench/: engine benchmarks
  libopenblas-dev     # bench/: OpenBLAS's dgemm beside the tile product's own loop
  qt6-base-dev        # the dialog and its tests
  fonts-dejavu-core   # fonts for the dialog on the offscreen platform
  fonts-dejavu-extra  # DejaVu Sans Condensed: the dialog's captions fit their controls in it
  clang libfuzzer-14-dev libclang-rt-14-dev  # fuzz/: libFuzzer with the sanitizers
  clang-format clang-tidy  # scripts/lint.sh: the layout and the function-size check
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}" >&2
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
