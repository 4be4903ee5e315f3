// WriteFileAtomically: the file it writes is its pieces, one after another,
// whatever their sizes, and a cancelled write leaves nothing.

#include "synthesis/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "synthesis/synthesis_run.h"
#include "tests/bmp_fixture.h"
#include "tests/folder_state.h"

namespace tessarine {
namespace {

using testing::FolderState;
using testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------
// The bytes: pieces are written one after another, whatever their sizes
// (across the writer's chunk size too).

TEST(Pieced, FileIsThePiecesInOrder) {
  const std::vector<std::vector<std::size_t>> layouts = {
      {}, {0}, {1}, {54, 0, 7}, {3, (std::size_t{8} << 20) + 5, 1}};
  for (const auto& sizes : layouts) {
    ScratchFolder folder;
    std::vector<Bytes> pieces;
    Bytes expected;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Bytes piece(sizes[i]);
      for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<std::uint8_t>(k * 7 + i);
      expected.insert(expected.end(), piece.begin(), piece.end());
      pieces.push_back(std::move(piece));
    }
    const std::vector<std::span<const std::uint8_t>> spans(pieces.begin(), pieces.end());
    testing::WriteBytes(folder / "out.bmp", Text("old"));
    ASSERT_EQ(WriteFileAtomically(folder / "out.bmp", spans).error, "");
    EXPECT_TRUE(testing::ReadBytes(folder / "out.bmp") == expected) << sizes.size() << " pieces";
    EXPECT_EQ(FolderState(folder.path()).size(), 1u);
  }
}

// ---------------------------------------------------------------------------
// A cancel seen before the rename: nothing is written, the message is the
// run's own, and no temporary is left.

class Cancelled : public ::testing::TestWithParam<bool> {};

TEST_P(Cancelled, WritesNothing) {
  const bool replacing = GetParam();
  ScratchFolder folder;
  if (replacing) testing::WriteBytes(folder / "out.bmp", Text("old"));
  const auto before = FolderState(folder.path());
  const std::atomic<bool> cancel{true};
  // Large enough to be written in several chunks.
  const Bytes bytes((std::size_t{8} << 20) * 3, 0x5A);
  EXPECT_EQ(WriteFileAtomically(folder / "out.bmp", bytes, &cancel).error, kCancelledMessage);
  EXPECT_EQ(FolderState(folder.path()), before);

  const std::atomic<bool> notCancelled{false};
  EXPECT_EQ(WriteFileAtomically(folder / "out.bmp", Text("new"), &notCancelled).error, "");
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), Text("new"));
}

INSTANTIATE_TEST_SUITE_P(Table, Cancelled, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Replacing" : "Creating"); });

}  // namespace
}  // namespace tessarine
