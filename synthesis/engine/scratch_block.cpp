#include "synthesis/engine/scratch_block.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace tessarine::detail {
namespace {

struct Kept {
  double* data;
  std::size_t count;
};

// Never destroyed, so that a block given back during the process's exit
// (a run on another thread) finds it. Taken with try_lock only: a child forked
// while another thread held it could never take it, and a block then comes
// from new and goes back to delete, as if nothing were kept.
struct Shelf {
  std::mutex lock;
  std::vector<Kept> blocks;
  std::size_t bytes = 0;
};

Shelf& TheShelf() {
  static Shelf* const shelf = new Shelf;  // NOLINT(cppcoreguidelines-owning-memory): never destroyed, see above
  return *shelf;
}

double* Allocate(std::size_t count) {
  return new double[count];  // NOLINT(cppcoreguidelines-owning-memory): default-initialised on purpose
}

void Free(double* data) {
  delete[] data;  // NOLINT(cppcoreguidelines-owning-memory)
}

}  // namespace

ScratchBlock::ScratchBlock(std::size_t count) : count_(count) {
  Shelf& shelf = TheShelf();
  {
    const std::unique_lock<std::mutex> held(shelf.lock, std::try_to_lock);
    if (held.owns_lock()) {
      const auto found =
          std::find_if(shelf.blocks.begin(), shelf.blocks.end(), [&](const Kept& kept) { return kept.count == count; });
      if (found != shelf.blocks.end()) {
        data_ = found->data;
        shelf.bytes -= count * sizeof(double);
        shelf.blocks.erase(found);
        return;
      }
    }
  }
  data_ = Allocate(count);
}

ScratchBlock::~ScratchBlock() {
  if (data_ == nullptr) return;
  Shelf& shelf = TheShelf();
  const std::size_t bytes = count_ * sizeof(double);
  const std::unique_lock<std::mutex> held(shelf.lock, std::try_to_lock);
  if (held.owns_lock() && shelf.bytes + bytes <= kMostKeptBytes) {
    try {
      shelf.blocks.push_back({data_, count_});
      shelf.bytes += bytes;
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  Free(data_);
}

ScratchBlock::ScratchBlock(ScratchBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}

ScratchBlock& ScratchBlock::operator=(ScratchBlock&& other) noexcept {
  if (this != &other) {
    ScratchBlock gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

std::size_t ScratchBlock::KeptBytes() {
  Shelf& shelf = TheShelf();
  const std::lock_guard<std::mutex> held(shelf.lock);
  return shelf.bytes;
}

}  // namespace tessarine::detail
