#include "synthesis/hologram_raster.h"

#include <gtest/gtest.h>

#include "synthesis/bmp/bmp_codec.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::BmpDescription;
using testing::ScratchFolder;

struct TemplateCase {
  const char* name;
  int bitsPerPixel;
  std::vector<testing::Rgb> palette;
  unsigned whiteIndex, blackIndex;  // for palette templates
};

TEST(PutHologramSample, PaletteTemplatesReceiveTheNearestEntries) {
  std::vector<testing::Rgb> greys(256);
  for (int i = 0; i < 256; ++i) greys[i] = {static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i / 2),
                                             static_cast<std::uint8_t>(i / 2)};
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
    layout.pixels.assign(6, 2 % c.palette.size());
    testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(layout));
    Result<HologramRaster> opened = OpenHologramRaster(folder / "none.bmp");
    ASSERT_TRUE(opened.ok()) << opened.error;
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
  raster.picture = Picture(2, 2, 24);
  EXPECT_TRUE(PutHologramSample(raster, 1, 0, kWhite));
  EXPECT_EQ(ColourAt(raster.picture, 1, 0), kWhite);
  for (const auto& [c, r] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{2, 0}, std::pair{0, 2}}) {
    EXPECT_FALSE(PutHologramSample(raster, c, r, kWhite)) << c << ", " << r;
  }
  EXPECT_EQ(ColourAt(raster.picture, 0, 0), kBlack);
  EXPECT_EQ(ColourAt(raster.picture, 0, 1), kBlack);
  HologramRaster empty;
  EXPECT_FALSE(PutHologramSample(empty, 0, 0, kWhite));
}

TEST(OpenHologramRaster, UnreadableTemplateIsReportedByName) {
  ScratchFolder folder;
  const Result<HologramRaster> missing = OpenHologramRaster(folder / "none.bmp");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error.find("template \"" + (folder / "none.bmp") + "\": cannot be opened"),
            std::string::npos)
      << missing.error;
  testing::WriteBytes(folder / "text.bmp", {'h', 'e', 'l', 'l', 'o'});
  const Result<HologramRaster> text = OpenHologramRaster(folder / "text.bmp");
  EXPECT_NE(text.error.find("not a BMP file"), std::string::npos) << text.error;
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

  const std::string error = SaveHologramRaster(opened.value, folder / "missing/out.bmp").error;
  EXPECT_NE(error.find("missing/out.bmp\": cannot be written"), std::string::npos) << error;
  HologramRaster empty;
  const auto before = testing::ReadBytes(folder / "out.bmp");
  EXPECT_NE(SaveHologramRaster(empty, folder / "out.bmp").error, "");
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), before);
}

}  // namespace
}  // namespace tessarine
