// The one loop that spreads the fast engines' work over threads.

#include "synthesis/engine/parallel_for.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <vector>

#include "synthesis/usable_cpus.h"

namespace tessarine::detail {
namespace {

// Narrows this thread's affinity mask to its first `count` CPUs for the
// scope, as taskset, a cpuset or mpirun's binding would, and restores it.
class NarrowedAffinity {
 public:
  // Takes the lowest-numbered CPUs the thread may already use, which need not start at 0: from {2,
  // 5, 7} a count of 2 gives {2, 5}. With fewer than `count` available the mask stays as it was
  // and ok() is false.
  explicit NarrowedAffinity(int count) {
    CPU_ZERO(&saved_);
    ok_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0 && CPU_COUNT(&saved_) >= count;
    if (!ok_) return;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrow);
        ++taken;
      }
    }
    ok_ = ::sched_setaffinity(0, sizeof narrow, &narrow) == 0;
  }
  // Runs even when narrowing failed; the saved mask is then the one still in force, or an empty
  // one that the kernel rejects.
  ~NarrowedAffinity() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  // A copy would write the saved mask back a second time, at the end of its own scope.
  NarrowedAffinity(const NarrowedAffinity&) = delete;
  NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

TEST(WorkerCount, TheDefaultIsTheCpusTheProcessMayRunOn) {
  const CpuCount before = CountCpus();
  if (before.usable < 3) GTEST_SKIP() << "needs 3 usable CPUs to narrow the mask to 2";
  {
    // The block ends this object's life, and so restores the mask, before the last check below.
    const NarrowedAffinity two(2);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(ResolveThreadCount(0), 2);
    EXPECT_EQ(WorkerCount(100, 0), 2);
    EXPECT_EQ(WorkerCount(100, 5), 5) << "a count asked for is taken as it is";
    const CpuCount narrowed = CountCpus();
    EXPECT_EQ(narrowed.usable, 2);
    EXPECT_EQ(narrowed.online, before.online);
    EXPECT_TRUE(narrowed.limited());
  }
  // A count remembered from inside the block would still be 2 here.
  EXPECT_EQ(ResolveThreadCount(0), before.usable);
}

// The result is the smaller of indices and threads, but at least 1: 3 indices with 8 threads give
// 3, and 0 indices give 1.
TEST(WorkerCount, NeverMoreWorkersThanIndicesAndAlwaysOne) {
  EXPECT_EQ(WorkerCount(0, 8), 1);
  EXPECT_EQ(WorkerCount(1, 8), 1);
  EXPECT_EQ(WorkerCount(3, 8), 3);
  EXPECT_EQ(WorkerCount(100, 8), 8);
  EXPECT_EQ(WorkerCount(100, 1), 1);
  EXPECT_GE(WorkerCount(100, 0), 1) << "0 asks for one worker per usable CPU";
  EXPECT_EQ(ResolveThreadCount(5), 5);
  EXPECT_GE(ResolveThreadCount(0), 1);
  EXPECT_GE(ResolveThreadCount(-3), 1);
}

TEST(ParallelFor, CallsEveryIndexOnceWithAWorkerOfItsOwn) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    for (const int threads : {1, 3, 16}) {
      SCOPED_TRACE(::testing::Message() << count << " indices, " << threads << " threads");
      const int workers = WorkerCount(count, threads);
      std::vector<std::atomic<int>> calls(count);
      // make_unique value-initialises the array, so each worker starts out not busy.
      auto busy = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(workers));
      std::atomic<int> badWorker{0}, overlapping{0};
      const int started = ParallelFor(count, threads, [&](int worker, std::size_t index) {
        if (worker < 0 || worker >= workers) {
          // Returning here avoids indexing past the end of `busy`.
          badWorker.fetch_add(1);
          return;
        }
        // A worker's scratch space is its own only if its calls never overlap.
        if (busy[static_cast<std::size_t>(worker)].exchange(true)) overlapping.fetch_add(1);
        calls[index].fetch_add(1);
        busy[static_cast<std::size_t>(worker)].store(false);
      });
      // Holds for 0 indices too: one worker is reported although the body is never called.
      EXPECT_EQ(started, workers);
      EXPECT_EQ(badWorker.load(), 0);
      EXPECT_EQ(overlapping.load(), 0);
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i;
    }
  }
}

TEST(ParallelFor, OneWorkerRunsOnTheCallingThreadInOrder) {
  std::vector<std::size_t> order;
  EXPECT_EQ(ParallelFor(5, 1,
                        [&](int worker, std::size_t index) {
                          EXPECT_EQ(worker, 0);
                          // The vector has no lock, so this push_back relies on the calls coming
                          // one after another; a second worker would make it a data race.
                          order.push_back(index);
                        }),
            1);
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace tessarine::detail
