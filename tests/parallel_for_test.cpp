// The one loop that spreads the fast engines' work over threads.

#include "synthesis/engine/parallel_for.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "synthesis/engine/parallel_frame.h"
#include "synthesis/usable_cpus.h"

namespace tessarine::detail {
namespace {

// Narrows this thread's affinity mask to its first `count` CPUs for the
// scope, as taskset, a cpuset or mpirun's binding would, and restores it.
class NarrowedAffinity {
 public:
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
  ~NarrowedAffinity() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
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
  EXPECT_EQ(ResolveThreadCount(0), before.usable);
}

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
      auto busy = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(workers));
      std::atomic<int> badWorker{0}, overlapping{0};
      const int started = ParallelFor(count, threads, [&](int worker, std::size_t index) {
        if (worker < 0 || worker >= workers) {
          badWorker.fetch_add(1);
          return;
        }
        // A worker's scratch space is its own only if its calls never overlap.
        if (busy[static_cast<std::size_t>(worker)].exchange(true)) overlapping.fetch_add(1);
        calls[index].fetch_add(1);
        busy[static_cast<std::size_t>(worker)].store(false);
      });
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
                          order.push_back(index);
                        }),
            1);
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// The frame's workers write their own bytes of the raster without a lock: for
// every way of cutting the computed columns into units, a byte that one unit
// writes without the lock holds no other unit's column, and where units start
// and end at byte boundaries (or at the last column) nothing takes the lock.
TEST(OwnBytes, NoByteAUnitWritesAloneHoldsAnotherUnitsColumn) {
  for (const std::size_t perByte : {1, 2, 4, 8}) {
    for (std::size_t computed = 1; computed <= 40; ++computed) {
      for (std::size_t width = 1; width <= 20; ++width) {
        SCOPED_TRACE(::testing::Message()
                     << perByte << " pixels a byte, " << computed << " columns, units of " << width);
        std::vector<int> unitOf(computed), alone(computed, 0);
        for (std::size_t first = 0; first < computed; first += width) {
          const std::size_t count = std::min(width, computed - first);
          const OwnColumns own = OwnBytes(first, count, perByte, computed);
          ASSERT_LE(own.from, own.to);
          ASSERT_LE(own.to, count);
          for (std::size_t c = first; c < first + count; ++c) {
            unitOf[c] = static_cast<int>(first / width);
            alone[c] = c >= first + own.from && c < first + own.to ? 1 : 0;
          }
        }
        for (std::size_t c = 0; c < computed; ++c) {
          if (alone[c] == 0) continue;
          for (std::size_t d = c / perByte * perByte; d < std::min(computed, (c / perByte + 1) * perByte); ++d) {
            EXPECT_EQ(unitOf[d], unitOf[c]) << "column " << c << " is written alone beside column " << d;
          }
        }
        if (width % perByte == 0) {
          EXPECT_EQ(std::count(alone.begin(), alone.end(), 0), 0) << "aligned units need no lock";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessarine::detail
