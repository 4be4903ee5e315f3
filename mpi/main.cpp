// tessarine-mpi: tessarine-cli over MPI ranks. Rank 0 is the command line
// itself (the same options, refusals, messages, exit statuses and files);
// only the run's columns are shared among the ranks (mpi/distributed_run.h).
// With one rank it is the command line, engines and all.
//
//   mpirun --bind-to none -np 4 tessarine-mpi --setup scene.toml --output hologram.png --threads 8

#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "cli/command_line.h"
#include "mpi/distributed_run.h"
#include "synthesis/engine/synthesis_engine.h"

int main(int argc, char** argv) {
  // Only each rank's main thread calls MPI; rank 0's own chunks are computed
  // on a thread that never does.
  int provided = 0;
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
    std::fprintf(stderr, "tessarine-mpi: MPI could not start\n");
    return 1;
  }
  const auto initialised = std::chrono::steady_clock::now();
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  // Collective: every rank says what it may run on before anything else.
  const tessarine::mpi::RankCpus cpus = tessarine::mpi::GatherRankCpus(MPI_COMM_WORLD);
  int status = 0;
  if (rank == 0) {
    tessarine::CommandLineHooks hooks;
    hooks.program = "tessarine-mpi";
    hooks.started = initialised;  // "total_seconds": from MPI_Init to the rename
    hooks.moreHelp =
        "\nRun under mpirun or srun: rank 0 reads the input and writes the output; the grid's columns are shared "
        "among the ranks, each computing with --threads threads (default one per CPU the rank may run on: run "
        "mpirun with --bind-to none, or Open MPI binds one or two ranks to a core each). Under mpirun stderr is a "
        "pipe: --progress draws the bar there.";
    hooks.synthesize = [ranks, &cpus](const tessarine::RunOptions& options, const tessarine::ObjectMask& mask,
                                      tessarine::DrawingSurface& surface) {
      return tessarine::mpi::WithRankCpus(ranks > 1
                                              ? tessarine::mpi::DistributedRun(options, mask, surface, MPI_COMM_WORLD)
                                              : tessarine::Synthesize(options, mask, surface),
                                          cpus);
    };
    // The command line turns its failures into messages and statuses; an
    // exception it lets through ends every rank here, said on stderr, rather
    // than through std::terminate.
    try {
      status = tessarine::RunCommandLine(argc, argv, hooks);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "tessarine-mpi: %s; the job ends\n", failure.what());
      std::fflush(stderr);
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
    // Interrupted (130): the other ranks may be waiting on this one, or gone
    // already (mpirun ends them on Ctrl-C); telling them anything could wait for
    // ever. Leaving without MPI_Finalize ends the job, nothing written.
    if (status == 130 && ranks > 1) {
      std::fflush(nullptr);
      std::_Exit(status);
    }
    if (ranks > 1) tessarine::mpi::EndRuns(MPI_COMM_WORLD);
  } else {
    tessarine::mpi::ServeRuns(MPI_COMM_WORLD);
  }
  MPI_Finalize();
  return status;
}
