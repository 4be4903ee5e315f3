/*
 * Exercises the raster a hologram is written into over its whole life: opened from a BMP template
 * or blank at a given size, filled one sample or gray level at a time, then saved as BMP or PNG.
 * Templates are built in memory and written to a scratch folder, so a test knows which palette
 * index or colour an untouched pixel holds. Expected results are read back from the picture
 * itself, as an index or a colour, or from the bytes of the saved file. Failures come back as text
 * in a result's error, empty on success, and the refusal tests match parts of that text.
 */
#include "synthesis/hologram_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/picture_file.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::BmpDescription;
using testing::ScratchFolder;

// One palette template and the entries that kWhite and kBlack must land on; the indices are worked
// out by hand from the palette.
struct TemplateCase {
  const char* name;
  int bitsPerPixel;
  std::vector<testing::Rgb> palette;
  unsigned whiteIndex, blackIndex;  // for palette templates
};

TEST(PutHologramSample, PaletteTemplatesReceiveTheNearestEntries) {
  std::vector<testing::Rgb> greys(256);
  // Entry i holds gray i / 2, so grays come in pairs and stop at 127. White is nearest to 127,
  // held by entries 254 and 255, and the lower one is expected; black is held by 0 and 1, hence 0.
  for (int i = 0; i < 256; ++i)
    greys[i] = {static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i / 2)};
  // The other entries are a dark 10, so black has a near match at index 0 and an exact one only at
  // 12: taking the first dark entry would give the wrong index.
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
    // The fill is index 2 where the palette has one; a two-entry palette wraps it to 2 % 2 = 0.
    layout.pixels.assign(6, static_cast<std::uint32_t>(2 % c.palette.size()));
    testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(layout));
    Result<HologramRaster> opened = OpenHologramRaster(folder / "none.bmp");
    ASSERT_TRUE(opened.ok()) << opened.error;
    ASSERT_TRUE(PutHologramSample(opened.value, 0, 0, kWhite));
    ASSERT_TRUE(PutHologramSample(opened.value, 2, 1, kBlack));
    const Picture& picture = opened.value.picture;
    EXPECT_EQ(picture.IndexAt(0, 0), c.whiteIndex);
    EXPECT_EQ(picture.IndexAt(2, 1), c.blackIndex);
    // At 1 and 4 bits per pixel this pixel shares its byte with (0, 0), written above, so the
    // check also shows that a write leaves its neighbour's bits alone.
    EXPECT_EQ(picture.IndexAt(1, 0), 2 % c.palette.size()) << "an unwritten pixel keeps the template's";
  }
}

TEST(PutHologramSample, TwentyFourBitTemplatesStoreTheColourAndOutsideIsDropped) {
  HologramRaster raster;
  raster.picture = Picture(2, 2, 24);
  EXPECT_TRUE(PutHologramSample(raster, 1, 0, kWhite));
  EXPECT_EQ(ColourAt(raster.picture, 1, 0), kWhite);
  // One step beyond each edge of the 2 x 2 picture: the first valid column and row are 0, and 2 is
  // already outside.
  for (const auto& [c, r] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{2, 0}, std::pair{0, 2}}) {
    EXPECT_FALSE(PutHologramSample(raster, c, r, kWhite)) << c << ", " << r;
  }
  // Unwritten pixels of this picture read as black, so a refused write that landed here after all
  // would show as white.
  EXPECT_EQ(ColourAt(raster.picture, 0, 0), kBlack);
  EXPECT_EQ(ColourAt(raster.picture, 0, 1), kBlack);
  // A default raster has no pixels, which puts even (0, 0) outside it; the write must report that
  // instead of touching storage.
  HologramRaster empty;
  EXPECT_FALSE(PutHologramSample(empty, 0, 0, kWhite));
}

