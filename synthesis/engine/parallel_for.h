#pragma once

// The one way the fast engines spread work over threads.

#include "synthesis/detail/private_header.h"

#include <cstddef>
#include <functional>

namespace tessarine::detail {

// 0 or less: one thread per CPU the process may run on (UsableCpus: its
// affinity mask, not every CPU online).
int ResolveThreadCount(int requested);

// How many workers ParallelFor(count, threads, ...) uses: at most `threads`
// (resolved as above), never more than there are indices, and at least one.
int WorkerCount(std::size_t count, int threads);

// Calls body(worker, index) once for every index in [0, count) and returns when
// all calls have returned. Indices are handed out one at a time, in increasing
// order, to whichever worker is free, so work of uneven cost still shares out
// and the finished indices trail the handed-out ones closely. `worker` is in
// [0, WorkerCount(count, threads)) and no two calls with the same worker run at
// once, so a body may keep scratch space per worker. Worker 0 is the calling
// thread.
//
// The other workers are the process's own threads, started on a call's first
// need of them and kept for the next (a call from inside a body, or while
// another thread's call has them, starts threads of its own instead). They
// run on the CPUs of the calling thread's affinity mask as it is at the call.
// A worker thread that the system refuses to start (no memory for its stack,
// the process's thread limit) is done without: the workers that did start
// share its indices, so every index is still called once. Returns how many
// workers took part, at least 1.
//
// The first exception a body throws stops the handing out of indices: those
// already handed out are finished, and the exception is thrown on to the
// caller once every worker has returned.
int ParallelFor(std::size_t count, int threads, const std::function<void(int worker, std::size_t index)>& body);

}  // namespace tessarine::detail
