/*
 * Spreads indices over the calling thread and a pool of helpers, which claim them one by one from
 * a shared atomic counter until it passes the count.
 */
#include "synthesis/engine/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "synthesis/usable_cpus.h"

namespace tessarine::detail {

int ResolveThreadCount(int requested) { return requested > 0 ? requested : UsableCpus(); }

int WorkerCount(std::size_t count, int threads) {
  const auto resolved = static_cast<std::size_t>(ResolveThreadCount(threads));
  // The floor of 1 keeps `workers - 1` from going negative: count 0 with 8 threads gives min 0,
  // then 1.
  return static_cast<int>(std::max<std::size_t>(1, std::min(resolved, count)));
}

int ParallelFor(std::size_t count, int threads, const std::function<void(int worker, std::size_t index)>& body) {
  const int workers = WorkerCount(count, threads);
  std::atomic<std::size_t> next{0};
  auto work = [&](int worker) {
    for (;;) {
      // Relaxed order is enough: the increment alone makes each index unique, and the joins make
      // the results visible to the caller.
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      body(worker, index);
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(workers - 1));
    for (int worker = 1; worker < workers; ++worker) pool.emplace_back(work, worker);
  } catch (const std::system_error&) {
    // The workers started so far, and this thread, take all the indices.
  } catch (const std::bad_alloc&) {
  }
  work(0);
  // The helpers use `next` and `body` by reference, so they must end before this returns.
  for (std::thread& thread : pool) thread.join();
  return static_cast<int>(pool.size()) + 1;
}

}  // namespace tessarine::detail