TEST(OpenHologramRaster, UnreadableTemplateIsReportedByName) {
  ScratchFolder folder;
  // Nothing has been written to the folder yet, so the open itself fails; the second template
  // below exists but does not begin with the BMP signature, and must give a different message.
  const Result<HologramRaster> missing = OpenHologramRaster(folder / "none.bmp");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error.find("template \"" + (folder / "none.bmp") + "\": cannot be opened"), std::string::npos)
      << missing.error;
  testing::WriteBytes(folder / "text.bmp", {'h', 'e', 'l', 'l', 'o'});
  const Result<HologramRaster> text = OpenHologramRaster(folder / "text.bmp");
  EXPECT_NE(text.error.find("not a BMP file"), std::string::npos) << text.error;
}

TEST(OpenBlankHologramRaster, IsTheWhiteOneBitTemplateOfThatSize) {
  // Widths on both sides of a whole byte, so the rows' last bits and padding
  // are where a template's would be.
  for (const std::int32_t width : {1, 7, 8, 9, 31, 33}) {
    // BMP rows are padded to 4 bytes: at 1 bit per pixel a width of 31 fills one such unit, while
    // 33 needs a second and so has 31 padding bits.
    SCOPED_TRACE(width);
    ScratchFolder folder;
    testing::WriteBytes(folder / "white.bmp", testing::BuildBmp(testing::OneBitDescription(width, 3, 1)));
    Result<HologramRaster> read = OpenHologramRaster(folder / "white.bmp");
    ASSERT_TRUE(read.ok()) << read.error;
    Result<HologramRaster> blank = OpenBlankHologramRaster(width, 3, "test");
    ASSERT_TRUE(blank.ok()) << blank.error;
    EXPECT_EQ(blank.value.whiteIndex, 1u);
    EXPECT_EQ(blank.value.blackIndex, 0u);
    PutHologramSample(read.value, 0, 1, kBlack);
    PutHologramSample(blank.value, 0, 1, kBlack);
    // Comparing the encoded files covers the headers, palette and padding as well as the pixels.
    // Both rasters took the same black sample first, so the indices chosen for writing are
    // compared too.
    EXPECT_EQ(EncodeBmp(blank.value.picture), EncodeBmp(read.value.picture));
  }
}

TEST(OpenBlankHologramRaster, RefusesSizesThatMakeNoPicture) {
  const struct {
    // Sizes are 64-bit so that the table can hold the last row: 2^40 x 2^40 is 2^80, whose product
    // taken in 64 bits would wrap to 0 and no longer look too large. The row of 16385 x 16384 is a
    // single column over the limit.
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
    // The last argument is the caller's wording for the size; the refusal starts from it, which
    // the first two rows check in full.
    const Result<HologramRaster> blank = OpenBlankHologramRaster(
        c.width, c.height, "size " + std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_FALSE(blank.ok());
    EXPECT_NE(blank.error.find(c.message), std::string::npos) << blank.error;
  }
  // 16384 x 16384 is 2^28 = 268435456, exactly the limit, so the limit itself is allowed. At 1 bit
  // per pixel this takes about 32 MiB.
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

  // The folder "missing" is never created, so the destination cannot be opened whatever the raster
  // holds.
  const std::string error = SaveHologramRaster(opened.value, folder / "missing/out.bmp").error;
  EXPECT_NE(error.find("missing/out.bmp\": cannot be written"), std::string::npos) << error;
  HologramRaster empty;
  // The bytes of the good save are taken first: refusing a raster without pixels must happen
  // before the existing file is truncated or replaced.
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

  // The last argument is the pitch in millimetres: 1000 / 0.025 = 40000 pixels per metre.
  ASSERT_EQ(SaveHologramRaster(opened.value, folder / "h.png", nullptr, ImageFormat::kPng, {}, 0.025).error, "");
  const std::vector<std::uint8_t> png = testing::ReadBytes(folder / "h.png");
  const std::string chunk = "pHYs";
  const auto at = std::search(png.begin(), png.end(), chunk.begin(), chunk.end());
  ASSERT_NE(at, png.end());
  // A PNG chunk's data follows its four-letter type, so it starts 4 bytes after the match. It is 9
  // bytes long here: two big-endian 32-bit counts and one unit byte.
  const std::vector<std::uint8_t> phys(at + 4, at + 13);
  // 40000 = 0x9C40 pixels per metre on both axes, unit 1 (the metre).
  EXPECT_EQ(phys, (std::vector<std::uint8_t>{0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40, 1}));

  ASSERT_EQ(SaveHologramRaster(opened.value, folder / "h.bmp", nullptr, ImageFormat::kBmp, {}, 0.025).error, "");
  ASSERT_EQ(SaveHologramRaster(opened.value, folder / "plain.bmp").error, "");
  const std::vector<std::uint8_t> bmp = testing::ReadBytes(folder / "h.bmp");
  EXPECT_EQ(bmp, testing::ReadBytes(folder / "plain.bmp"));
  // The two resolution fields are 4 bytes each and start 24 bytes into the info header, after the
  // 14-byte file header: bytes 38 to 45. The size check keeps the iterators below within the file.
  ASSERT_GE(bmp.size(), 46u);
  EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 38, bmp.begin() + 46), std::vector<std::uint8_t>(8, 0))
      << "the horizontal and vertical resolution";
}

