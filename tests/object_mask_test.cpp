/*
 * Exercises the scan that turns a decoded picture into an object mask while drawing a preview of
 * it. Most tests describe a small picture, encode and decode it as a BMP, scan it into a mask with
 * a recording surface, then compare flags, amplitudes, extents, counts and drawn pixels with
 * hand-worked values. The scan flips the picture in place and overwrites only the cells the
 * picture covers, so a reused mask still carries earlier flags; several tests depend on one or the
 * other. Refusals must come before mask or surface is touched.
 */
#include "synthesis/object_mask.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "synthesis/bmp/bmp_codec.h"
#include "tests/bmp_fixture.h"
#include "tests/recording_surface.h"

namespace tessarine {
namespace {

using testing::BmpDescription;
using testing::BuildBmp;
using testing::RecordingSurface;

// White in the fixture's 0x00BBGGRR order; the top byte stays zero, so the value compares directly
// with the colours the surface records.
constexpr std::uint32_t kW = 0x00FFFFFF;

// Encodes the description and reads it back, so the tests scan what the real decoder yields. The
// check is EXPECT because gtest's ASSERT macros need a function returning void; a failed decode is
// therefore reported, but the caller still gets a picture and carries on.
Picture Decode(const BmpDescription& layout) {
  Result<Picture> read = DecodeBmp(BuildBmp(layout), "fixture.bmp");
  EXPECT_TRUE(read.ok()) << read.error;
  return std::move(read.value);
}

// Colours are listed row by row from the top as 0x00BBGGRR, w * h of them. For a 2 x 2 picture,
// entry 2 is the bottom-left pixel.
BmpDescription TwentyFourBit(std::int32_t w, std::int32_t h, std::vector<std::uint32_t> topRowFirst) {
  BmpDescription layout;
  layout.width = w;
  layout.height = h;
  layout.bitsPerPixel = 24;
  layout.pixels = std::move(topRowFirst);
  return layout;
}

// One picture and the points that must be flagged in it. A point not listed is expected to be
// background, so an empty list says that nothing may be marked.
struct ScanCase {
  const char* name;
  BmpDescription layout;
  std::vector<std::pair<int, int>> objectPoints;  // (x, y from the top)
};

TEST(ScanInputPicture, MarksExactlyThePureBlackPixels) {
  BmpDescription inverted = testing::OneBitDescription(3, 2);
  inverted.palette = {{255, 255, 255}, {0, 0, 0}};  // index 1 is black
  inverted.pixels = {1, 0, 0, 0, 0, 1};
  // Two pixels with different indices but the same black colour must both become object points,
  // which a scan looking at the index alone would miss.
  BmpDescription paletteOrder = testing::OneBitDescription(2, 1);
  paletteOrder.palette = {{0, 0, 0}, {0, 0, 0}};  // both indices show black
  paletteOrder.pixels = {0, 1};

  const ScanCase cases[] = {
      {"black top-left", TwentyFourBit(2, 2, {0, kW, kW, kW}), {{0, 0}}},
      {"black bottom-left", TwentyFourBit(2, 2, {kW, kW, 0, kW}), {{0, 1}}},
      {"blue 1 and dark grey are background", TwentyFourBit(3, 1, {0x00010000, 0x00101010, 0}), {{2, 0}}},
      {"red 1 and green 1 are background", TwentyFourBit(2, 1, {0x00000001, 0x00000100}), {}},
      {"inverted 1-bit palette", inverted, {{0, 0}, {2, 1}}},
      {"colour, not index, decides", paletteOrder, {{0, 0}, {1, 0}}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture = Decode(c.layout);
    // Mask and surface are new for each case: a reused mask would keep flags outside a smaller
    // picture, and a reused surface would add up its write count.
    ObjectMask mask;
    RecordingSurface surface;
    ASSERT_EQ(ScanInputPicture(picture, surface, mask, "in.bmp").error, "");
    EXPECT_EQ(mask.maskWidth, c.layout.width);
    EXPECT_EQ(mask.maskHeight, c.layout.height);
    for (int x = 0; x < c.layout.width; ++x) {
      for (int y = 0; y < c.layout.height; ++y) {
        const bool expected =
            std::find(c.objectPoints.begin(), c.objectPoints.end(), std::pair{x, y}) != c.objectPoints.end();
        EXPECT_EQ(mask.at(x, y), expected ? 1 : 0) << "flag [" << x << "][" << y << "]";
        // The preview shows the picture upright at (275, 29) in its own colours.
        const auto drawn = surface.pixels.find({275 + x, 29 + y});
        // Must be fatal, because the next line dereferences the iterator.
        ASSERT_NE(drawn, surface.pixels.end());
        // Colour 0 can stand for "object" here because this scan, with no threshold given, flags
        // pure black alone.
        EXPECT_EQ(drawn->second == 0, expected);
      }
    }
    // Each picture position was found above, so a total equal to width times height also rules out
    // a pixel drawn twice or outside the preview. A 3 x 2 picture gives 6.
    EXPECT_EQ(surface.pixelWrites, static_cast<std::size_t>(c.layout.width * c.layout.height));
  }
}

TEST(ScanInputPicture, ThresholdTakesPixelsNoBrighterThanItAndCountsTheDarkOnesLeftOut) {
  // Black, grays 1, 100, 127 and 128, a colour with one bright channel, white.
  const std::vector<std::uint32_t> row = {0, 0x00010101, 0x00646464, 0x007F7F7F, 0x00808080, 0x00106410, kW};
  // The columns are indices into row. At threshold 100, columns 0, 1, 2 and 5 are taken; 127 is
  // still dark and is the one left out, while 128 is neither taken nor counted as dark.
  struct Case {
    int threshold;
    std::vector<int> objectColumns;
    std::int64_t darkLeftOut;
  };
  const Case cases[] = {
      {0, {0}, 4},  // 1, 100, 127 and the colour of brightest channel 100 are dark
      {1, {0, 1}, 3},
      {100, {0, 1, 2, 5}, 1},  // 0x106410's brightest channel is 100
      {127, {0, 1, 2, 3, 5}, 0},
      {128, {0, 1, 2, 3, 4, 5}, 0},
      {255, {0, 1, 2, 3, 4, 5, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    Picture picture = Decode(TwentyFourBit(7, 1, row));
    ObjectMask mask;
    RecordingSurface surface;
    DarkPixelCount counted;
    // The counts come back through the pointer in the last argument; other calls pass nullptr or
    // omit it when they don't need them.
    ASSERT_EQ(ScanInputPicture(picture, surface, mask, "in.bmp", c.threshold, &counted).error, "");
    for (int x = 0; x < 7; ++x) {
      const bool expected = std::find(c.objectColumns.begin(), c.objectColumns.end(), x) != c.objectColumns.end();
      EXPECT_EQ(mask.at(x, 0), expected ? 1 : 0) << "column " << x;
    }
    EXPECT_EQ(counted.objectPoints, static_cast<std::int64_t>(c.objectColumns.size()));
    EXPECT_EQ(counted.darkLeftOut, c.darkLeftOut);
  }
}

// The grey object's amplitudes against their exact values: a = 1 - Y / 255,
// Y = 0.299 R + 0.587 G + 0.114 B, worked out by hand as fractions. Black and
// white are exact; the rest within a unit or two in the last place.
TEST(ScanInputPicture, GrayObjectTakesTheLuminanceAmplitudeOfEveryPixelThatIsNotWhite) {
  struct Case {
    const char* name;
    std::uint32_t colour;  // 0x00BBGGRR as the fixture lists it
    double amplitude;  // 0: no object point
  };
  const Case cases[] = {
      {"black", 0, 1.0},
      {"white", kW, 0.0},
      {"mid gray 128", 0x00808080, 127.0 / 255.0},
      {"gray 1", 0x00010101, 254.0 / 255.0},
      {"gray 254", 0x00FEFEFE, 1.0 / 255.0},
      {"pure red", 0x000000FF, 0.701},  // 1 - 0.299
      {"pure green", 0x0000FF00, 0.413},  // 1 - 0.587
      {"pure blue", 0x00FF0000, 0.886},  // 1 - 0.114
      {"yellow", 0x0000FFFF, 0.114},  // red and green: 1 - 0.886
      {"dark orange 200, 100, 0", 0x000064C8, 136.5 / 255.0}  // Y = 118.5,
  };
  // The cases become one row of pixels, so a case's index is also its column in the mask.
  std::vector<std::uint32_t> row;
  for (const Case& c : cases) row.push_back(c.colour);
  Picture picture = Decode(TwentyFourBit(static_cast<std::int32_t>(row.size()), 1, row));
  ObjectMask mask;
  RecordingSurface surface;
  DarkPixelCount counted;
  ASSERT_EQ(ScanInputPicture(picture, surface, mask, "in.bmp", 0, &counted, ObjectKind::kGray).error, "");
  ASSERT_TRUE(mask.gray());
  for (std::size_t x = 0; x < std::size(cases); ++x) {
    const Case& c = cases[x];
    SCOPED_TRACE(c.name);
    const auto column = static_cast<std::int32_t>(x);
    // A grey object flags whatever has an amplitude above zero, so even gray 254, at 1/255, is a
    // point and only white is not.
    EXPECT_EQ(mask.at(column, 0), c.amplitude > 0.0 ? 1 : 0);
    if (c.amplitude == 1.0 || c.amplitude == 0.0) {
      EXPECT_EQ(mask.amplitudeAt(column, 0), c.amplitude);
    } else {
      EXPECT_NEAR(mask.amplitudeAt(column, 0), c.amplitude, 4e-16);
    }
  }
  // Ten colours less white leave nine points.
  EXPECT_EQ(counted.objectPoints, static_cast<std::int64_t>(std::size(cases)) - 1);
  EXPECT_EQ(counted.darkLeftOut, 0);  // no dark pixel is left out of a grey object
  // The points carry the amplitudes, in summation order.
  const std::vector<MaskCell> points = GatherObjectPoints(mask);
  ASSERT_EQ(points.size(), std::size(cases) - 1);
  EXPECT_EQ(points[0].amplitude, 1.0);
  EXPECT_EQ(points[1].i, 2);  // white, column 1, is no point
  EXPECT_EQ(points[1].amplitude, mask.amplitudeAt(2, 0));
  EXPECT_FALSE(UnitAmplitudes(mask));
}

// A black-and-white picture is the same object either way: the same flags,
// every amplitude 1; and a binary scan after a grey one leaves no amplitudes.
TEST(ScanInputPicture, BlackAndWhiteIsTheSameObjectBinaryOrGray) {
  const BmpDescription layout = TwentyFourBit(3, 2, {0, kW, 0, kW, 0, kW});
  ObjectMask binary, gray;
  RecordingSurface surface;
  // Decoded twice because a scan flips the picture it is given; each scan starts from the same
  // layout.
  Picture first = Decode(layout), second = Decode(layout);
  ASSERT_EQ(ScanInputPicture(first, surface, binary, "in.bmp").error, "");
  ASSERT_EQ(ScanInputPicture(second, surface, gray, "in.bmp", 0, nullptr, ObjectKind::kGray).error, "");
  EXPECT_FALSE(binary.gray());
  EXPECT_TRUE(gray.gray());
  EXPECT_TRUE(UnitAmplitudes(gray));
  const std::vector<MaskCell> a = GatherObjectPoints(binary), b = GatherObjectPoints(gray);
  // Black lies at (0, 0), (2, 0) and (1, 1). The loop below compares by index, so both masks must
  // also give their points in the same order.
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t n = 0; n < a.size(); ++n) {
    EXPECT_EQ(a[n].i, b[n].i);
    EXPECT_EQ(a[n].j, b[n].j);
    EXPECT_EQ(b[n].amplitude, 1.0);
  }
  // Both scans below go into the same mask on purpose: the first leaves an amplitude of 127/255
  // there, which the binary scan has to discard.
  Picture grey = Decode(TwentyFourBit(1, 1, {0x00808080}));
  Picture again = Decode(TwentyFourBit(1, 1, {0x00808080}));
  ASSERT_EQ(ScanInputPicture(grey, surface, gray, "in.bmp", 0, nullptr, ObjectKind::kGray).error, "");
  EXPECT_FALSE(UnitAmplitudes(gray));
  ASSERT_EQ(ScanInputPicture(again, surface, gray, "in.bmp").error, "");
  EXPECT_FALSE(gray.gray());
  EXPECT_TRUE(UnitAmplitudes(gray));
  EXPECT_TRUE(GatherObjectPoints(gray).empty());  // gray 128 is no binary point
}

// Names must survive the round trip, and matching is exact: another spelling, a capital letter or
// an empty name gives nullopt rather than a default kind.
TEST(ObjectKind, NamesReadBack) {
  for (const ObjectKind kind : {ObjectKind::kBinary, ObjectKind::kGray}) {
    EXPECT_EQ(ObjectKindNamed(ObjectKindName(kind)), kind);
  }
  EXPECT_EQ(ObjectKindNamed("grey"), std::nullopt);
  EXPECT_EQ(ObjectKindNamed("Gray"), std::nullopt);
  EXPECT_EQ(ObjectKindNamed(""), std::nullopt);
}

TEST(ScanInputPicture, MaskIsXMajorAndPreviewColoursAreThePicturesOwn) {
  Picture picture = Decode(TwentyFourBit(2, 2, {0x00112233, 0, kW, kW}));
  ObjectMask mask;
  RecordingSurface surface;
  ASSERT_EQ(ScanInputPicture(picture, surface, mask, "in.bmp").error, "");
  // The cell index is 1000 * x + y whatever the picture's width. With rows and columns swapped,
  // the black pixel would turn up at index 1, which the next line expects to be clear.
  EXPECT_EQ(mask.data()[1000 * 1 + 0], 1);  // flag [1][0]: top row, second column
  EXPECT_EQ(mask.data()[1], 0);
  // The extra parentheses keep the preprocessor from taking the comma inside the braces as a macro
  // argument separator.
  EXPECT_EQ((surface.pixels[{275, 29}]), 0x00112233u);
  EXPECT_EQ((surface.pixels[{276, 29}]), 0u);
  EXPECT_EQ((surface.pixels[{275, 30}]), kW);
  // The picture itself is left flipped: row 0 is now its top row.
  EXPECT_EQ(ColourAt(picture, 0, 0), 0x00112233u);
}

TEST(ScanInputPicture, TellsTheSurfaceThePreviewsSizeBeforeItsFirstPixel) {
  // A surface that scales the preview must know the size before the first
  // pixel comes, and every preview pixel must come between the two calls.
  const struct { std::int32_t w, h; } sizes[] = {{3, 2}, {1, 5}, {0, 0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
    // The empty case uses a default Picture instead of going through the encoder and decoder.
    Picture picture = size.w == 0
        ? Picture()
        : Decode(TwentyFourBit(size.w, size.h, std::vector<std::uint32_t>(size.w * size.h, kW)));
    ObjectMask mask;
    RecordingSurface surface;
    // This one write makes the preview start at count 1 instead of 0. For 3 x 2 the preview then
    // runs from 1 to 7; for the empty picture it begins and ends at 1, and both calls still come.
    surface.SetPixel(1, 1, kW);  // something drawn before the scan
    ASSERT_EQ(ScanInputPicture(picture, surface, mask, "in.bmp").error, "");
    ASSERT_EQ(surface.previews.size(), 1u);
    EXPECT_EQ(surface.previewEnds, 1);
    EXPECT_EQ(surface.previews[0].width, size.w);
    EXPECT_EQ(surface.previews[0].height, size.h);
    EXPECT_EQ(surface.previews[0].firstPixel, 1u);
    EXPECT_EQ(surface.previews[0].endPixel, surface.pixelWrites);
    EXPECT_EQ(surface.pixelWrites, 1u + static_cast<std::size_t>(size.w * size.h));
  }
}

// Nine flags are set by the black 3 x 3 picture, and the white 2 x 2 one clears just its own four.
// Code that reads the mask must therefore stay within maskWidth and maskHeight, since cells beyond
// them can hold flags from an earlier scan.
TEST(ScanInputPicture, SmallerPictureLeavesOuterFlagsAsTheyWere) {
  ObjectMask mask;
  RecordingSurface surface;
  Picture large = Decode(TwentyFourBit(3, 3, std::vector<std::uint32_t>(9, 0)));
  ASSERT_EQ(ScanInputPicture(large, surface, mask, "large.bmp").error, "");
  Picture small = Decode(TwentyFourBit(2, 2, std::vector<std::uint32_t>(4, kW)));
  ASSERT_EQ(ScanInputPicture(small, surface, mask, "small.bmp").error, "");
  EXPECT_EQ(mask.maskWidth, 2);
  EXPECT_EQ(mask.maskHeight, 2);
  EXPECT_EQ(mask.at(0, 0), 0);
  EXPECT_EQ(mask.at(1, 1), 0);
  EXPECT_EQ(mask.at(2, 0), 1);
  EXPECT_EQ(mask.at(0, 2), 1);
  EXPECT_EQ(mask.at(2, 2), 1);
}

TEST(ScanInputPicture, EmptyPictureSetsExtentsToZeroAndDrawsNothing) {
  ObjectMask mask;
  // Non-zero extents beforehand show that the scan writes the zeros itself.
  mask.maskWidth = 5;
  mask.maskHeight = 5;
  Picture empty;
  RecordingSurface surface;
  EXPECT_EQ(ScanInputPicture(empty, surface, mask, "none").error, "");
  EXPECT_EQ(mask.maskWidth, 0);
  EXPECT_EQ(mask.maskHeight, 0);
  EXPECT_EQ(surface.pixelWrites, 0u);
}

// One pixel too many in either direction is enough for a refusal. The width of 7 set beforehand
// would be lost if the scan stored its extents before checking the size.
TEST(ScanInputPicture, PicturesBeyondTheMaskAreRefusedUntouched) {
  for (const auto& [w, h] : {std::pair{1001, 1}, std::pair{1, 1001}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    Picture picture(w, h, 24);
    ObjectMask mask;
    mask.maskWidth = 7;
    RecordingSurface surface;
    const std::string error = ScanInputPicture(picture, surface, mask, "big.bmp").error;
    EXPECT_EQ(error,
              "\"big.bmp\": " + std::to_string(w) + " x " + std::to_string(h) +
                  " pixels is larger than the 1000 x 1000 an input picture may have");
    EXPECT_EQ(mask.maskWidth, 7);
    EXPECT_EQ(mask.at(0, 0), 0);
    EXPECT_EQ(surface.pixelWrites, 0u);
    EXPECT_TRUE(surface.previews.empty()) << "a refused picture begins no preview";
  }
  // The limit is inclusive: 1000 x 1000 is accepted, and flag [999][999], the last cell, shows
  // that the scan reaches the far corner.
  Picture largest(1000, 1000, 24);  // all black
  ObjectMask mask;
  NullSurface surface;
  EXPECT_EQ(ScanInputPicture(largest, surface, mask, "largest.bmp").error, "");
  EXPECT_EQ(mask.maskWidth, 1000);
  EXPECT_EQ(mask.at(999, 999), 1);
}

TEST(ScanInputPicture, RefusesWhatReadingWithTheInputLimitsRefuses) {
  // The Process core reads the input with kInputPictureLimits; a caller that
  // reads without them gets the same refusal, word for word, from the scan.
  testing::ScratchFolder folder;
  for (const auto& [w, h] : {std::pair{1001, 1}, std::pair{1, 1001}, std::pair{1000, 1000}, std::pair{999, 3}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    // Reader and scan get the same name because the message quotes it; different names would make
    // the texts differ.
    const std::string name = folder / "in.bmp";
    // A width of 999 at one bit per pixel fills 125 bytes, which BMP pads to 128, so that case
    // also covers a row that ends inside a byte.
    testing::WriteBytes(name, BuildBmp(testing::OneBitDescription(w, h, 1)));
    const Result<Picture> limited = ReadBmpFile(name, kInputPictureLimits);
    Result<Picture> whole = ReadBmpFile(name);
    ASSERT_TRUE(whole.ok()) << whole.error;
    ObjectMask mask;
    NullSurface surface;
    const Result<> scanned = ScanInputPicture(whole.value, surface, mask, name);
    // For the two sizes within the limits, both errors must be empty.
    EXPECT_EQ(limited.error, scanned.error);
    // Checked against the limits themselves, since equal errors alone would also hold if both
    // sides wrongly accepted or refused a size.
    EXPECT_EQ(scanned.ok(), w <= 1000 && h <= 1000) << scanned.error;
  }
}

}  // namespace
}  // namespace tessarine
