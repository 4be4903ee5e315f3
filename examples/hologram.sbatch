#!/bin/bash
# A hologram on a Slurm cluster: one tessarine-mpi rank per node, each on all
# the cores Slurm gives its task. Submit from the folder that holds the set-up:
#   cd examples && sbatch hologram.sbatch [SETUP [OUTPUT]]
# (defaults: the example's letter.toml, written to out/letter-hologram.png).
# tessarine-mpi must be on the nodes' PATH: `cmake --install build/release
# --prefix P` installs it in P/bin; on a prefix the nodes share, add P/bin to
# PATH before submitting (sbatch passes the environment on) or below.
#SBATCH --job-name=hologram
#SBATCH --nodes=8
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=32
#SBATCH --time=02:00:00
set -euo pipefail
setup="${1:-letter.toml}"
output="${2:-out/letter-hologram.png}"
mkdir -p "$(dirname "$output")"
# --mpi=pmix: a Slurm whose MpiDefault is none (its default) starts the ranks
# without PMI, and Open MPI then stops in MPI_Init_thread ("OMPI was not built
# with SLURM's PMI support"). `srun --mpi=list` shows the plugins this Slurm
# has; use the PMIx one (pmix, or pmix_v3 and so on).
srun --mpi=pmix tessarine-mpi --setup "$setup" --output "$output" --threads "$SLURM_CPUS_PER_TASK" --json
