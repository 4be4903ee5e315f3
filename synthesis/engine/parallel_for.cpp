#include "synthesis/engine/parallel_for.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "synthesis/usable_cpus.h"

namespace tessarine::detail {

namespace {

using Body = std::function<void(int worker, std::size_t index)>;

// One call's indices, handed out one at a time to whichever of its workers
// asks. The first exception a body throws stops the handing out; the indices
// already handed out finish, and the caller gets the exception once every
// worker has returned.
class Share {
 public:
  Share(std::size_t count, const Body& body) : count_(count), body_(body) {}

  void Work(int worker) noexcept {
    while (!failed_.load(std::memory_order_relaxed)) {
      const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= count_) return;
      try {
        body_(worker, index);
      } catch (...) {
        if (!failed_.exchange(true)) error_ = std::current_exception();
        return;
      }
    }
  }

  // Once every worker has returned.
  void Rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const std::size_t count_;
  const Body& body_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

// The calling thread's CPU affinity mask as bytes, empty when it cannot be
// read. The fixed cpu_set_t holds 1024 CPUs; a larger machine needs a larger
// set (as UsableCpus reads it).
std::vector<unsigned char> CallerAffinity() noexcept {
  try {
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
      std::vector<unsigned char> bytes(CPU_ALLOC_SIZE(size), 0);
      if (::sched_getaffinity(0, bytes.size(), reinterpret_cast<cpu_set_t*>(bytes.data())) == 0) return bytes;
      if (errno != EINVAL) return {};
    }
  } catch (const std::bad_alloc&) {
  }
  return {};
}

int CpusIn(const std::vector<unsigned char>& affinity) {
  return CPU_COUNT_S(affinity.size(), reinterpret_cast<const cpu_set_t*>(affinity.data()));
}

// How long a thread that waits looks at its word before it sleeps on it: a
// run calls ParallelFor a few times in a row (a tier's preparation, then the
// columns), tenths of a millisecond apart, and a thread that slept may be
// woken onto a CPU that another of the run's threads has, where it waited for
// milliseconds while others stood idle (seen on a KVM guest at 8 threads).
// Between its looks it yields, so that a thread the system did put on its CPU
// runs instead.
constexpr auto kSpin = std::chrono::milliseconds(2);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Returns once `word` no longer holds `old`: looked at for kSpin first where
// `spin`, then slept on.
std::uint32_t WaitWhile(const std::atomic<std::uint32_t>& word, std::uint32_t old, bool spin) {
  std::uint32_t now = word.load(std::memory_order_acquire);
  if (now != old) return now;
  if (spin) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
      for (int k = 0; k < 32; ++k) {
        Pause();
        now = word.load(std::memory_order_acquire);
        if (now != old) return now;
      }
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
  }
  for (;;) {
    word.wait(old, std::memory_order_acquire);
    now = word.load(std::memory_order_acquire);
    if (now != old) return now;
  }
}

// The process's workers, started on first use and kept: starting and joining
// seven threads took 0.06 to 0.08 ms a call, as long as a tenth of a short
// run. One call has them at a time; a call that finds them taken (another
// thread's run, or a body that calls ParallelFor) starts threads of its own,
// as every call once did. Never destroyed: its threads sleep on it, their
// signals blocked, until the process ends, which they never hold up. A forked
// child has none of them, so it makes a pool of its own (ForgetInChild).
class Pool {
 public:
  // At most this many workers besides the caller come from the pool; a call
  // that asks for more starts its own threads.
  static constexpr int kMostHelpers = 255;

