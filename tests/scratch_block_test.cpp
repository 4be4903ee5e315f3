// Scratch blocks kept between runs.

#include "synthesis/engine/scratch_block.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tessarine::detail {
namespace {

TEST(ScratchBlock, ABlockGivenBackIsTheNextOfItsSize) {
  const double* first = nullptr;
  {
    ScratchBlock block(1000);
    ASSERT_NE(block.get(), nullptr);
    EXPECT_EQ(block.size(), 1000u);
    block.get()[999] = 1.0;
    // Only the address outlives the block, which is given back at the closing brace; it is
    // compared later, never read through.
    first = block.get();
  }
  // Taken while the block of 1000 is free, so matching by large enough instead of equal size would
  // show.
  const ScratchBlock other(999);
  const ScratchBlock again(1000);
  EXPECT_EQ(again.get(), first) << "the kept block, not a new one";
  EXPECT_NE(other.get(), first) << "a block of another size";
}

TEST(ScratchBlock, AMovedBlockIsGivenBackOnce) {
  ScratchBlock a(4096);
  const double* const data = a.get();
  ScratchBlock b(std::move(a));
  EXPECT_EQ(b.get(), data);
  ScratchBlock c;
  c = std::move(b);
  EXPECT_EQ(c.get(), data);
  // Read after both moves, so the growth checked below comes from the one block that gone gives
  // back.
  const std::size_t before = ScratchBlock::KeptBytes();
  { const ScratchBlock gone(std::move(c)); }
  EXPECT_EQ(ScratchBlock::KeptBytes(), before + 4096 * sizeof(double));
  // Taken once: two blocks of the size are two blocks.
  const ScratchBlock x(4096), y(4096);
  EXPECT_NE(x.get(), y.get());
}

TEST(ScratchBlock, NoMoreIsKeptThanTheLimit) {
  // A third of the limit, rounded down: three blocks fit, five do not.
  const std::size_t count = ScratchBlock::kMostKeptBytes / sizeof(double) / 3;
  {
    std::vector<ScratchBlock> blocks;
    for (int k = 0; k < 5; ++k) blocks.emplace_back(count);
  }
  EXPECT_LE(ScratchBlock::KeptBytes(), ScratchBlock::kMostKeptBytes);
  // Rules out passing by keeping nothing; blocks kept from earlier tests may use part of the last
  // third.
  EXPECT_GE(ScratchBlock::KeptBytes(), 2 * count * sizeof(double));
}

}  // namespace
}  // namespace tessarine::detail
