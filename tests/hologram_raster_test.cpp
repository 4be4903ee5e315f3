/*
 * Checks the raster a hologram is drawn into, from opening to saving. A raster comes from a
 * template BMP or is made blank at a given size; samples are then put into its picture by column
 * and row, and the result is saved as BMP or PNG. Expected pixels are read back through the
 * picture or the written file, and failures through the returned error text. Tests that need files
 * work in a scratch folder of their own.
 */
#include "synthesis/hologram_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "synthesis/bmp/bmp_codec.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::BmpDescription;
using testing::ScratchFolder;

// One template palette and the entries that white and black samples must land on. The two indices
// are expectations, found by hand from the palette.
struct TemplateCase {
  const char* name;
  int bitsPerPixel;
  std::vector<testing::Rgb> palette;
  unsigned whiteIndex, blackIndex;  // for palette templates
};

TEST(PutHologramSample, PaletteTemplatesReceiveTheNearestEntries) {
  // Halving makes pairs of equal greys from 0 to 127. Entries 254 and 255 are both 127, the
  // nearest to white, and entries 0 and 1 are both 0; the lower index of each pair is expected,
  // hence 254 and 0.
  std::vector<testing::Rgb> greys(256);
  for (int i = 0; i < 256; ++i)
    greys[i] = {static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i / 2)};
  // Every entry starts as a dark grey, so that only the entries set below can be nearest to white
  // (5 and 9) or to black (12).
  std::vector<testing::Rgb> noWhite(16, testing::Rgb{10, 10, 10});
  noWhite[5] = {200, 200, 200};
  noWhite[9] = {200, 200, 200};  // as near as entry 5; the lower index wins
  noWhite[12] = {0, 0, 0};
  const TemplateCase cases[] = {
      {"1-bit black then white", 1, {{0, 0, 0}, {255, 255, 255}}, 1, 0},
      {"1-bit white then black", 1, {{255, 255, 255}, {0, 0, 0}}, 0, 1},
      {"8-bit greys without white", 8, greys, 254, 0},
      {"4-bit without white", 4, noWhite, 5, 12},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    BmpDescription layout;
    layout.width = 3;
    layout.height = 2;
    layout.bitsPerPixel = c.bitsPerPixel;
    layout.palette = c.palette;
    // The remainder keeps the fill index inside the palette: 2 % 2 = 0 for the two-colour
    // templates, and 2 for those of 16 and 256 entries.
    layout.pixels.assign(6, static_cast<std::uint32_t>(2 % c.palette.size()));
    testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(layout));
    Result<HologramRaster> opened = OpenHologramRaster(folder / "none.bmp");
    ASSERT_TRUE(opened.ok()) << opened.error;
    // The two writes go to opposite corners of the 3 x 2 picture, which leaves (1, 0) between them
    // untouched for the last check.
    ASSERT_TRUE(PutHologramSample(opened.value, 0, 0, kWhite));
    ASSERT_TRUE(PutHologramSample(opened.value, 2, 1, kBlack));
    const Picture& picture = opened.value.picture;
    EXPECT_EQ(picture.IndexAt(0, 0), c.whiteIndex);
    EXPECT_EQ(picture.IndexAt(2, 1), c.blackIndex);
    EXPECT_EQ(picture.IndexAt(1, 0), 2 % c.palette.size()) << "an unwritten pixel keeps the template's";
  }
}