  static Pool* Take() {
    Pool* pool = current_.load(std::memory_order_acquire);
    if (pool == nullptr) {
      static std::once_flag registered;
      std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, &ForgetInChild); });
      auto* made = new Pool;  // NOLINT(cppcoreguidelines-owning-memory): never destroyed, see above
      if (current_.compare_exchange_strong(pool, made, std::memory_order_acq_rel)) {
        pool = made;
      } else {
        delete made;  // NOLINT(cppcoreguidelines-owning-memory)
      }
    }
    if (pool->taken_.exchange(true, std::memory_order_acquire)) return nullptr;
    return pool;
  }

  // Runs `share` on the caller (worker 0) and up to `helpers` of the pool's
  // threads (workers 1 ...), starting threads until there are that many or
  // the system starts no more; returns how many workers took part.
  int Run(Share& share, int helpers) noexcept {
    while (static_cast<int>(slots_.size()) < helpers && Start()) {
    }
    helpers = std::min(helpers, static_cast<int>(slots_.size()));
    // The caller's affinity, for the threads to take before they work: they
    // were started under whatever mask the process had then.
    std::vector<unsigned char> affinity = CallerAffinity();
    if (!affinity.empty() && affinity != affinity_) {
      affinity_.swap(affinity);
      ++affinityVersion_;
    }
    // More workers than CPUs: a waiting thread sleeps at once, so as not to
    // take a CPU from one that works, and none is sent to a CPU.
    const bool fits = !affinity_.empty() && helpers < CpusIn(affinity_);
    spin_.store(affinity_.empty() || fits, std::memory_order_relaxed);
    SendToCpus(helpers, fits);
    remaining_.store(static_cast<std::uint32_t>(helpers), std::memory_order_relaxed);
    for (int k = 0; k < helpers; ++k) {
      Slot& slot = *slots_[static_cast<std::size_t>(k)];
      slot.share = &share;
      slot.state.store(kPosted, std::memory_order_release);
      slot.state.notify_one();
    }
    share.Work(0);
    // Every index is handed out. A thread that has not yet taken its post
    // (the system has not run it since it was woken, which took milliseconds
    // where it put two threads on one CPU) is not waited for: its post is
    // taken back, and it finds none when it runs.
    for (int k = 0; k < helpers; ++k) {
      std::uint32_t posted = kPosted;
      if (slots_[static_cast<std::size_t>(k)]->state.compare_exchange_strong(posted, kIdle,
                                                                             std::memory_order_relaxed)) {
        remaining_.fetch_sub(1, std::memory_order_acq_rel);
      }
    }
    std::uint32_t left = remaining_.load(std::memory_order_acquire);
    while (left != 0) left = WaitWhile(remaining_, left, true);
    return helpers + 1;
  }

  void Give() { taken_.store(false, std::memory_order_release); }

 private:
  // One thread's mailbox: the caller that has the pool posts `share` (kIdle
  // to kPosted) and may take it back (kPosted to kIdle) until the thread
  // takes it (kPosted to kWorking); the thread sets kIdle again once it has
  // worked. `worker` and `seenAffinity` are the thread's.
  static constexpr std::uint32_t kIdle = 0, kPosted = 1, kWorking = 2;
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> state{kIdle};
    Share* share = nullptr;
    int cpu = -1;  // where the thread goes before it works (SendToCpus), -1: stays
    int worker = 0;
    int seenAffinity = 0;
    std::vector<unsigned char> one;  // the thread's: a mask of its one CPU
  };

  // Each thread to work is sent to a CPU of its own, the caller's mask's CPUs
  // after the caller's own in turn, once it takes its post, and then let go
  // again in the whole mask. The system placed woken threads on the CPU of
  // one already working and left them there for milliseconds while others
  // stood idle (a KVM guest at 8 threads: a W1 run's workers two to a CPU,
  // three CPUs idle); threads left to it alone ran W1 in 3 to 8 ms, sent in
  // 3.1. Starting from the caller's CPU keeps two processes that share a
  // mask (MPI ranks not bound to CPUs) apart where their callers are apart.
  void SendToCpus(int helpers, bool fits) {
    const int bits = static_cast<int>(affinity_.size() * 8);
    const auto* const mask = reinterpret_cast<const cpu_set_t*>(affinity_.data());
    const int here = ::sched_getcpu();
    int cpu = here < 0 ? -1 : here;
    for (int k = 0; k < helpers; ++k) {
      Slot& slot = *slots_[static_cast<std::size_t>(k)];
      slot.cpu = -1;
      if (!fits) continue;
      do {
        cpu = (cpu + 1) % bits;
      } while (!CPU_ISSET_S(static_cast<std::size_t>(cpu), affinity_.size(), mask) || cpu == here);
      slot.cpu = cpu;
    }
  }

  Pool() { slots_.reserve(kMostHelpers); }

  // In a forked child: the parent's threads are not there, and the pool may
  // have been taken when it forked. The old pool is kept where leak checkers
  // see it.
  static void ForgetInChild() {
    forgotten_.store(current_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    current_.store(nullptr, std::memory_order_relaxed);
  }

  // Room for kMostHelpers slots is reserved up front, so that a thread once
  // started always gets its slot kept.
  bool Start() noexcept {
    std::unique_ptr<Slot> slot;
    try {
      slot = std::make_unique<Slot>();
    } catch (const std::bad_alloc&) {
      return false;
    }
    slot->worker = static_cast<int>(slots_.size()) + 1;
    // Signals go to the program's own threads, never to a worker, which
    // inherits this mask.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = false;
    try {
      std::thread(&Pool::Serve, this, slot.get()).detach();
      started = true;
    } catch (const std::system_error&) {
      // The system starts no more threads now: the call runs with those
      // there are.
    } catch (const std::bad_alloc&) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started) slots_.push_back(std::move(slot));
    return started;
  }

  void Serve(Slot* slot) {
    for (;;) {
      std::uint32_t state = WaitWhile(slot->state, kIdle, spin_.load(std::memory_order_relaxed));
      if (state != kPosted || !slot->state.compare_exchange_strong(state, kWorking, std::memory_order_acquire)) {
        continue;  // taken back
      }
      const auto* const mask = reinterpret_cast<const cpu_set_t*>(affinity_.data());
      if (slot->seenAffinity != affinityVersion_) {
        slot->seenAffinity = affinityVersion_;
        ::sched_setaffinity(0, affinity_.size(), mask);
        try {
          slot->one.assign(affinity_.size(), 0);
        } catch (const std::bad_alloc&) {
          slot->one.clear();  // then it stays where the system puts it
        }
      }
      if (slot->cpu >= 0 && slot->one.size() == affinity_.size() && slot->cpu != ::sched_getcpu()) {
        auto* const one = reinterpret_cast<cpu_set_t*>(slot->one.data());
        CPU_ZERO_S(slot->one.size(), one);
        CPU_SET_S(static_cast<std::size_t>(slot->cpu), slot->one.size(), one);
        if (::sched_setaffinity(0, slot->one.size(), one) == 0) ::sched_setaffinity(0, affinity_.size(), mask);
      }
      slot->share->Work(slot->worker);
      slot->state.store(kIdle, std::memory_order_relaxed);
      if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining_.notify_one();
    }
  }

  static std::atomic<Pool*> current_, forgotten_;
  std::atomic<bool> taken_{false};
  // Only the caller that has the pool touches these, and the threads it has
  // posted a share to read the affinity while they work on it.
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<unsigned char> affinity_;
  int affinityVersion_ = 0;
  std::atomic<bool> spin_{true};
  alignas(64) std::atomic<std::uint32_t> remaining_{0};
};

