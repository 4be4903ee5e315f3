// The BMP codec: reading every depth we accept, the exact bytes we write, the
// palette rules, the files we refuse and the file-level read/write.
//
// Every input file is built here with BuildBmp (or patched from one), so the
// bytes under test are visible in this file. Expected colours and header bytes
// are written out as literal numbers worked out by hand.

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/bmp/bmp_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "synthesis/colour.h"
#include "synthesis/picture.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::BmpDescription;
using testing::BuildBmp;
using testing::OneBitDescription;
using testing::ReadBytes;
using testing::Rgb;
using testing::ScratchFolder;
using testing::WriteBytes;

using Bytes = std::vector<std::uint8_t>;

// A palette whose entries all differ in every channel: entry i is red i,
// green 255 - i, blue i ^ 0x5A. Expected colours below were worked out from it
// by hand, one literal per pixel.
std::vector<Rgb> RampPalette(int entries) {
  std::vector<Rgb> palette;
  for (int i = 0; i < entries; ++i) {
    palette.push_back(
        {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i ^ 0x5A)});
  }
  return palette;
}

Bytes Patch32(Bytes bytes, std::size_t at, std::uint32_t value) {
  testing::Put32(bytes, at, value);
  return bytes;
}

Bytes Patch16(Bytes bytes, std::size_t at, std::uint32_t value) {
  testing::Put16(bytes, at, value);
  return bytes;
}

Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Compares byte by byte so that a failure names the offset, which maps
// straight onto a header field.
void ExpectSameBytes(const Bytes& actual, const Bytes& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(int{actual[i]}, int{expected[i]}) << "byte at offset " << i;
  }
}

// `colours` lists the displayed picture top row first; in a Picture y = 0 is
// the bottom row.
void ExpectColours(const Picture& picture, std::int32_t width, std::int32_t height,
                   const std::vector<Colour>& colours) {
  ASSERT_EQ(picture.width(), width);
  ASSERT_EQ(picture.height(), height);
  ASSERT_EQ(colours.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::int32_t row = 0; row < height; ++row) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t y = height - 1 - row;
      EXPECT_EQ(ColourAt(picture, x, y), colours[static_cast<std::size_t>(row) * width + x])
          << std::hex << "x " << x << ", y " << y;
    }
  }
}

void ExpectSameColours(const Picture& actual, const Picture& expected) {
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.height(), expected.height());
  for (std::int32_t y = 0; y < expected.height(); ++y) {
    for (std::int32_t x = 0; x < expected.width(); ++x) {
      EXPECT_EQ(ColourAt(actual, x, y), ColourAt(expected, x, y)) << "x " << x << ", y " << y;
    }
  }
}

std::vector<std::string> FolderContents(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Table cases print as their name when a test fails, not as raw bytes.
template <class Case>
requires requires(const Case& c) { std::string(c.name); }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// ---------------------------------------------------------------------------
// Reading each depth, and writing it back.

struct DepthCase {
  const char* name;
  BmpDescription file;
  std::vector<Colour> colours;  // top row first
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

DepthCase OneBitNineWide() {
  // Nine pixels a row, so the row spills into a second byte.
  constexpr Colour a = 0x001E140A;  // red 10, green 20, blue 30
  constexpr Colour b = 0x006496C8;  // red 200, green 150, blue 100
  return {"OneBit9x2",
          {.width = 9,
           .height = 2,
           .bitsPerPixel = 1,
           .palette = {{10, 20, 30}, {200, 150, 100}},
           .pixels = {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0}},
          {b, a, b, b, a, a, b, a, b, a, b, a, a, b, b, a, b, a}};
}

DepthCase FourBit() {
  return {"FourBit3x2",
          {.width = 3, .height = 2, .bitsPerPixel = 4, .palette = RampPalette(16), .pixels = {1, 15, 7, 8, 0, 14}},
          {0x005BFE01, 0x0055F00F, 0x005DF807, 0x0052F708, 0x005AFF00, 0x0054F10E}};
}

DepthCase EightBit() {
  return {
      "EightBit3x2",
      {.width = 3, .height = 2, .bitsPerPixel = 8, .palette = RampPalette(256), .pixels = {0, 255, 128, 77, 1, 200}},
      {0x005AFF00, 0x00A500FF, 0x00DA7F80, 0x0017B24D, 0x005BFE01, 0x009237C8}};
}

DepthCase TwentyFourBit() {
  // Rows of 15 bytes padded to 16; the values are stored colours, so they are
  // also what ColourAt must give.
  const std::vector<std::uint32_t> pixels = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFFFF, 0x00000000,
                                             0x00123456, 0x00654321, 0x00ABCDEF, 0x00010203, 0x00FEFDFC,
                                             0x00808080, 0x007F7F7F, 0x00010000, 0x00000100, 0x00000001};
  return {"TwentyFourBit5x3",
          {.width = 5, .height = 3, .bitsPerPixel = 24, .palette = {}, .pixels = pixels},
          std::vector<Colour>(pixels.begin(), pixels.end())};
}

class DepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthTest, DecodesEveryPixel) {
  const DepthCase& c = GetParam();
  const Result<Picture> read = DecodeBmp(BuildBmp(c.file), "depth.bmp");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.bitsPerPixel(), c.file.bitsPerPixel);
  ExpectColours(read.value, c.file.width, c.file.height, c.colours);
}

