// The one loop that spreads the fast engines' work over threads.

#include "synthesis/engine/parallel_for.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/engine/parallel_frame.h"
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
    // 300: more than the process keeps, so the call starts threads of its own.
    for (const int threads : {1, 3, 16, 300}) {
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

// Checks one call: every index once, workers in range and each one's calls
// one at a time and in increasing order of index.
class CallCheck {
 public:
  CallCheck(std::size_t count, int threads, bool slow = false)
      : slow_(slow),
        workers_(WorkerCount(count, threads)),
        calls_(count),
        busy_(static_cast<std::size_t>(workers_)),
        last_(static_cast<std::size_t>(workers_)) {}

  void Body(int worker, std::size_t index) {
    if (worker < 0 || worker >= workers_ || index >= calls_.size()) {
      faults_.fetch_add(1);
      return;
    }
    const auto w = static_cast<std::size_t>(worker);
    inFlight_.fetch_add(1);
    if (busy_[w].exchange(true)) faults_.fetch_add(1);
    // Only this worker touches its last index while busy.
    if (last_[w].seen && last_[w].index >= index) faults_.fetch_add(1);
    last_[w] = {true, index};
    calls_[index].fetch_add(1);
    if (slow_) std::this_thread::sleep_for(std::chrono::microseconds(20));
    busy_[w].store(false);
    inFlight_.fetch_sub(1);
  }

  // Every index called once, no fault, and no call still running.
  bool Whole() const {
    if (faults_.load() != 0 || inFlight_.load() != 0) return false;
    return std::all_of(calls_.begin(), calls_.end(), [](const std::atomic<int>& c) { return c.load() == 1; });
  }

 private:
  struct Last {
    bool seen = false;
    std::size_t index = 0;
  };
  bool slow_;
  int workers_;
  std::vector<std::atomic<int>> calls_;
  std::vector<std::atomic<bool>> busy_;
  std::vector<Last> last_;
  std::atomic<int> faults_{0}, inFlight_{0};
};

int ThreadId() { return static_cast<int>(::gettid()); }

TEST(ParallelFor, CallsInARowReuseTheirThreads) {
  std::set<int> threadIds;
  std::mutex lock;
  for (int call = 0; call < 300; ++call) {
    const std::size_t count = 1 + static_cast<std::size_t>(call) % 40;
    CallCheck check(count, 4);
    EXPECT_EQ(ParallelFor(count, 4,
                          [&](int worker, std::size_t index) {
                            check.Body(worker, index);
                            const std::lock_guard<std::mutex> held(lock);
                            threadIds.insert(ThreadId());
                          }),
              WorkerCount(count, 4));
    ASSERT_TRUE(check.Whole()) << "call " << call;
  }
  // The calling thread and the three it keeps: a thread started per call
  // would show hundreds.
  EXPECT_LE(threadIds.size(), 4u);
}

TEST(ParallelFor, CallsFromSeveralThreadsAtOnceEachCallEveryIndexOnce) {
  std::atomic<int> broken{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&broken, t] {
      for (int call = 0; call < 200; ++call) {
        const std::size_t count = 20 + static_cast<std::size_t>((call * 7 + t) % 60);
        // Slow bodies every other call, so that calls overlap and workers
        // other than the caller take part.
        CallCheck check(count, 3, call % 2 == 0);
        ParallelFor(count, 3, [&](int worker, std::size_t index) { check.Body(worker, index); });
        if (!check.Whole()) broken.fetch_add(1);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(broken.load(), 0);
}

TEST(ParallelFor, ABodyMayCallParallelFor) {
  CallCheck outer(12, 4);
  std::atomic<int> broken{0};
  ParallelFor(12, 4, [&](int worker, std::size_t index) {
    CallCheck inner(50, 3);
    ParallelFor(50, 3, [&](int w, std::size_t i) { inner.Body(w, i); });
    if (!inner.Whole()) broken.fetch_add(1);
    outer.Body(worker, index);
  });
  EXPECT_TRUE(outer.Whole());
  EXPECT_EQ(broken.load(), 0);
}

TEST(ParallelFor, AThrowingBodyThrowsToTheCallerOnceAllWorkersReturn) {
  for (const int threads : {1, 4}) {
    for (const std::size_t throwing : {std::size_t{0}, std::size_t{37}, std::size_t{999}}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, index " << throwing << " throws");
      std::vector<std::atomic<int>> calls(1000);
      std::atomic<int> running{0}, runningAtTheEnd{-1};
      try {
        ParallelFor(calls.size(), threads, [&](int, std::size_t index) {
          running.fetch_add(1);
          calls[index].fetch_add(1);
          if (index == throwing) {
            running.fetch_sub(1);
            throw std::runtime_error("index " + std::to_string(index));
          }
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          running.fetch_sub(1);
        });
        ADD_FAILURE() << "nothing was thrown";
      } catch (const std::runtime_error& error) {
        runningAtTheEnd = running.load();
        EXPECT_EQ(std::string(error.what()), "index " + std::to_string(throwing));
      }
      EXPECT_EQ(runningAtTheEnd.load(), 0) << "a body still ran when the exception reached the caller";
      EXPECT_EQ(calls[throwing].load(), 1);
      EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](const std::atomic<int>& c) { return c.load() <= 1; }));
      // The indices after the throw are not all handed out.
      EXPECT_EQ(calls.back().load(), throwing == 999 ? 1 : 0);
    }
  }
  // And the workers serve the next call.
  CallCheck check(500, 4);
  ParallelFor(500, 4, [&](int worker, std::size_t index) { check.Body(worker, index); });
  EXPECT_TRUE(check.Whole());
}

