#pragma once

// A run whose columns are shared among MPI ranks. Rank 0 runs the command
// line (cli/command_line.h) and, for the run itself, DistributedRun: it opens
// the raster as every run does, sends the set-up and the mask to the other
// ranks, hands out chunks of columns on request (and computes chunks itself
// on a thread of its own), puts the samples that come back into the raster
// and saves it as every run does. The other ranks run ServeRuns until rank 0
// says there is nothing more.
//
// Once the job is broadcast, every rank waits on the others, so no failure
// goes back quietly: a rank that cannot go on (out of memory, a chunk that
// fails, on rank 0 either thread) says so on stderr and ends every rank with
// MPI_Abort, before anything is written. Only rank 0's save, after every
// other rank has been told to stop, fails as the command line's does.
//
// A chunk of columns c0 .. c1 - 1 is a run of the same engine over the grid
// xMin' = x_c0, xMax' = x_c1, where x_c are the coordinates the whole grid
// forms by repeated addition: starting the additions at x_c0 gives exactly
// x_c0 + delta = x_(c0+1) and so on, so every sample is the same double as in
// the one-process run, and so is its sign.

#include <mpi.h>

#include <string>

#include "app/synthesis_mode.h"
#include "synthesis/drawing_surface.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::mpi {

// What the ranks may run on. Open MPI binds each rank to one core when there
// are one or two ranks (to a socket beyond), and a rank's threads then share
// that core: the example on one rank with --threads 8 took 0.050 s bound,
// 0.024 s with --bind-to none. So rank 0 warns whenever a rank may run on fewer CPUs than
// its node has online, whatever --threads says.
struct RankCpus {
  int fewest = 1;  // the usable CPUs of the rank that has fewest
  std::string warning;  // on rank 0; "" when every rank may use every CPU of its node
};

// Every rank, once, right after MPI_Init (it is a collective call): gathers
// each rank's CountCpus on rank 0.
RankCpus GatherRankCpus(MPI_Comm world);

// Rank 0: a run's summary with the ranks' CPUs: "cpus" the fewest of any
// rank, and the warning among the run's own, once the run is saved.
RunSummary WithRankCpus(RunSummary summary, const RankCpus& cpus);

// Rank 0: the run over all ranks of `world`, with the summary's totals over
// all of them (samples, recomputed samples, tier counts, ranks, threads per
// rank; seconds from the run's start to its save) and its chunks' warnings,
// gathered from every rank once the last chunk is in, each said once for the
// run (a one-process run's text where every chunk gave it alike). An interrupt (the CLI's
// cancel flag: mpirun turns Ctrl-C into SIGTERM to every rank) ends it as a
// cancelled run, nothing written, without waiting for the other ranks, which
// mpirun is ending meanwhile.
RunSummary DistributedRun(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface, MPI_Comm world);

// Rank 0, once the command line is done: tells every other rank to return
// from ServeRuns.
void EndRuns(MPI_Comm world);

// Every rank but 0: computes the chunks rank 0 hands out, run after run, until
// EndRuns, and after each run's last chunk passes their warnings back. A rank
// that cannot (no memory for its chunk, or any other failure) says so on
// stderr and aborts the job, so that nothing is written.
void ServeRuns(MPI_Comm world);

}  // namespace tessarine::mpi