std::atomic<Pool*> Pool::current_{nullptr};
std::atomic<Pool*> Pool::forgotten_{nullptr};

// Threads of the call's own, as every call once started: for a call that
// finds the pool taken or wants more than it keeps.
int RunOnOwnThreads(Share& share, int helpers) {
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<std::size_t>(helpers));
    for (int worker = 1; worker <= helpers; ++worker) threads.emplace_back(&Share::Work, &share, worker);
  } catch (const std::system_error&) {
    // The workers started so far, and this thread, take all the indices.
  } catch (const std::bad_alloc&) {
  }
  share.Work(0);
  for (std::thread& thread : threads) thread.join();
  return static_cast<int>(threads.size()) + 1;
}

}  // namespace

int ResolveThreadCount(int requested) { return requested > 0 ? requested : UsableCpus(); }

int WorkerCount(std::size_t count, int threads) {
  const auto resolved = static_cast<std::size_t>(ResolveThreadCount(threads));
  // The floor of 1 keeps `workers - 1` from going negative: count 0 with 8 threads gives min 0,
  // then 1.
  return static_cast<int>(std::max<std::size_t>(1, std::min(resolved, count)));
}

int ParallelFor(std::size_t count, int threads, const Body& body) {
  const int workers = WorkerCount(count, threads);
  Share share(count, body);
  int started = 1;
  if (workers == 1) {
    share.Work(0);
  } else if (Pool* const pool = workers - 1 <= Pool::kMostHelpers ? Pool::Take() : nullptr; pool != nullptr) {
    started = pool->Run(share, workers - 1);
    pool->Give();
  } else {
    started = RunOnOwnThreads(share, workers - 1);
  }
  share.Rethrow();
  return started;
}

}  // namespace tessarine::detail
