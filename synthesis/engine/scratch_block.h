#pragma once

// A worker's block of scratch doubles, kept for the next run when it is given
// back. A run's blocks are large (the tile product's are 1.6 MB a worker) and
// freed at its end, so glibc hands them back to the system, and the next run
// faulted every page in again: 250 faults a worker, 0.3 to 0.4 ms of a W1 run
// at 8 threads of 4.7. Kept, their pages stay mapped.

#include "synthesis/detail/private_header.h"

#include <cstddef>

namespace tessarine::detail {

class ScratchBlock {
 public:
  // At most this much is kept between runs; blocks given back beyond it are
  // freed.
  static constexpr std::size_t kMostKeptBytes = std::size_t{64} << 20;

  ScratchBlock() = default;
  // `count` doubles, not zeroed: a kept block of that size where there is
  // one, else a new one. Throws std::bad_alloc as new does.
  explicit ScratchBlock(std::size_t count);
  ~ScratchBlock();
  ScratchBlock(ScratchBlock&& other) noexcept;
  ScratchBlock& operator=(ScratchBlock&& other) noexcept;
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;

  double* get() const { return data_; }
  std::size_t size() const { return count_; }

  // How many bytes are kept now (for the tests).
  static std::size_t KeptBytes();

 private:
  double* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace tessarine::detail