// The workers run where the calling thread may run as it is at the call, not
// as it was when they were started.
TEST(ParallelFor, WorkersRunOnTheCallersCpus) {
  if (CountCpus().usable < 4) GTEST_SKIP() << "needs 4 usable CPUs";
  // Started under the whole mask.
  ParallelFor(64, 4, [](int, std::size_t) { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
  struct Case {
    int cpus, threads;
  };
  for (const Case c : {Case{1, 4}, Case{2, 2}, Case{3, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads on " << c.cpus << " CPUs");
    const NarrowedAffinity narrowed(c.cpus);
    ASSERT_TRUE(narrowed.ok());
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::atomic<int> outside{0}, ran{0};
    ParallelFor(64, c.threads, [&](int, std::size_t) {
      const int cpu = ::sched_getcpu();
      if (cpu < 0 || !CPU_ISSET(cpu, &allowed)) outside.fetch_add(1);
      ran.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    EXPECT_EQ(ran.load(), 64);
    EXPECT_EQ(outside.load(), 0);
  }
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs `child` in a forked process, which must exit with 0 within 20 s.
// ThreadSanitizer lets no forked child of a threaded process start threads,
// and AddressSanitizer's allocator (GCC 12's) does not take its locks around
// fork as the C library's malloc does: a worker still starting when the
// parent forks may hold one, and the child's first allocation then waits
// for ever (seen, one run in six). So these run in the other builds only.
void ExpectInChild(void (*child)()) {
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer starts no thread in a forked child of a threaded process";
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's allocator may be locked in a forked child of a threaded process";
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);
    child();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ParallelFor, AForkedChildGetsWorkersOfItsOwn) {
  ParallelFor(64, 4, [](int, std::size_t) {});
  ExpectInChild([] {
    // The parent's threads are not in the child: its calls need threads of
    // their own, and slow bodies show whether any ran.
    std::set<int> threadIds;
    std::mutex lock;
    CallCheck check(40, 4);
    std::atomic<bool> helped{false};
    ParallelFor(40, 4, [&](int worker, std::size_t index) {
      check.Body(worker, index);
      if (worker != 0) helped.store(true);
      // On a loaded machine (or under a sanitizer) a started thread may not
      // run for longer than the caller takes for every index, so the first
      // index waits, a bounded while, for another worker to show up.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (index == 0 && !helped.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::lock_guard<std::mutex> held(lock);
      threadIds.insert(ThreadId());
    });
    ::_exit(check.Whole() && threadIds.size() > 1 ? 0 : 1);
  });
}

TEST(ParallelFor, AProcessWithWorkersExitsAtOnce) {
  ExpectInChild([] {
    ParallelFor(64, 4, [](int, std::size_t) { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
    // The process's destructors run, with the workers waiting.
    std::exit(0);
  });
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
