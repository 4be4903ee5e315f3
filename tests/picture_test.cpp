// The picture type: matching colours to the palette, setting and reading
// colours inside and outside the picture, and flipping its rows.
//
// Every picture is built here pixel by pixel; expected indices, colours and
// bytes are written out as literal numbers worked out by hand.

#include "synthesis/picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "synthesis/colour.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::Rgb;

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// SetColourAt on palette pictures picks the nearest entry.

struct PaletteSlot {
  unsigned index;
  Rgb colour;
};

struct NearestCase {
  const char* name;
  int bitsPerPixel;
  std::vector<PaletteSlot> entries;  // every other entry stays black
  Colour colour;
  unsigned expectedIndex;
};
void PrintTo(const NearestCase& c, std::ostream* os) { *os << c.name; }

class NearestTest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestTest, SetColourAtStoresTheNearestIndex) {
  const NearestCase& c = GetParam();
  Picture picture(3, 2, c.bitsPerPixel);
  for (const PaletteSlot& slot : c.entries) {
    picture.palette()[slot.index] = {.blue = slot.colour.blue, .green = slot.colour.green, .red = slot.colour.red};
  }
  // Start from a different index everywhere so that leaving the pixel alone
  // cannot pass, and so that a write to the wrong pixel shows.
  const unsigned other = c.expectedIndex ^ 1u;
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 3; ++x) picture.SetIndexAt(x, y, other);
  }
  SetColourAt(picture, 1, 1, c.colour);
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(picture.IndexAt(x, y), (x == 1 && y == 1) ? c.expectedIndex : other) << "x " << x << ", y " << y;
    }
  }
  EXPECT_EQ(NearestPaletteIndex(picture.palette(), c.colour), c.expectedIndex);
}

const std::vector<PaletteSlot> kInverted = {{0, {255, 255, 255}}, {1, {0, 0, 0}}};

