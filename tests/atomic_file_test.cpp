// WriteFileAtomically: the file it writes is its pieces, one after another,
// whatever their sizes.

#include "synthesis/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/folder_state.h"

namespace tessarine {
namespace {

using testing::FolderState;
using testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------
// The bytes: pieces are written one after another, whatever their sizes.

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

}  // namespace
}  // namespace tessarine