TEST(PutHologramSample, TwentyFourBitTemplatesStoreTheColourAndOutsideIsDropped) {
  HologramRaster raster;
  // The picture is set directly, with no template file; at 24 bits a pixel holds the colour itself
  // and not a palette index.
  raster.picture = Picture(2, 2, 24);
  EXPECT_TRUE(PutHologramSample(raster, 1, 0, kWhite));
  EXPECT_EQ(ColourAt(raster.picture, 1, 0), kWhite);
  // One position just past each of the four edges of the 2 x 2 picture. A refused sample returns
  // false and must leave the picture as it was.
  for (const auto& [c, r] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{2, 0}, std::pair{0, 2}}) {
    EXPECT_FALSE(PutHologramSample(raster, c, r, kWhite)) << c << ", " << r;
  }
  // These two pixels were never written, so they still have the black a new picture starts with. A
  // sample that spilled over an edge into one of them would show as white.
  EXPECT_EQ(ColourAt(raster.picture, 0, 0), kBlack);
  EXPECT_EQ(ColourAt(raster.picture, 0, 1), kBlack);
  // A default raster has no pixels, so even (0, 0) lies outside it.
  HologramRaster empty;
  EXPECT_FALSE(PutHologramSample(empty, 0, 0, kWhite));
}

TEST(OpenHologramRaster, UnreadableTemplateIsReportedByName) {
  ScratchFolder folder;
  const Result<HologramRaster> missing = OpenHologramRaster(folder / "none.bmp");
  EXPECT_FALSE(missing.ok());
  // The message has to carry the full path in quotes, so that the user can tell which file failed.
  EXPECT_NE(missing.error.find("template \"" + (folder / "none.bmp") + "\": cannot be opened"), std::string::npos)
      << missing.error;
  // This file opens but holds only five bytes of text, so the failure must come from its content
  // and have a different message.
  testing::WriteBytes(folder / "text.bmp", {'h', 'e', 'l', 'l', 'o'});
  const Result<HologramRaster> text = OpenHologramRaster(folder / "text.bmp");
  EXPECT_NE(text.error.find("not a BMP file"), std::string::npos) << text.error;
}

TEST(OpenBlankHologramRaster, IsTheWhiteOneBitTemplateOfThatSize) {
  // Widths on both sides of a whole byte, so the rows' last bits and padding
  // are where a template's would be.
  for (const std::int32_t width : {1, 7, 8, 9, 31, 33}) {
    SCOPED_TRACE(width);
    ScratchFolder folder;
    testing::WriteBytes(folder / "white.bmp", testing::BuildBmp(testing::OneBitDescription(width, 3, 1)));
    Result<HologramRaster> read = OpenHologramRaster(folder / "white.bmp");
    ASSERT_TRUE(read.ok()) << read.error;
    Result<HologramRaster> blank = OpenBlankHologramRaster(width, 3, "test");
    ASSERT_TRUE(blank.ok()) << blank.error;
    EXPECT_EQ(blank.value.whiteIndex, 1u);
    EXPECT_EQ(blank.value.blackIndex, 0u);
    // The same sample goes into both rasters, so the comparison below covers a written pixel as
    // well as the untouched white ones.
    PutHologramSample(read.value, 0, 1, kBlack);
    PutHologramSample(blank.value, 0, 1, kBlack);
    // Comparing the encoded files takes in headers, palette and row padding, which a comparison
    // pixel by pixel would miss.
    EXPECT_EQ(EncodeBmp(blank.value.picture), EncodeBmp(read.value.picture));
  }
}