TEST_P(DepthTest, EncodesBackTheSameFileAndReadsItAgain) {
  // A bottom-up file with a full palette and a 40-byte header is exactly what
  // we write ourselves, so the round trip must give back the very same bytes.
  const DepthCase& c = GetParam();
  const Bytes original = BuildBmp(c.file);
  const Result<Picture> read = DecodeBmp(original, "depth.bmp");
  ASSERT_TRUE(read.ok()) << read.error;
  const Bytes written = EncodeBmp(read.value);
  ExpectSameBytes(written, original);

  const Result<Picture> again = DecodeBmp(written, "again.bmp");
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.value.bitsPerPixel(), c.file.bitsPerPixel);
  ExpectColours(again.value, c.file.width, c.file.height, c.colours);
}

TEST_P(DepthTest, WrittenFileIsEncodeBmpsBytes) {
  // WriteBmpFile streams the headers and then the rows from the picture's
  // memory; the file must be byte for byte what EncodeBmp builds in memory.
  const DepthCase& c = GetParam();
  const Result<Picture> read = DecodeBmp(BuildBmp(c.file), "depth.bmp");
  ASSERT_TRUE(read.ok()) << read.error;
  ScratchFolder folder;
  const std::string name = folder / "written.bmp";
  ASSERT_EQ(WriteBmpFile(read.value, name).error, "");
  ExpectSameBytes(ReadBytes(name), EncodeBmp(read.value));
  ExpectSameBytes(ReadBytes(name), BuildBmp(c.file));
}

TEST_P(DepthTest, ReadsTheSameFromAFile) {
  // The file path reads through pread rather than from memory.
  const DepthCase& c = GetParam();
  ScratchFolder folder;
  const std::string name = folder / "depth.bmp";
  WriteBytes(name, BuildBmp(c.file));
  const Result<Picture> read = ReadBmpFile(name);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.bitsPerPixel(), c.file.bitsPerPixel);
  ExpectColours(read.value, c.file.width, c.file.height, c.colours);
}

TEST_P(DepthTest, TopDownFileReadsAsTheSamePicture) {
  DepthCase c = GetParam();
  const Bytes bottomUp = BuildBmp(c.file);
  c.file.topDown = true;
  const Result<Picture> read = DecodeBmp(BuildBmp(c.file), "top-down.bmp");
  ASSERT_TRUE(read.ok()) << read.error;
  ExpectColours(read.value, c.file.width, c.file.height, c.colours);
  // Held bottom-up like any other picture, so it writes as the bottom-up file.
  ExpectSameBytes(EncodeBmp(read.value), bottomUp);
}