INSTANTIATE_TEST_SUITE_P(
    Picture, NearestTest,
    ::testing::Values(
        NearestCase{"InvertedOneBitWhite", 1, kInverted, 0x00FFFFFF, 0},
        NearestCase{"InvertedOneBitBlack", 1, kInverted, 0x00000000, 1},
        NearestCase{"InvertedOneBitLightGrey", 1, kInverted, 0x00C8C8C8, 0},
        NearestCase{"InvertedOneBitDarkGrey", 1, kInverted, 0x001E1E1E, 1},
        NearestCase{"FourBitNearRed", 4, {{4, {0, 0, 255}}, {15, {255, 0, 0}}}, 0x000A0AC8, 15},
        // Index 3 and 7 are both at distance 1 from white; the lower one wins.
        NearestCase{"EightBitTieGoesToLowestIndex", 8, {{3, {254, 255, 255}}, {7, {255, 254, 255}}}, 0x00FFFFFF, 3},
        // Two exact matches: the first one found is kept.
        NearestCase{"EightBitFirstExactMatch", 8, {{5, {255, 255, 255}}, {9, {255, 255, 255}}}, 0x00FFFFFF, 5},
        // A closer entry later in the palette beats an earlier, farther one.
        NearestCase{"EightBitCloserLaterEntry", 8, {{2, {100, 100, 100}}, {200, {120, 120, 120}}}, 0x00777777, 200}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(SetColourAtTest, TheReservedByteIsNeverPartOfAColour) {
  // Entry 4 matches the colour exactly in red, green and blue; its reserved
  // byte must not count when matching, nor when the colour is read back.
  Picture picture(1, 1, 8);
  picture.palette()[4] = {.blue = 30, .green = 20, .red = 10, .reserved = 0xFF};
  SetColourAt(picture, 0, 0, 0x001E140A);
  EXPECT_EQ(picture.IndexAt(0, 0), 4u);
  EXPECT_EQ(ColourAt(picture, 0, 0), 0x001E140Au);
}

TEST(SetColourAtTest, TwentyFourBitStoresTheColour) {
  Picture picture(3, 2, 24);
  SetColourAt(picture, 2, 1, 0x00123456);  // red 0x56, green 0x34, blue 0x12
  EXPECT_EQ(ColourAt(picture, 2, 1), 0x00123456u);
  EXPECT_EQ(int{picture.row(1)[6]}, 0x12);
  EXPECT_EQ(int{picture.row(1)[7]}, 0x34);
  EXPECT_EQ(int{picture.row(1)[8]}, 0x56);
  // Its neighbours stay black.
  EXPECT_EQ(ColourAt(picture, 1, 1), 0u);
  EXPECT_EQ(ColourAt(picture, 2, 0), 0u);
}

// Everything a picture holds, as bytes: its size, its depth, its palette with
// the reserved bytes, and every row with its padding.
Bytes Contents(const Picture& picture) {
  Bytes bytes;
  for (const std::int32_t v : {picture.width(), picture.height(), picture.bitsPerPixel()}) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  for (const PaletteEntry& e : picture.palette()) {
    bytes.insert(bytes.end(), {e.blue, e.green, e.red, e.reserved});
  }
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    bytes.insert(bytes.end(), picture.row(y).begin(), picture.row(y).end());
  }
  return bytes;
}

// Every pixel of `picture` is white; positions just outside must read black
// and writing black there must change no byte of the picture.
void ExpectOutsideIgnored(Picture& picture) {
  const std::int32_t w = picture.width(), h = picture.height();
  const Bytes before = Contents(picture);
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::pair<std::int32_t, std::int32_t> outside[] = {{-1, 0},  {0, -1},   {w, 0},    {0, h},      {w, h},
                                                           {-1, -1}, {kMin, 0}, {0, kMin}, {kMax, kMax}};
  for (const auto& [x, y] : outside) {
    SCOPED_TRACE("x " + std::to_string(x) + ", y " + std::to_string(y));
    SetColourAt(picture, x, y, kBlack);
    EXPECT_EQ(ColourAt(picture, x, y), kBlack);
  }
  EXPECT_EQ(Contents(picture), before);
}

TEST(SetColourAtTest, OutsideThePictureChangesNothingAndReadsBlack) {
  // All white, and laid out so that an off-by-one bound would land on white:
  // four 24-bit pixels fill a row exactly, so x = 4 would be the next row's
  // first pixel; in the 8-bit picture x = 3 is padding, index 0, which is
  // white here.
  {
    SCOPED_TRACE("24 bits");
    Picture picture(4, 2, 24);
    for (std::int32_t y = 0; y < 2; ++y) {
      for (std::int32_t x = 0; x < 4; ++x) SetColourAt(picture, x, y, kWhite);
    }
    ExpectOutsideIgnored(picture);
  }
  {
    SCOPED_TRACE("8 bits");
    Picture picture(3, 2, 8);
    picture.palette()[0] = {.blue = 255, .green = 255, .red = 255};
    ExpectOutsideIgnored(picture);
  }
}

TEST(SetColourAtTest, EmptyPictureReadsBlackAndIgnoresWrites) {
  Picture picture;
  SetColourAt(picture, 0, 0, kWhite);
  EXPECT_EQ(ColourAt(picture, 0, 0), kBlack);
  EXPECT_TRUE(picture.empty());
}

// ---------------------------------------------------------------------------
// FlipVertically.

struct FlipCase {
  const char* name;
  std::vector<std::vector<unsigned>> before;  // indices, row y = 0 first
  std::vector<std::vector<unsigned>> after;
};
void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class FlipTest : public ::testing::TestWithParam<FlipCase> {};

TEST_P(FlipTest, ReversesRowsAndKeepsEverythingElse) {
  const FlipCase& c = GetParam();
  const auto height = static_cast<std::int32_t>(c.before.size());
  Picture picture(3, height, 8);
  picture.palette()[5] = {.blue = 1, .green = 2, .red = 3, .reserved = 4};
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < 3; ++x) picture.SetIndexAt(x, y, c.before[y][x]);
  }
  FlipVertically(picture);
  EXPECT_EQ(picture.width(), 3);
  EXPECT_EQ(picture.height(), height);
  EXPECT_EQ(picture.bitsPerPixel(), 8);
  ASSERT_EQ(picture.palette().size(), 256u);
  EXPECT_EQ(picture.palette()[5].blue, 1);
  EXPECT_EQ(picture.palette()[5].green, 2);
  EXPECT_EQ(picture.palette()[5].red, 3);
  EXPECT_EQ(picture.palette()[5].reserved, 4);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(picture.IndexAt(x, y), c.after[y][x]) << "x " << x << ", y " << y;
    }
    EXPECT_EQ(int{picture.row(y)[3]}, 0) << "padding of row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Picture, FlipTest,
    ::testing::Values(FlipCase{"Height1", {{1, 2, 3}}, {{1, 2, 3}}},
                      FlipCase{"Height2", {{1, 2, 3}, {4, 5, 6}}, {{4, 5, 6}, {1, 2, 3}}},
                      FlipCase{"Height3", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{7, 8, 9}, {4, 5, 6}, {1, 2, 3}}}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(FlipVerticallyTest, EmptyPictureStaysEmpty) {
  Picture picture;
  FlipVertically(picture);
  EXPECT_TRUE(picture.empty());
  EXPECT_EQ(picture.width(), 0);
  EXPECT_EQ(picture.height(), 0);
}

}  // namespace
}  // namespace tessarine
