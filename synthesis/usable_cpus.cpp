#include "synthesis/usable_cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tessarine {

namespace {

// The affinity mask's CPUs, or 0 when it cannot be read. The fixed cpu_set_t
// holds 1024 CPUs; a machine with more needs a larger set, so the set grows
// until the kernel takes it.
int AffinityCount() {
  for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const int got = ::sched_getaffinity(0, bytes, set);
    const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got == 0) return count;
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

CpuCount CountCpus() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned hardware = std::thread::hardware_concurrency();
  CpuCount cpus;
  cpus.online = online > 0 ? static_cast<int>(online) : std::max(1, static_cast<int>(hardware));
  const int usable = AffinityCount();
  cpus.usable = usable > 0 ? usable : cpus.online;
  cpus.online = std::max(cpus.online, cpus.usable);
  return cpus;
}

int UsableCpus() { return CountCpus().usable; }

}  // namespace tessarine