INSTANTIATE_TEST_SUITE_P(Bmp, DepthTest, ::testing::Values(OneBitNineWide(), FourBit(), EightBit(), TwentyFourBit()),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// The exact bytes we write.

TEST(EncodeBmpTest, OneBitHeaderPaletteAndRows) {
  Picture picture(3, 2, 1);
  picture.palette()[0] = {.blue = 0x10, .green = 0x20, .red = 0x30, .reserved = 0x40};
  picture.palette()[1] = {.blue = 0xFF, .green = 0xFF, .red = 0xFF, .reserved = 0x00};
  // Bottom row 0 1 1, top row 1 0 1.
  picture.SetIndexAt(1, 0, 1);
  picture.SetIndexAt(2, 0, 1);
  picture.SetIndexAt(0, 1, 1);
  picture.SetIndexAt(2, 1, 1);

  const Bytes expected = {
      'B',  'M',  70,   0,    0, 0,  // file size: 14 + 40 + 8 + 8
      0,    0,    0,    0,  // reserved
      62,   0,    0,    0,  // pixel offset: 14 + 40 + 2 entries of 4
      40,   0,    0,    0,  // info header size
      3,    0,    0,    0,  // width
      2,    0,    0,    0,  // height, positive: bottom row first
      1,    0,  // planes
      1,    0,  // bits per pixel
      0,    0,    0,    0,  // no compression
      8,    0,    0,    0,  // image size: 2 rows of 4 bytes
      0,    0,    0,    0,  // horizontal resolution
      0,    0,    0,    0,  // vertical resolution
      2,    0,    0,    0,  // colours used
      0,    0,    0,    0,  // colours important
      0x10, 0x20, 0x30, 0x40,  // entry 0: blue, green, red, reserved as set
      0xFF, 0xFF, 0xFF, 0x00,  // entry 1
      0x60, 0,    0,    0,  // bottom row 011, then padding
      0xA0, 0,    0,    0,  // top row 101, then padding
  };
  ExpectSameBytes(EncodeBmp(picture), expected);
}

TEST(EncodeBmpTest, TwentyFourBitHeaderAndRows) {
  Picture picture(3, 2, 24);
  SetColourAt(picture, 0, 0, 0x00131211);  // red 0x11, green 0x12, blue 0x13
  SetColourAt(picture, 1, 0, 0x00232221);
  SetColourAt(picture, 2, 0, 0x00333231);
  SetColourAt(picture, 0, 1, 0x00434241);
  SetColourAt(picture, 1, 1, 0x00535251);
  SetColourAt(picture, 2, 1, 0x00636261);

  const Bytes expected = {
      'B',
      'M',
      78,
      0,
      0,
      0,  // file size: 14 + 40 + 24
      0,
      0,
      0,
      0,  // reserved
      54,
      0,
      0,
      0,  // pixel offset: no palette
      40,
      0,
      0,
      0,  // info header size
      3,
      0,
      0,
      0,  // width
      2,
      0,
      0,
      0,  // height
      1,
      0,  // planes
      24,
      0,  // bits per pixel
      0,
      0,
      0,
      0,  // no compression
      24,
      0,
      0,
      0,  // image size: 2 rows of 12 bytes
      0,
      0,
      0,
      0,  // horizontal resolution
      0,
      0,
      0,
      0,  // vertical resolution
      0,
      0,
      0,
      0,  // colours used
      0,
      0,
      0,
      0,  // colours important
      // Bottom row: blue, green, red per pixel, 9 bytes padded to 12.
      0x13,
      0x12,
      0x11,
      0x23,
      0x22,
      0x21,
      0x33,
      0x32,
      0x31,
      0,
      0,
      0,
      // Top row.
      0x43,
      0x42,
      0x41,
      0x53,
      0x52,
      0x51,
      0x63,
      0x62,
      0x61,
      0,
      0,
      0,
  };
  ExpectSameBytes(EncodeBmp(picture), expected);
}

// ---------------------------------------------------------------------------
// Junk in row padding and unused trailing bits is dropped on reading, so a
// picture always writes back clean rows.

struct PaddingCase {
  const char* name;
  BmpDescription file;
  std::size_t stride;
  std::vector<std::pair<std::size_t, std::uint8_t>> junk;  // byte in each row, bits set
};
void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class PaddingTest : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(PaddingTest, JunkIsIgnoredAndWrittenAsZero) {
  const PaddingCase& c = GetParam();
  BmpDescription clean = c.file;
  clean.topDown = false;
  const Bytes cleanBytes = BuildBmp(clean);

  Bytes dirty = BuildBmp(c.file);
  const std::uint32_t offset = testing::Get32(dirty, 10);
  for (std::int32_t row = 0; row < c.file.height; ++row) {
    for (const auto& [at, bits] : c.junk) dirty[offset + row * c.stride + at] |= bits;
  }
  ASSERT_NE(dirty, BuildBmp(c.file)) << "the junk must land in the file";

  const Result<Picture> cleanRead = DecodeBmp(cleanBytes, "clean.bmp");
  const Result<Picture> dirtyRead = DecodeBmp(dirty, "dirty.bmp");
  ASSERT_TRUE(cleanRead.ok()) << cleanRead.error;
  ASSERT_TRUE(dirtyRead.ok()) << dirtyRead.error;
  ExpectSameColours(dirtyRead.value, cleanRead.value);
  ExpectSameBytes(EncodeBmp(dirtyRead.value), cleanBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Bmp, PaddingTest,
    ::testing::Values(
        PaddingCase{"OneBitThreeWide",
                    {.width = 3,
                     .height = 2,
                     .bitsPerPixel = 1,
                     .palette = {{0, 0, 0}, {255, 255, 255}},
                     .pixels = {1, 0, 1, 0, 1, 1}},
                    4,
                    {{0, 0x1F}, {1, 0xFF}, {2, 0x80}, {3, 0x01}}},
        PaddingCase{"OneBitThreeWideTopDown",
                    {.width = 3,
                     .height = 2,
                     .bitsPerPixel = 1,
                     .palette = {{0, 0, 0}, {255, 255, 255}},
                     .pixels = {1, 0, 1, 0, 1, 1},
                     .topDown = true},
                    4,
                    {{0, 0x1F}, {1, 0xFF}, {2, 0x80}, {3, 0x01}}},
        PaddingCase{"OneBitNineWide",
                    {.width = 9,
                     .height = 2,
                     .bitsPerPixel = 1,
                     .palette = {{0, 0, 0}, {255, 255, 255}},
                     .pixels = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
                    4,
                    {{1, 0x7F}, {2, 0xFF}, {3, 0xFF}}},
        PaddingCase{
            "FourBitThreeWide",
            {.width = 3, .height = 2, .bitsPerPixel = 4, .palette = RampPalette(16), .pixels = {3, 9, 15, 12, 0, 5}},
            4,
            {{1, 0x0F}, {2, 0xFF}, {3, 0x5A}}},
        PaddingCase{"EightBitThreeWide",
                    {.width = 3,
                     .height = 2,
                     .bitsPerPixel = 8,
                     .palette = RampPalette(256),
                     .pixels = {7, 8, 9, 250, 251, 252}},
                    4,
                    {{3, 0xFF}}},
        PaddingCase{"TwentyFourBitThreeWide",
                    {.width = 3,
                     .height = 2,
                     .bitsPerPixel = 24,
                     .palette = {},
                     .pixels = {0x00010203, 0x00FFFFFF, 0x00000000, 0x00ABCDEF, 0x00808080, 0x00102030}},
                    12,
                    {{9, 0xFF}, {10, 0x11}, {11, 0x80}}}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// Palettes: how many entries a file holds and what missing entries mean.

struct PaletteCase {
  const char* name;
  BmpDescription file;
  std::vector<Colour> colours;  // top row first
};
void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }

class PaletteTest : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteTest, ReadsTheDeclaredEntriesAndTheRestAreBlack) {
  const PaletteCase& c = GetParam();
  const Result<Picture> read = DecodeBmp(BuildBmp(c.file), "palette.bmp");
  ASSERT_TRUE(read.ok()) << read.error;
  ExpectColours(read.value, c.file.width, c.file.height, c.colours);

  // However few entries the file held, the picture has the full palette, so
  // it writes and reads back the same.
  const std::size_t fullPalette = c.file.bitsPerPixel == 1 ? 2 : c.file.bitsPerPixel == 4 ? 16 : 256;
  EXPECT_EQ(read.value.palette().size(), fullPalette);
  const Result<Picture> again = DecodeBmp(EncodeBmp(read.value), "again.bmp");
  ASSERT_TRUE(again.ok()) << again.error;
  ExpectColours(again.value, c.file.width, c.file.height, c.colours);
}

INSTANTIATE_TEST_SUITE_P(
    Bmp, PaletteTest,
    ::testing::Values(
        // Colours used 0 means all 2^bits entries.
        PaletteCase{"OneBitColoursUsedZero",
                    {.width = 2,
                     .height = 1,
                     .bitsPerPixel = 1,
                     .palette = {{10, 20, 30}, {200, 150, 100}},
                     .pixels = {0, 1},
                     .coloursUsed = 0},
                    {0x001E140A, 0x006496C8}},
        PaletteCase{"FourBitColoursUsedZero",
                    {.width = 3,
                     .height = 1,
                     .bitsPerPixel = 4,
                     .palette = RampPalette(16),
                     .pixels = {0, 9, 15},
                     .coloursUsed = 0},
                    {0x005AFF00, 0x0053F609, 0x0055F00F}},
        // Fewer entries than the depth allows: the pixel rows start right after
        // them, and indices past them are black.
        PaletteCase{
            "FourBitTwoEntries",
            {.width = 3, .height = 1, .bitsPerPixel = 4, .palette = {{255, 0, 0}, {0, 0, 255}}, .pixels = {1, 0, 15}},
            {0x00FF0000, 0x000000FF, 0x00000000}},
        PaletteCase{"EightBitThreeEntries",
                    {.width = 5,
                     .height = 1,
                     .bitsPerPixel = 8,
                     .palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                     .pixels = {2, 0, 1, 3, 255}},
                    {0x00090807, 0x00030201, 0x00060504, 0x00000000, 0x00000000}},
        // Claims the full 256 but the pixel offset leaves room for three: we
        // take the three and still find the rows where the offset says.
        PaletteCase{"EightBitColoursUsedZeroRoomForThree",
                    {.width = 5,
                     .height = 1,
                     .bitsPerPixel = 8,
                     .palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                     .pixels = {2, 0, 1, 3, 255},
                     .coloursUsed = 0},
                    {0x00090807, 0x00030201, 0x00060504, 0x00000000, 0x00000000}}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(PaletteReservedByteTest, KeptThroughReadAndWriteButNeverPartOfAColour) {
  Bytes file = BuildBmp(
      {.width = 2, .height = 1, .bitsPerPixel = 1, .palette = {{10, 20, 30}, {200, 150, 100}}, .pixels = {0, 1}});
  file[57] = 0xEE;  // reserved byte of entry 0 (entries start at 54)
  file[61] = 0x77;  // reserved byte of entry 1
  const Result<Picture> read = DecodeBmp(file, "reserved.bmp");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(ColourAt(read.value, 0, 0), 0x001E140Au);
  EXPECT_EQ(ColourAt(read.value, 1, 0), 0x006496C8u);
  EXPECT_EQ(read.value.palette()[0].reserved, 0xEE);
  EXPECT_EQ(read.value.palette()[1].reserved, 0x77);
  ExpectSameBytes(EncodeBmp(read.value), file);
}

// ---------------------------------------------------------------------------
// Files we refuse, each with the reason the message must give.

// Valid files that the broken ones are patched from.
Bytes Valid24() {  // 3x2, 78 bytes, pixels at 54
  return BuildBmp({.width = 3,
                   .height = 2,
                   .bitsPerPixel = 24,
                   .palette = {},
                   .pixels = {0x00010203, 0x00040506, 0x00070809, 0x000A0B0C, 0x000D0E0F, 0x00101112}});
}
Bytes Valid8() {  // 3x2, four palette entries, pixels at 70
  return BuildBmp(
      {.width = 3, .height = 2, .bitsPerPixel = 8, .palette = RampPalette(4), .pixels = {0, 1, 2, 3, 2, 1}});
}
Bytes Valid4() {
  return BuildBmp(
      {.width = 3, .height = 2, .bitsPerPixel = 4, .palette = RampPalette(16), .pixels = {0, 1, 2, 3, 4, 5}});
}
Bytes Valid1() { return BuildBmp(OneBitDescription(3, 2)); }  // 70 bytes, pixels at 62

Bytes PngSignature() {
  Bytes bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  bytes.resize(64, 0);
  return bytes;
}

Bytes PaletteCutShort() {
  // 256 entries declared and room left for them, but the file stops 100 bytes
  // after the headers.
  const Bytes full = BuildBmp({.width = 1, .height = 1, .bitsPerPixel = 8, .palette = RampPalette(256), .pixels = {7}});
  return Truncated(full, 54 + 100);
}

Bytes LongHeaderOffsetInside() {
  // A 108-byte header ends at 122; an offset of 54 would be right only for
  // the 40-byte one.
  const Bytes file =
      BuildBmp({.width = 1, .height = 1, .bitsPerPixel = 24, .palette = {}, .pixels = {1}, .infoHeaderSize = 108});
  return Patch32(file, 10, 54);
}

struct BrokenCase {
  const char* name;
  Bytes bytes;
  const char* message;
};
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

const BrokenCase kBroken[] = {
    {"Empty", {}, "the file is empty"},
    {"OneByte", {'B'}, "not a BMP file"},
    {"PngSignature", PngSignature(), "does not start with \"BM\""},
    {"ShorterThanHeaders", Truncated(Valid24(), 30), "file of 30 bytes is too short for the BMP headers (54 bytes)"},
    {"Os2InfoHeader", Patch32(Valid24(), 14, 12), "OS/2 BMP files (12-byte info header)"},
    {"InfoHeader1000", Patch32(Valid24(), 14, 1000), "info header of 1000 bytes is not a known"},
    {"InfoHeader124PastEnd", Patch32(Valid24(), 14, 124), "info header of 124 bytes runs past the end of the file"},
    {"WidthZero", Patch32(Valid24(), 18, 0), "width 0 is not positive"},
    {"WidthNegative", Patch32(Valid24(), 18, static_cast<std::uint32_t>(-3)), "width -3 is not positive"},
    {"HeightZero", Patch32(Valid24(), 22, 0), "height 0: the picture has no rows"},
    {"HeightInt32Min", Patch32(Valid24(), 22, 0x80000000u), "height -2147483648 is out of range"},
    {"SixteenBits", Patch16(Valid24(), 28, 16), "16 bits per pixel is not supported"},
    {"ThirtyTwoBits", Patch16(Valid24(), 28, 32), "32 bits per pixel is not supported"},
    {"TwoBits", Patch16(Valid24(), 28, 2), "2 bits per pixel is not supported"},
    {"Rle8", Patch32(Valid8(), 30, 1), "compressed pixel data (RLE8) is not supported"},
    {"Rle4", Patch32(Valid4(), 30, 2), "compressed pixel data (RLE4) is not supported"},
    {"BitFields", Patch32(Valid24(), 30, 3), "compressed pixel data (bit fields) is not supported"},
    {"Compression99", Patch32(Valid24(), 30, 99), "compression type 99 is not supported"},
    {"WidthInt32MaxHeight1", Patch32(Patch32(Valid24(), 18, 0x7FFFFFFFu), 22, 1),
     "2147483647 x 1 pixels is more than the 268435456"},
    {"Width65536Height65536", Patch32(Patch32(Valid24(), 18, 65536), 22, 65536),
     "65536 x 65536 pixels is more than the 268435456"},
    // 2^28 pixels is allowed, but a row of them is 805306368 bytes that the
    // file does not hold; it must be refused before anything that size is
    // allocated.
    {"RowsTheFileCannotHold", Patch32(Patch32(Valid24(), 18, 1u << 28), 22, 1),
     "rows of 805306368 bytes need 805306368 bytes"},
    {"EightBitPalette300", Patch32(Valid8(), 46, 300), "8-bit palette holds 300 entries, at most 256"},
    {"OneBitPalette3", Patch32(Valid1(), 46, 3), "1-bit palette holds 3 entries, at most 2"},
    {"PixelOffsetInsideHeaders", Patch32(Valid24(), 10, 20), "pixel data offset 20 lies inside the headers (54 bytes)"},
    {"PixelOffsetInsideLongHeader", LongHeaderOffsetInside(),
     "pixel data offset 54 lies inside the headers (122 bytes)"},
    {"PixelOffsetPastEnd", Patch32(Valid24(), 10, 1000), "from offset 1000, but the file has 78 bytes"},
    {"PixelOffsetPastEndWithPalette", Patch32(Valid1(), 10, 1000), "from offset 1000, but the file has 70 bytes"},
    {"LastByteCut", Truncated(Valid24(), 77), "need 24 bytes from offset 54, but the file has 77"},
    {"OneBitLastByteCut", Truncated(Valid1(), 69), "need 8 bytes from offset 62, but the file has 69"},
    {"PaletteRunsPastEnd", PaletteCutShort(), "palette of 256 entries runs past the end of the file"},
};

class BrokenFileTest : public ::testing::TestWithParam<BrokenCase> {};

void ExpectRefused(const Result<Picture>& read, const std::string& name, const char* message) {
  EXPECT_FALSE(read.ok());
  EXPECT_NE(read.error.find(Quoted(name)), std::string::npos) << read.error;
  EXPECT_NE(read.error.find(message), std::string::npos) << read.error;
  EXPECT_TRUE(read.value.empty());
  EXPECT_EQ(read.value.width(), 0);
  EXPECT_EQ(read.value.height(), 0);
  EXPECT_TRUE(read.value.palette().empty());
}

TEST_P(BrokenFileTest, DecodeBmpRefusesIt) {
  const BrokenCase& c = GetParam();
  ExpectRefused(DecodeBmp(c.bytes, "broken.bmp"), "broken.bmp", c.message);
}

TEST_P(BrokenFileTest, ReadBmpFileRefusesIt) {
  const BrokenCase& c = GetParam();
  ScratchFolder folder;
  const std::string name = folder / "broken.bmp";
  WriteBytes(name, c.bytes);
  ExpectRefused(ReadBmpFile(name), name, c.message);
}

INSTANTIATE_TEST_SUITE_P(Bmp, BrokenFileTest, ::testing::ValuesIn(kBroken),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// ReadBmpFile on names that are not BMP files, and on longer info headers.

TEST(ReadBmpFileTest, RefusesNamesThatAreNotReadableFiles) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "folder.bmp");
  // A FIFO is refused for what it is, even one that offers a whole picture.
  const testing::FilledFifo fifo(folder / "fifo.bmp", Valid1());
  std::filesystem::create_symlink(folder / "fifo.bmp", folder / "link.bmp");
  const struct {
    std::string name;
    const char* message;
  } cases[] = {
      {folder / "missing.bmp", "cannot be opened: No such file or directory"},
      {folder / "folder.bmp", "is a directory, not a BMP file"},
      {folder / "fifo.bmp", "is a FIFO, not a regular file"},
      {folder / "link.bmp", "is a FIFO, not a regular file"},
      // Devices: they open, but hold no picture.
      {"/dev/null", "is a character device, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(ReadBmpFile(c.name), c.name, c.message);
  }

  const Result<Picture> unnamed = ReadBmpFile("");
  EXPECT_FALSE(unnamed.ok());
  EXPECT_NE(unnamed.error.find("no file is named"), std::string::npos) << unnamed.error;
  EXPECT_TRUE(unnamed.value.empty());
}

// ---------------------------------------------------------------------------
// A file that shrinks after it is opened, as when another program rewrites it
// while it is read: the refusal says where the file ended.

Bytes Rows24() {  // 20x10, 654 bytes: the headers, then 600 bytes of rows at 54
  return BuildBmp({.width = 20,
                   .height = 10,
                   .bitsPerPixel = 24,
                   .palette = {},
                   .pixels = std::vector<std::uint32_t>(200, 0x00123456)});
}
Bytes RowsAfterAGap() {  // Rows24 with its rows moved from 54 to 300: 900 bytes
  Bytes bytes = Rows24();
  bytes.insert(bytes.begin() + 54, 246, 0xEE);
  testing::Put32(bytes, 10, 300);
  return bytes;
}
Bytes Palette256() {  // 1x1, 1082 bytes: the headers, 1024 of palette, one row
  return BuildBmp({.width = 1, .height = 1, .bitsPerPixel = 8, .palette = RampPalette(256), .pixels = {7}});
}

struct ShrunkCase {
  const char* name;
  Bytes bytes;
  std::uintmax_t left;  // bytes the file keeps
  const char* message;
};
void PrintTo(const ShrunkCase& c, std::ostream* os) { *os << c.name; }

const ShrunkCase kShrunk[] = {
    {"ToNothing", Valid24(), 0, "reading failed: the file ended after 0 of 78 bytes (did it change while being read?)"},
    {"InTheHeaders", Valid24(), 30,
     "reading failed: the file ended after 30 of 78 bytes (did it change while being read?)"},
    {"InThePalette", Palette256(), 500,
     "reading failed: the file ended after 500 of 1082 bytes (did it change while being read?)"},
    {"InTheRows", Rows24(), 400,
     "reading failed: the file ended after 400 of 654 bytes (did it change while being read?)"},
    // Nothing is read between the headers and the rows; the first read to find
    // nothing starts at 300, but the file ended at 200.
    {"BeforeTheRowsBegin", RowsAfterAGap(), 200,
     "reading failed: the file ended after 200 of 900 bytes (did it change while being read?)"},
    {"ByItsLastByte", Rows24(), 653,
     "reading failed: the file ended after 653 of 654 bytes (did it change while being read?)"},
};

class ShrunkWhileReadTest : public ::testing::TestWithParam<ShrunkCase> {};

TEST_P(ShrunkWhileReadTest, IsRefusedWithWhereTheFileEnded) {
  const ShrunkCase& c = GetParam();
  ScratchFolder folder;
  const std::string name = folder / "shrinking.bmp";
  WriteBytes(name, c.bytes);
  Result<std::unique_ptr<detail::ByteSource>> source = detail::OpenFileSource(name, "BMP");
  ASSERT_TRUE(source.ok()) << source.error;
  std::filesystem::resize_file(name, c.left);
  ExpectRefused(detail::DecodeBmp(*source.value, name), name, c.message);
}

INSTANTIATE_TEST_SUITE_P(Bmp, ShrunkWhileReadTest, ::testing::ValuesIn(kShrunk),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A source over bytes in memory, as long as `size` says (bytes past the given
// ones read as zeros, as in a sparse file), that counts what is read and fails
// every read that reaches `failFrom` with `reason`, as a failing disk would.
class ScriptedSource final : public detail::ByteSource {
 public:
  explicit ScriptedSource(Bytes bytes, std::uint64_t size = 0)
      : bytes_(std::move(bytes)), size_(size != 0 ? size : bytes_.size()) {}
  std::uint64_t size() const override { return size_; }
  Result<> Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    EXPECT_LE(offset + n, size_) << "a read past the end the reader was told";
    bytesRead += n;
    if (n > 0 && offset + n > failFrom) return Failure(reason);
    for (std::size_t i = 0; i < n; ++i) out[i] = offset + i < bytes_.size() ? bytes_[offset + i] : 0;
    return {};
  }

  std::uint64_t failFrom = std::numeric_limits<std::uint64_t>::max();
  std::string reason;
  std::uint64_t bytesRead = 0;

 private:
  Bytes bytes_;
  std::uint64_t size_;
};

TEST(FailingReadTest, IsRefusedWithTheSystemsReason) {
  const struct {
    const char* name;
    Bytes bytes;
    std::uint64_t failFrom;
  } cases[] = {
      {"in the headers", Valid24(), 0},
      {"in the palette", Palette256(), 500},
      {"in the rows", Rows24(), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.bytes);
    source.failFrom = c.failFrom;
    source.reason = "Input/output error";
    ExpectRefused(detail::DecodeBmp(source, "failing.bmp"), "failing.bmp", "reading failed: Input/output error");
  }
}

// ---------------------------------------------------------------------------
// The caller's limits on width and height.

constexpr PictureLimits kTenByFive{.maxWidth = 10, .maxHeight = 5, .picture = "a test picture"};

// The first 54 bytes of `file`, its headers, saying that it is width x height.
Bytes HeadersOf(const Bytes& file, std::int32_t width, std::int32_t height) {
  return Truncated(
      Patch32(Patch32(file, 18, static_cast<std::uint32_t>(width)), 22, static_cast<std::uint32_t>(height)), 54);
}
Bytes Headers24(std::int32_t width, std::int32_t height) { return HeadersOf(Valid24(), width, height); }

struct LimitsCase {
  const char* name;
  Bytes bytes;
  std::uintmax_t size;  // the file's length: past the given bytes, a hole (0: as given)
  PictureLimits limits;
  const char* message;  // nullptr: read
};
void PrintTo(const LimitsCase& c, std::ostream* os) { *os << c.name; }

BmpDescription White24(std::int32_t width, std::int32_t height) {
  return {.width = width,
          .height = height,
          .bitsPerPixel = 24,
          .palette = {},
          .pixels = std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0x00FFFFFF)};
}
Bytes TopDown24(std::int32_t width, std::int32_t height) {
  BmpDescription layout = White24(width, height);
  layout.topDown = true;
  return BuildBmp(layout);
}

const LimitsCase kLimits[] = {
    {"AtTheLimits", BuildBmp(White24(10, 5)), 0, kTenByFive, nullptr},
    {"Narrower", BuildBmp(White24(3, 5)), 0, kTenByFive, nullptr},
    {"OneColumnTooMany", BuildBmp(White24(11, 5)), 0, kTenByFive,
     "11 x 5 pixels is larger than the 10 x 5 a test picture may have"},
    {"OneRowTooMany", BuildBmp(White24(10, 6)), 0, kTenByFive,
     "10 x 6 pixels is larger than the 10 x 5 a test picture may have"},
    {"TopDownOneRowTooMany", TopDown24(10, 6), 0, kTenByFive,
     "10 x 6 pixels is larger than the 10 x 5 a test picture may have"},
    {"NoLimitsByDefault", BuildBmp(White24(11, 6)), 0, PictureLimits{}, nullptr},
    // Refused from the header: the rows are neither there nor needed.
    {"HeadersOnly",
     Headers24(1001, 1000),
     0,
     {.maxWidth = 1000, .maxHeight = 1000, .picture = "an input picture"},
     "1001 x 1000 pixels is larger than the 1000 x 1000 an input picture may have"},
    // 768 MiB of rows, all a hole in the file; not one of them is read.
    {"Sparse16384Square",
     Headers24(16384, 16384),
     54 + 16384ull * 49152,
     {.maxWidth = 1000, .maxHeight = 1000, .picture = "an input picture"},
     "16384 x 16384 pixels is larger than the 1000 x 1000 an input picture may have"},
};

class PictureLimitsTest : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(PictureLimitsTest, ReadBmpFileKeepsToThem) {
  const LimitsCase& c = GetParam();
  ScratchFolder folder;
  const std::string name = folder / "limited.bmp";
  WriteBytes(name, c.bytes);
  if (c.size != 0) std::filesystem::resize_file(name, c.size);
  const Result<Picture> read = ReadBmpFile(name, c.limits);
  if (c.message == nullptr) {
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(ColourAt(read.value, 0, 0), 0x00FFFFFFu);
  } else {
    EXPECT_EQ(read.error, Quoted(name) + ": " + c.message);
    ExpectRefused(read, name, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Bmp, PictureLimitsTest, ::testing::ValuesIn(kLimits),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(PictureLimitsTest, APictureBeyondThemIsRefusedBeforeItsPaletteOrRowsAreRead) {
  const PictureLimits limits{.maxWidth = 1000, .maxHeight = 1000, .picture = "an input picture"};
  // The reader takes the headers in one read of up to 138 bytes (the longest
  // info header); anything more is the palette or the rows.
  constexpr std::uint64_t kHeaderRead = 14 + 124;
  const struct {
    const char* name;
    Bytes headers;
    std::uint64_t size;  // what the source says it holds
  } cases[] = {
      {"24-bit 16384 x 16384", Headers24(16384, 16384), 54 + 16384ull * 49152},
      {"24-bit 1 x 1001", Headers24(1, 1001), 54 + 1001ull * 4},
      {"8-bit 2000 x 2000", HeadersOf(Palette256(), 2000, 2000), 54 + 1024 + 2000ull * 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.headers, c.size);
    const Result<Picture> read = detail::DecodeBmp(source, "huge.bmp", limits);
    EXPECT_NE(read.error.find("pixels is larger than the 1000 x 1000 an input picture may have"), std::string::npos)
        << read.error;
    EXPECT_EQ(source.bytesRead, kHeaderRead);
  }
  // The same 8-bit picture within the limits is read whole: headers, palette
  // and rows.
  ScriptedSource source(HeadersOf(Palette256(), 2000, 2000), 54 + 1024 + 2000ull * 2000);
  const Result<Picture> read = detail::DecodeBmp(source, "large.bmp");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(source.bytesRead, kHeaderRead + 1024 + 2000ull * 2000);
}

class InfoHeaderSizeTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(InfoHeaderSizeTest, LongerHeaderReadsCorrectly) {
  // The palette and pixels follow the longer header; reading them at 54
  // would give the wrong colours.
  ScratchFolder folder;
  const std::string name = folder / "long-header.bmp";
  WriteBytes(name,
             BuildBmp({.width = 3,
                       .height = 2,
                       .bitsPerPixel = 8,
                       .palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                       .pixels = {0, 1, 2, 2, 1, 0},
                       .infoHeaderSize = GetParam()}));
  const Result<Picture> read = ReadBmpFile(name);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.bitsPerPixel(), 8);
  ExpectColours(read.value, 3, 2, {0x00030201, 0x00060504, 0x00090807, 0x00090807, 0x00060504, 0x00030201});
}

INSTANTIATE_TEST_SUITE_P(Bmp, InfoHeaderSizeTest, ::testing::Values(56u, 108u, 124u),
                         [](const auto& paramInfo) { return "Header" + std::to_string(paramInfo.param); });

// ---------------------------------------------------------------------------
// WriteBmpFile.

Picture SmallPicture() {
  Picture picture(3, 2, 24);
  SetColourAt(picture, 0, 0, 0x000000FF);
  SetColourAt(picture, 1, 0, 0x0000FF00);
  SetColourAt(picture, 2, 0, 0x00FF0000);
  SetColourAt(picture, 0, 1, 0x00FFFFFF);
  SetColourAt(picture, 2, 1, 0x00123456);
  return picture;
}

TEST(WriteBmpFileTest, WritesAFileThatReadsBackIdentically) {
  ScratchFolder folder;
  const std::string name = folder / "out.bmp";
  const Picture picture = SmallPicture();
  ASSERT_TRUE(WriteBmpFile(picture, name).ok());
  EXPECT_EQ(ReadBytes(name), EncodeBmp(picture));
  const Result<Picture> read = ReadBmpFile(name);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.bitsPerPixel(), 24);
  ExpectSameColours(read.value, picture);
  EXPECT_EQ(FolderContents(folder.path()), std::vector<std::string>{"out.bmp"});
}

TEST(WriteBmpFileTest, ReplacesAnExistingFile) {
  ScratchFolder folder;
  const std::string name = folder / "out.bmp";
  WriteBytes(name, Bytes(500, 0xAB));
  const Picture picture = SmallPicture();
  ASSERT_TRUE(WriteBmpFile(picture, name).ok());
  EXPECT_EQ(ReadBytes(name), EncodeBmp(picture));
  EXPECT_EQ(FolderContents(folder.path()), std::vector<std::string>{"out.bmp"});
}

// Refused writes: the message names the file, and the folder is left exactly
// as it was, down to the bytes of what it held.

// Everything below `folder`, by path relative to it: folders end in "/" and
// hold no bytes, files hold theirs.
std::map<std::string, Bytes> FolderTree(const std::filesystem::path& folder) {
  std::map<std::string, Bytes> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_directory()) {
      tree[path + "/"] = {};
    } else {
      tree[path] = ReadBytes(entry.path());
    }
  }
  return tree;
}

struct RefusedWriteCase {
  const char* name;
  Picture (*picture)();
  const char* fileName;  // inside the scratch folder
  bool directoryInTheWay;  // a folder of that name, holding keep.txt, is there first
};
void PrintTo(const RefusedWriteCase& c, std::ostream* os) { *os << c.name; }

class WriteBmpFileRefusedTest : public ::testing::TestWithParam<RefusedWriteCase> {};

TEST_P(WriteBmpFileRefusedTest, NamesTheFileAndLeavesTheFolderAsItWas) {
  const RefusedWriteCase& c = GetParam();
  ScratchFolder folder;
  const std::string name = folder / c.fileName;
  if (c.directoryInTheWay) {
    std::filesystem::create_directory(name);
    WriteBytes(std::filesystem::path(name) / "keep.txt", Bytes{'k', 'e', 'e', 'p'});
  }
  const std::map<std::string, Bytes> before = FolderTree(folder.path());

  const std::string error = WriteBmpFile(c.picture(), name).error;
  EXPECT_NE(error, "");
  EXPECT_NE(error.find(Quoted(name)), std::string::npos) << error;
  EXPECT_EQ(FolderTree(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Bmp, WriteBmpFileRefusedTest,
                         ::testing::Values(RefusedWriteCase{"EmptyPicture", [] { return Picture(); }, "out.bmp", false},
                                           RefusedWriteCase{"MissingFolder", SmallPicture, "missing/out.bmp", false},
                                           RefusedWriteCase{"DirectoryInTheWay", SmallPicture, "out.bmp", true}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace tessarine