// ---------------------------------------------------------------------------
// Gray levels.

// An 8-bit template whose palette is the 256 grays in reverse, so that gray g
// is index 255 - g: a level written by its gray, not its index, shows.
std::vector<testing::Rgb> ReversedGrays() {
  std::vector<testing::Rgb> grays(256);
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<std::uint8_t>(255 - i);
    grays[static_cast<std::size_t>(i)] = {g, g, g};
  }
  return grays;
}

// Writes a 4 x 2 template of one value throughout: index 0 with a palette, white at 24 bits.
// Callers that check a write must therefore know what entry 0 of their palette is.
void WriteTemplate(const std::string& name, int bitsPerPixel, std::vector<testing::Rgb> palette) {
  BmpDescription layout;
  layout.width = 4;
  layout.height = 2;
  layout.bitsPerPixel = bitsPerPixel;
  layout.palette = std::move(palette);
  layout.pixels.assign(8, bitsPerPixel == 24 ? 0x00FFFFFFu : 0u);
  testing::WriteBytes(name, testing::BuildBmp(layout));
}

TEST(OpenHologramRaster, GrayLevelsGoOnlyIntoAnEightBitPaletteHoldingEveryGray) {
  std::vector<testing::Rgb> missing128 = ReversedGrays();
  // Gray g sits at index 255 - g, so this replaces entry 127. A nearest-entry search would still
  // accept the altered colour; gray levels need an exact one.
  missing128[255 - 128] = {128, 128, 127};  // near gray 128, but not it
  std::vector<testing::Rgb> coloured = ReversedGrays();
  coloured[255 - 0] = {0, 0, 1};
  const std::vector<std::uint8_t> twoGrays = {0, 128};
  // Without a map, level m of n is written as gray 256 * m / n, so level 8 of 16 needs 128 and
  // level 0 of 4 needs 0. With the map {0, 128}, level 1 of 2 needs 128.
  const struct {
    const char* name;
    int bitsPerPixel;
    std::vector<testing::Rgb> palette;
    int levels;
    std::vector<std::uint8_t> grayMap;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"all 256 grays, 16 levels", 8, ReversedGrays(), 16, {}, nullptr},
      {"all 256 grays, 256 levels", 8, ReversedGrays(), 256, {}, nullptr},
      {"all 256 grays, a gray map", 8, ReversedGrays(), 2, twoGrays, nullptr},
      {"gray 128 missing, level 8 of 16",
       8,
       missing128,
       16,
       {},
       "its palette has no entry of gray 128, which level 8 of 16 is written as"},
      {"gray 128 missing, the map's second", 8, missing128, 2, twoGrays, "no entry of gray 128, which level 1 of 2"},
      {"gray 0 only near", 8, coloured, 4, {}, "no entry of gray 0, which level 0 of 4"},
      {"1-bit", 1, {{0, 0, 0}, {255, 255, 255}}, 16, {}, "is a 1-bit picture"},
      {"4-bit", 4, std::vector<testing::Rgb>(16, testing::Rgb{0, 0, 0}), 16, {}, "is a 4-bit picture"},
      {"24-bit", 24, {}, 16, {}, "is a 24-bit picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string name = folder / "gray.bmp";
    WriteTemplate(name, c.bitsPerPixel, c.palette);
    Result<HologramRaster> opened = OpenHologramRaster(name, {c.levels, c.grayMap});
    // A refusal must name both the template and the reason; no raster exists then, so the writes
    // below are skipped.
    if (c.refusal != nullptr) {
      EXPECT_FALSE(opened.ok());
      EXPECT_NE(opened.error.find("template \"" + name + "\""), std::string::npos) << opened.error;
      EXPECT_NE(opened.error.find(c.refusal), std::string::npos) << opened.error;
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error;
    HologramRaster& raster = opened.value;
    EXPECT_FALSE(raster.grayPicture) << "a template's palette stays the output's";
    for (int m = 0; m < c.levels; ++m) {
      const auto gray =
          static_cast<std::uint8_t>(c.grayMap.empty() ? 256 * m / c.levels : c.grayMap[static_cast<std::size_t>(m)]);
      // The 8 pixels are reused as m grows, level 9 going to (1, 0) again, so each level is
      // checked before the next is written. Level 8 of 16 is gray 128 and must read back as index
      // 127.
      ASSERT_TRUE(PutHologramLevel(raster, m % 4, m / 4 % 2, m));
      EXPECT_EQ(raster.picture.IndexAt(m % 4, m / 4 % 2), static_cast<unsigned>(255 - gray)) << "level " << m;
      // The same colour by the colour path lands on the same entry.
      ASSERT_TRUE(PutHologramSample(raster, 0, 0, MakeColour(gray, gray, gray)));
      EXPECT_EQ(raster.picture.IndexAt(0, 0), static_cast<unsigned>(255 - gray)) << "gray " << gray;
    }
    // Column 4 is one past the last, and levels are refused there as samples are.
    EXPECT_FALSE(PutHologramLevel(raster, 4, 0, 0));
  }
}

TEST(OpenHologramRaster, TwoLevelsWithoutAGrayMapTakeAnyTemplateAsBefore) {
  for (const int bits : {1, 24}) {
    ScratchFolder folder;
    // White comes first in the 1-bit palette, so level 1 must end at index 0: a level number
    // stored directly as an index would swap the colours. Both templates start all white, which
    // makes the black of level 0 the visible change.
    WriteTemplate(folder / "t.bmp", bits,
                  bits == 1 ? std::vector<testing::Rgb>{{255, 255, 255}, {0, 0, 0}} : std::vector<testing::Rgb>{});
    Result<HologramRaster> opened = OpenHologramRaster(folder / "t.bmp", {2, {}});
    ASSERT_TRUE(opened.ok()) << opened.error;
    // Two levels without a map stay on the black and white path, which needs no gray palette;
    // level 1 is white and level 0 black.
    EXPECT_FALSE(opened.value.grayLevels);
    ASSERT_TRUE(PutHologramLevel(opened.value, 1, 0, 1));
    ASSERT_TRUE(PutHologramLevel(opened.value, 2, 0, 0));
    EXPECT_EQ(ColourAt(opened.value.picture, 1, 0), kWhite);
    EXPECT_EQ(ColourAt(opened.value.picture, 2, 0), kBlack);
  }
}

TEST(CheckRasterLevels, RefusesCountsOutOfRangeAndMapsOfAnotherLength) {
  // A map needs one gray for each level. Three grays are tried against 4 levels and against 2,
  // where the count alone would be valid, and against 3 below, which passes.
  const std::vector<std::uint8_t> three = {0, 1, 2};
  const struct {
    int levels;
    std::vector<std::uint8_t> grayMap;
    const char* refusal;
  } cases[] = {
      {1, {}, "--levels 1: give 2 to 256 phase levels"}, {0, {}, "--levels 0: give 2 to 256"},
      {257, {}, "--levels 257: give 2 to 256"},          {4, three, "the gray map holds 3 grays, but --levels is 4"},
      {2, three, "holds 3 grays, but --levels is 2"},
  };
  for (const auto& c : cases) {
    // The second argument is the name the message gives the setting. Opening a blank raster with
    // the same levels must fail as well, so a caller that skips this check is still refused.
    const Result<> checked = CheckRasterLevels({c.levels, c.grayMap}, "--levels");
    EXPECT_NE(checked.error.find(c.refusal), std::string::npos) << c.levels << ": " << checked.error;
    EXPECT_FALSE(OpenBlankHologramRaster(3, 2, "size", {c.levels, c.grayMap}).ok());
  }
  // 2 and 256 are the ends of the accepted range; 1 and 257 are refused above.
  EXPECT_TRUE(CheckRasterLevels({2, {}}).ok());
  EXPECT_TRUE(CheckRasterLevels({256, {}}).ok());
  EXPECT_TRUE(CheckRasterLevels({3, three}).ok());
}

// A blank gray raster is 8 bits whose index is the gray; its PNG is an 8-bit
// gray PNG (colour type 0), its BMP an 8-bit one with the 256 grays.
TEST(OpenBlankHologramRaster, GrayLevelsMakeAnEightBitGrayPicture) {
  ScratchFolder folder;
  // The map is out of order and differs from the even spacing of three levels (0, 85, 170), so a
  // sorted or ignored map would give other indices.
  const std::vector<std::uint8_t> map = {200, 10, 90};
  Result<HologramRaster> opened = OpenBlankHologramRaster(5, 3, "the hologram size 5 x 3", {3, map});
  ASSERT_TRUE(opened.ok()) << opened.error;
  HologramRaster& raster = opened.value;
  ASSERT_EQ(raster.picture.bitsPerPixel(), 8);
  EXPECT_TRUE(raster.grayPicture);
  EXPECT_EQ(ColourAt(raster.picture, 0, 0), MakeColour(200, 200, 200)) << "untouched: level 0's gray";
  for (unsigned g = 0; g < 256; ++g) {
    const PaletteEntry& e = raster.picture.palette()[g];
    ASSERT_TRUE(e.red == g && e.green == g && e.blue == g) << g;
  }
  PutHologramLevel(raster, 1, 0, 1);
  PutHologramLevel(raster, 4, 2, 2);
  EXPECT_EQ(raster.picture.IndexAt(1, 0), 10u);
  EXPECT_EQ(raster.picture.IndexAt(4, 2), 90u);
  // Never written, so it holds level 0's gray from the opening, 200, and not index 0.
  EXPECT_EQ(raster.picture.IndexAt(3, 1), 200u);

  ASSERT_EQ(SaveHologramRaster(raster, folder / "h.png", nullptr, ImageFormat::kPng).error, "");
  const std::vector<std::uint8_t> png = testing::ReadBytes(folder / "h.png");
  // The PNG signature takes 8 bytes, the first chunk's length and type 8 more, width and height
  // another 8; bit depth and colour type follow at 24 and 25.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 0) << "colour type: gray";
  Result<Picture> back = ReadPictureFile(folder / "h.png");
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(ColourAt(back.value, 1, 0), MakeColour(10, 10, 10));
  EXPECT_EQ(ColourAt(back.value, 4, 2), MakeColour(90, 90, 90));

  // With no format given the save writes a BMP, as the plain save in the pitch test does. Its
  // colours are read through the file's own palette, so they match only if index and gray still
  // agree after the round trip.
  ASSERT_EQ(SaveHologramRaster(raster, folder / "h.bmp").error, "");
  Result<Picture> bmp = ReadBmpFile(folder / "h.bmp");
  ASSERT_TRUE(bmp.ok()) << bmp.error;
  EXPECT_EQ(bmp.value.bitsPerPixel(), 8);
  EXPECT_EQ(ColourAt(bmp.value, 4, 2), MakeColour(90, 90, 90));
  EXPECT_EQ(ColourAt(bmp.value, 0, 0), MakeColour(200, 200, 200));
}

}  // namespace
}  // namespace tessarine