// The limit is inclusive: 16384 x 16384 is exactly 268435456 pixels and is accepted, while one
// more column makes 268451840 and is refused. The 2^40 x 2^40 case has a product of 2^80, far
// beyond 64 bits, so a check that simply multiplied the sides could not be relied on to refuse it.
TEST(OpenBlankHologramRaster, RefusesSizesThatMakeNoPicture) {
  const struct {
    std::int64_t width, height;
    const char* message;
  } cases[] = {
      {0, 5, "size 0 x 5 has no pixels"},
      {5, 0, "size 5 x 0 has no pixels"},
      {-1, 5, "has no pixels"},
      {16385, 16384, "is more than the 268435456 pixels"},
      {std::int64_t{1} << 29, 1, "is more than the 268435456 pixels"},
      {std::int64_t{1} << 40, std::int64_t{1} << 40, "is more than the 268435456 pixels"},
  };
  for (const auto& c : cases) {
    // The third argument is the caller's wording for the size, and the error message starts from
    // it.
    const Result<HologramRaster> blank = OpenBlankHologramRaster(
        c.width, c.height, "size " + std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_FALSE(blank.ok());
    EXPECT_NE(blank.error.find(c.message), std::string::npos) << blank.error;
  }
  EXPECT_TRUE(OpenBlankHologramRaster(16384, 16384, "the largest").ok());
}

TEST(SaveHologramRaster, WritesTheRasterAndKeepsTheOldFileOnFailure) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(4, 3)));
  Result<HologramRaster> opened = OpenHologramRaster(folder / "none.bmp");
  ASSERT_TRUE(opened.ok());
  PutHologramSample(opened.value, 0, 0, kBlack);
  ASSERT_EQ(SaveHologramRaster(opened.value, folder / "out.bmp").error, "");
  Result<Picture> back = ReadBmpFile(folder / "out.bmp");
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(ColourAt(back.value, 0, 0), kBlack);
  EXPECT_EQ(ColourAt(back.value, 1, 0), kWhite);

  // The folder "missing" does not exist, so there is nowhere to create the file.
  const std::string error = SaveHologramRaster(opened.value, folder / "missing/out.bmp").error;
  EXPECT_NE(error.find("missing/out.bmp\": cannot be written"), std::string::npos) << error;
  HologramRaster empty;
  // The bytes of the good save are kept to show that a refused save leaves an existing file
  // unchanged.
  const auto before = testing::ReadBytes(folder / "out.bmp");
  EXPECT_NE(SaveHologramRaster(empty, folder / "out.bmp").error, "");
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), before);
}

// The grid's step is the pixels' pitch: a PNG says it in its pHYs chunk, in
// whole pixels per metre; a BMP's resolution fields stay 0 and its bytes are
// those of a save without it.
TEST(SaveHologramRaster, APngRecordsTheGridsPitchAndABmpDoesNot) {
  ScratchFolder folder;
  Result<HologramRaster> opened = OpenBlankHologramRaster(5, 3, "the hologram size 5 x 3");
  ASSERT_TRUE(opened.ok()) << opened.error;
  PutHologramSample(opened.value, 1, 1, kBlack);

  // The pitch is in millimetres: 0.025 mm is 0.000025 m, which makes 1 / 0.000025 = 40000 pixels
  // per metre.
  ASSERT_EQ(SaveHologramRaster(opened.value, folder / "h.png", nullptr, ImageFormat::kPng, {}, 0.025).error, "");
  const std::vector<std::uint8_t> png = testing::ReadBytes(folder / "h.png");
  const std::string chunk = "pHYs";
  // A PNG chunk's data follows its four-letter type directly, so the nine data bytes of pHYs (two
  // 4-byte numbers and a unit) run from at + 4 up to at + 13.
  const auto at = std::search(png.begin(), png.end(), chunk.begin(), chunk.end());
  // Must stop the test here: the offsets below would run past the end if the chunk were not found.
  ASSERT_NE(at, png.end());
  const std::vector<std::uint8_t> phys(at + 4, at + 13);
  // 40000 = 0x9C40 pixels per metre on both axes, unit 1 (the metre).
  EXPECT_EQ(phys, (std::vector<std::uint8_t>{0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40, 1}));

  ASSERT_EQ(SaveHologramRaster(opened.value, folder / "h.bmp", nullptr, ImageFormat::kBmp, {}, 0.025).error, "");
  ASSERT_EQ(SaveHologramRaster(opened.value, folder / "plain.bmp").error, "");
  const std::vector<std::uint8_t> bmp = testing::ReadBytes(folder / "h.bmp");
  EXPECT_EQ(bmp, testing::ReadBytes(folder / "plain.bmp"));
  // The two 4-byte resolution fields take up bytes 38 to 45, so the file needs at least 46 bytes
  // before they can be cut out.
  ASSERT_GE(bmp.size(), 46u);
  EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 38, bmp.begin() + 46), std::vector<std::uint8_t>(8, 0))
      << "the horizontal and vertical resolution";
}

}  // namespace
}  // namespace tessarine
