#pragma once

// The CPUs this process may run on. A job started under `taskset`, in a
// container's cpuset, by Slurm or by mpirun's binding may run on fewer CPUs
// than the machine has online; a thread per online CPU would then put several
// threads on each usable one, and a run took 30% longer with 15 threads on 8
// CPUs than with 8. Every default thread count starts from UsableCpus().

namespace tessarine {

struct CpuCount {
  int usable = 1;  // in this process's affinity mask (sched_getaffinity), at least 1
  int online = 1;  // online on the machine, at least `usable`
  bool limited() const { return usable < online; }
};

// Read afresh on every call: a process's affinity may change while it runs.
CpuCount CountCpus();

// CountCpus().usable.
int UsableCpus();

}  // namespace tessarine
