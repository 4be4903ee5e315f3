#!/usr/bin/env bash
# Runs the MPI commands that README.md and docs/mpi.md show, exactly as
# written, in a fresh clone of this repository's HEAD, and checks that the
# hologram they write is the CLI's, byte for byte. Then checks the Slurm batch
# script (examples/hologram.sbatch) with `bash -n` and runs it as Slurm would,
# with an `srun` that starts its command line under mpirun.
#
# Each document's commands are the fenced block after the line
# "<!-- mpi-commands: ... -->"; both documents must show the same block.
# Run as root, mpirun needs --allow-run-as-root, and on fewer than 4 cores
# --oversubscribe: the environment says so (OMPI_ALLOW_RUN_AS_ROOT,
# OMPI_MCA_rmaps_base_oversubscribe) rather than the commands.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! command -v mpirun >/dev/null; then
  echo "check-mpi-docs: no mpirun, skipped"
  exit 0
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The fenced block after the marker in $1; fails when there is none.
commands_in() {
  awk '/^<!-- mpi-commands:/ { marked = 1; next }
       marked && /^```/ { if (inside) exit; inside = 1; next }
       inside { print; found = 1 }
       END { if (!found) exit 1 }' "$1"
}

clone="$scratch/clone"
git clone --quiet --no-hardlinks "$root" "$clone"
commands_in "$clone/README.md" >"$scratch/readme.sh" || { echo "README.md: no mpi-commands block" >&2; exit 1; }
commands_in "$clone/docs/mpi.md" >"$scratch/mpi-doc.sh" || { echo "docs/mpi.md: no mpi-commands block" >&2; exit 1; }
if ! cmp -s "$scratch/readme.sh" "$scratch/mpi-doc.sh"; then
  echo "README.md and docs/mpi.md show different MPI commands:" >&2
  diff "$scratch/readme.sh" "$scratch/mpi-doc.sh" >&2 || true
  exit 1
fi

export OMPI_MCA_rmaps_base_oversubscribe=1 OMPI_MCA_btl=self,vader
if [ "$(id -u)" = 0 ]; then export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1; fi

echo "check-mpi-docs: the README's MPI commands, in a fresh clone"
(cd "$clone" && bash -euo pipefail "$scratch/readme.sh") >"$scratch/readme.out" 2>&1 || {
  cat "$scratch/readme.out" >&2
  echo "check-mpi-docs: the README's MPI commands failed" >&2
  exit 1
}
cli="$clone/build/release/cli/tessarine-cli"
(cd "$clone/examples" && "$cli" --setup letter.toml --output "$scratch/cli.png" --quiet)
if ! cmp "$clone/examples/out/letter-hologram.png" "$scratch/cli.png"; then
  echo "check-mpi-docs: the README's MPI hologram is not the CLI's" >&2
  exit 1
fi

echo "check-mpi-docs: examples/hologram.sbatch"
bash -n "$clone/examples/hologram.sbatch"
# srun as the script calls it, with the options it must give, started by mpirun
# on this machine: two ranks, each with the task's cores.
mkdir "$scratch/bin"
cat >"$scratch/bin/srun" <<'SRUN'
#!/usr/bin/env bash
if [ "${1:-}" != "--mpi=pmix" ]; then
  echo "srun: the batch script must start the ranks with --mpi=pmix" >&2
  exit 2
fi
shift
exec mpirun --quiet --bind-to none -np 2 "$@"
SRUN
chmod +x "$scratch/bin/srun"
(cd "$clone/examples" && rm -f out/slurm.png &&
  PATH="$scratch/bin:$clone/build/release/mpi:$PATH" SLURM_CPUS_PER_TASK=2 \
    bash hologram.sbatch letter.toml out/slurm.png >"$scratch/slurm.json")
grep -q '"ranks":2,' "$scratch/slurm.json" || { cat "$scratch/slurm.json" >&2; exit 1; }
if ! cmp "$clone/examples/out/slurm.png" "$scratch/cli.png"; then
  echo "check-mpi-docs: the batch script's hologram is not the CLI's" >&2
  exit 1
fi
echo "check-mpi-docs: passed"
