// The PNG codec: every colour type and depth against a BMP of the same image,
// interlaced files against plain ones, 16-bit samples for templates and input
// pictures, what we write and read back, text chunks, the files we refuse, and
// the file-level read and write. Also the picture kinds PNG brings (2 bits, a
// short palette) as the BMP writer writes them.
//
// The colour-type fixtures in tests/data/png were made by ImageMagick
// (make-fixtures.sh there); the BMP beside each is ImageMagick's own decoding
// of it. Everything else is built here byte by byte (BuildPng, with stored
// deflate blocks, so the bytes under test are visible in this file) and the
// expected values are literals worked out by hand.

#include "synthesis/png/png_codec.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/byte_source.h"
#include "synthesis/colour.h"
#include "synthesis/drawing_surface.h"
#include "synthesis/object_mask.h"
#include "synthesis/picture.h"
#include "synthesis/synthesis_run.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::ReadBytes;
using testing::Rgb;
using testing::ScratchFolder;
using testing::WriteBytes;

using Bytes = std::vector<std::uint8_t>;

std::string QuotedName(const std::string& name) { return "\"" + name + "\""; }

std::string FixturePath(const std::string& name) {
  return std::string(TESSARINE_SOURCE_DIR) + "/tests/data/png/" + name;
}

// ---------------------------------------------------------------------------
// PNG files built byte by byte: chunks with their CRCs, image data as zlib
// streams of stored (uncompressed) deflate blocks, so that each scanline's
// bytes are the ones written here.

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
std::uint32_t GetBigEndian32(const Bytes& in, std::size_t at) {
  return (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) | (std::uint32_t{in[at + 2]} << 8) |
      in[at + 3];
}

void SetBigEndian32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Length, type, data and the CRC of type and data.
Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out(12 + data.size());
  SetBigEndian32(out, 0, static_cast<std::uint32_t>(data.size()));
  std::copy(type.begin(), type.end(), out.begin() + 4);
  std::copy(data.begin(), data.end(), out.begin() + 8);
  SetBigEndian32(out, 8 + data.size(), Crc32(out.data() + 4, 4 + data.size()));
  return out;
}

Bytes Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colourType, int interlace = 0) {
  Bytes data;
  PutBigEndian32(data, width);
  PutBigEndian32(data, height);
  data.insert(data.end(),
              {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colourType), 0, 0,
               static_cast<std::uint8_t>(interlace)});
  return Chunk("IHDR", data);
}

Bytes Plte(const std::vector<Rgb>& entries) {
  Bytes data;
  for (const Rgb& e : entries) data.insert(data.end(), {e.red, e.green, e.blue});
  return Chunk("PLTE", data);
}

// A zlib stream holding `raw` in stored blocks of at most 65535 bytes.
Bytes ZlibStored(const Bytes& raw) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.insert(out.end(),
               {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n),
                static_cast<std::uint8_t>(~n >> 8)});
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian32(out, (b << 16) | a);
  return out;
}

std::uint32_t Adler32(std::uint8_t byte, std::size_t count) {
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < count; ++i) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// A zlib stream of 1 + 258 * matches copies of `byte`, packed as a compressor
// packs a run: the byte as a literal, then matches of 258 bytes at distance 1,
// in fixed Huffman codes (13 bits for each 258 bytes).
Bytes ZlibRun(std::uint8_t byte, std::size_t matches) {
  Bytes out = {0x78, 0x01};
  std::uint32_t pending = 0;
  int pendingBits = 0;
  auto bit = [&](unsigned b) {
    pending |= b << pendingBits;
    if (++pendingBits == 8) {
      out.push_back(static_cast<std::uint8_t>(pending));
      pending = 0;
      pendingBits = 0;
    }
  };
  auto code = [&](unsigned value, int length) {  // Huffman codes go most significant bit first
    for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1u);
  };
  bit(1);  // the last block
  bit(1);  // fixed Huffman codes: block type 01, its low bit first
  bit(0);
  code(0x30 + byte, 8);  // a literal below 144
  for (std::size_t i = 0; i < matches; ++i) {
    code(0xC5, 8);  // length 258: symbol 285
    code(0, 5);  // distance 1
  }
  code(0, 7);  // end of block
  if (pendingBits != 0) out.push_back(static_cast<std::uint8_t>(pending));
  PutBigEndian32(out, Adler32(byte, 1 + 258 * matches));
  return out;
}

// Image data from rows of sample bytes as the file packs them, each given
// filter type 0 (none).
Bytes Idat(const std::vector<Bytes>& rows) {
  Bytes raw;
  for (const Bytes& row : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  return Chunk("IDAT", ZlibStored(raw));
}

Bytes Iend() { return Chunk("IEND", {}); }

Bytes BuildPng(const std::vector<Bytes>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// A chunk of the file: its type and where its data lies.
struct ChunkAt {
  std::string type;
  std::size_t data;
  std::uint32_t length;
};

std::vector<ChunkAt> Chunks(const Bytes& png) {
  std::vector<ChunkAt> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = GetBigEndian32(png, at);
    chunks.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                  png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                      at + 8, length});
    at += 12 + length;
  }
  return chunks;
}

std::vector<std::string> ChunkTypes(const Bytes& png) {
  std::vector<std::string> types;
  for (const ChunkAt& c : Chunks(png)) types.push_back(c.type);
  return types;
}

// The PLTE entries of a file, as the file holds them.
std::vector<PaletteEntry> PlteOf(const Bytes& png) {
  std::vector<PaletteEntry> entries;
  for (const ChunkAt& c : Chunks(png)) {
    if (c.type != "PLTE") continue;
    for (std::size_t i = 0; i + 3 <= c.length; i += 3) {
      entries.push_back({.blue = png[c.data + i + 2], .green = png[c.data + i + 1], .red = png[c.data + i]});
    }
  }
  return entries;
}

Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes Flipped(Bytes bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

Bytes Appended(Bytes bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// Table cases print as their name when a test fails, not as raw bytes.
template <class Case>
requires requires(const Case& c) { std::string(c.name); }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

void ExpectSameColours(const Picture& actual, const Picture& expected) {
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.height(), expected.height());
  for (std::int32_t y = 0; y < expected.height(); ++y) {
    for (std::int32_t x = 0; x < expected.width(); ++x) {
      EXPECT_EQ(ColourAt(actual, x, y), ColourAt(expected, x, y)) << std::hex << "x " << x << ", y " << y;
    }
  }
}

void ExpectSamePalette(std::span<const PaletteEntry> actual, std::span<const PaletteEntry> expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].red, expected[i].red) << "entry " << i;
    EXPECT_EQ(actual[i].green, expected[i].green) << "entry " << i;
    EXPECT_EQ(actual[i].blue, expected[i].blue) << "entry " << i;
    EXPECT_EQ(actual[i].reserved, 0) << "entry " << i;
  }
}

void ExpectSameIndices(const Picture& actual, const Picture& expected) {
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.height(), expected.height());
  ASSERT_EQ(actual.bitsPerPixel(), expected.bitsPerPixel());
  for (std::int32_t y = 0; y < expected.height(); ++y) {
    for (std::int32_t x = 0; x < expected.width(); ++x) {
      EXPECT_EQ(actual.IndexAt(x, y), expected.IndexAt(x, y)) << "x " << x << ", y " << y;
    }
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

// ---------------------------------------------------------------------------
// Every colour type and depth, plain and interlaced, against the BMP that
// ImageMagick made of the same file.

struct FixtureCase {
  const char* name;  // <name>.png, <name>-interlaced.png and <name>.bmp in tests/data/png
  int colourType;
  int depth;
};

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, TheFixturesAreWhatTheirNamesSay) {
  // A fixture remade wrongly would test something else than it claims.
  const FixtureCase& c = GetParam();
  for (const auto& [suffix, interlace] : {std::pair{".png", 0}, std::pair{"-interlaced.png", 1}}) {
    SCOPED_TRACE(suffix);
    const Bytes png = ReadBytes(FixturePath(c.name + std::string(suffix)));
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(GetBigEndian32(png, 16), 13u);
    EXPECT_EQ(GetBigEndian32(png, 20), 9u);
    EXPECT_EQ(int{png[24]}, c.depth);
    EXPECT_EQ(int{png[25]}, c.colourType);
    EXPECT_EQ(int{png[28]}, interlace);
  }
}

TEST_P(FixtureTest, DecodesToTheColoursOfItsBmp) {
  const FixtureCase& c = GetParam();
  const Result<Picture> bmp = ReadBmpFile(FixturePath(c.name + std::string(".bmp")));
  ASSERT_TRUE(bmp.ok()) << bmp.error;
  for (const PngSamples samples : {PngSamples::kTemplate, PngSamples::kInput}) {
    // Every sample of these files is 8 bits, or 16 bits of the form v * 257,
    // whose top byte v is not 0 unless the sample is: both ways agree.
    SCOPED_TRACE(samples == PngSamples::kTemplate ? "template" : "input");
    const Result<Picture> png = ReadPngFile(FixturePath(c.name + std::string(".png")), {}, samples);
    ASSERT_TRUE(png.ok()) << png.error;
    EXPECT_EQ(png.value.bitsPerPixel(), c.colourType == 3 ? c.depth : 24);
    ExpectSameColours(png.value, bmp.value);
  }
}

TEST_P(FixtureTest, InterlacedFileDecodesToThePlainOne) {
  const FixtureCase& c = GetParam();
  const Result<Picture> plain = ReadPngFile(FixturePath(c.name + std::string(".png")));
  const Result<Picture> interlaced = ReadPngFile(FixturePath(c.name + std::string("-interlaced.png")));
  ASSERT_TRUE(plain.ok()) << plain.error;
  ASSERT_TRUE(interlaced.ok()) << interlaced.error;
  ExpectSameColours(interlaced.value, plain.value);
  if (c.colourType == 3) {
    ExpectSameIndices(interlaced.value, plain.value);
    ExpectSamePalette(interlaced.value.palette(), plain.value.palette());
  }
  // Every stored byte, padding included: a pass that wrote a column of another
  // pass, or past the last pixel, shows here.
  for (std::int32_t y = 0; y < plain.value.height(); ++y) {
    const auto a = interlaced.value.row(y), b = plain.value.row(y);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "row " << y;
  }
}

TEST_P(FixtureTest, BytesInMemoryDecodeAsTheFile) {
  const FixtureCase& c = GetParam();
  const std::string name = FixturePath(c.name + std::string("-interlaced.png"));
  const Result<Picture> file = ReadPngFile(name);
  const Result<Picture> memory = DecodePng(ReadBytes(name), "memory.png");
  ASSERT_TRUE(file.ok()) << file.error;
  ASSERT_TRUE(memory.ok()) << memory.error;
  ExpectSameColours(memory.value, file.value);
}

INSTANTIATE_TEST_SUITE_P(
    Png, FixtureTest,
    ::testing::Values(FixtureCase{"gray1", 0, 1}, FixtureCase{"gray2", 0, 2}, FixtureCase{"gray4", 0, 4},
                      FixtureCase{"gray8", 0, 8}, FixtureCase{"gray16", 0, 16}, FixtureCase{"ga8", 4, 8},
                      FixtureCase{"ga16", 4, 16}, FixtureCase{"rgb8", 2, 8}, FixtureCase{"rgb16", 2, 16},
                      FixtureCase{"rgba8", 6, 8}, FixtureCase{"rgba16", 6, 16}, FixtureCase{"palette1", 3, 1},
                      FixtureCase{"palette2", 3, 2}, FixtureCase{"palette4", 3, 4}, FixtureCase{"palette8", 3, 8}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

struct IndexedCase {
  const char* name;
  int depth;
  std::size_t entries;  // in its PLTE
};

class IndexedFixtureTest : public ::testing::TestWithParam<IndexedCase> {};

TEST_P(IndexedFixtureTest, KeepsItsDepthAndPalette) {
  const IndexedCase& c = GetParam();
  for (const char* suffix : {".png", "-interlaced.png"}) {
    SCOPED_TRACE(suffix);
    const std::string name = FixturePath(c.name + std::string(suffix));
    const Result<Picture> png = ReadPngFile(name);
    ASSERT_TRUE(png.ok()) << png.error;
    EXPECT_EQ(png.value.bitsPerPixel(), c.depth);
    EXPECT_EQ(png.value.palette().size(), c.entries);
    ExpectSamePalette(png.value.palette(), PlteOf(ReadBytes(name)));
  }
}

// Palettes of 2, 3, 11 and 40 entries: all but the first shorter than the
// depth could address.
INSTANTIATE_TEST_SUITE_P(Png, IndexedFixtureTest,
                         ::testing::Values(IndexedCase{"palette1", 1, 2}, IndexedCase{"palette2", 2, 3},
                                           IndexedCase{"palette4", 4, 11}, IndexedCase{"palette8", 8, 40}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// Samples as PNG defines them, in files built here.

struct SampleCase {
  const char* name;
  Bytes file;
  std::int32_t width, height;
  std::vector<Colour> asTemplate;  // top row first
  std::vector<Colour> asInput;
};

class SampleTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleTest, DecodesToTheseColours) {
  const SampleCase& c = GetParam();
  const Result<Picture> asTemplate = DecodePng(c.file, "samples.png", {}, PngSamples::kTemplate);
  ASSERT_TRUE(asTemplate.ok()) << asTemplate.error;
  ExpectColours(asTemplate.value, c.width, c.height, c.asTemplate);
  const Result<Picture> asInput = DecodePng(c.file, "samples.png", {}, PngSamples::kInput);
  ASSERT_TRUE(asInput.ok()) << asInput.error;
  ExpectColours(asInput.value, c.width, c.height, c.asInput);
}

constexpr Colour Grey(std::uint8_t v) { return MakeColour(v, v, v); }

const SampleCase kSamples[] = {
    // Below 8 bits gray is scaled to 8 (v * 255 / (2^depth - 1)).
    {"Gray1",
     BuildPng({Ihdr(3, 1, 1, 0), Idat({{0b01000000}}), Iend()}),
     3,
     1,
     {Grey(0), Grey(255), Grey(0)},
     {Grey(0), Grey(255), Grey(0)}},
    {"Gray2",
     BuildPng({Ihdr(5, 1, 2, 0), Idat({{0b00011011, 0b01000000}}), Iend()}),
     5,
     1,
     {Grey(0), Grey(85), Grey(170), Grey(255), Grey(85)},
     {Grey(0), Grey(85), Grey(170), Grey(255), Grey(85)}},
    {"Gray4",
     BuildPng({Ihdr(3, 1, 4, 0), Idat({{0x01, 0x70}}), Iend()}),
     3,
     1,
     {Grey(0), Grey(17), Grey(119)},
     {Grey(0), Grey(17), Grey(119)}},
    // 16 bits: a template keeps the top byte; an input picture too, except
    // that a sample that is not 0 never becomes 0.
    {"Gray16",
     BuildPng({Ihdr(5, 1, 16, 0), Idat({{0x00, 0x00, 0x00, 0xFF, 0x00, 0x01, 0x01, 0x00, 0xFF, 0xFF}}), Iend()}),
     5,
     1,
     {Grey(0), Grey(0), Grey(0), Grey(1), Grey(255)},
     {Grey(0), Grey(1), Grey(1), Grey(1), Grey(255)}},
    // The alpha sample, whatever it is, changes nothing.
    {"GrayAlpha16",
     BuildPng(
         {Ihdr(3, 1, 16, 4), Idat({{0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x01, 0x00, 0x00}}), Iend()}),
     3,
     1,
     {Grey(0), Grey(0), Grey(0x80)},
     {Grey(1), Grey(0), Grey(0x80)}},
    {"Rgb16",
     BuildPng({Ihdr(3, 1, 16, 2),
               Idat({{0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // true black
                      0x00, 0xFF, 0x00, 0x00, 0x00, 0x01,  // red 0x00FF, blue 1
                      0x12, 0x34, 0x00, 0x80, 0xFF, 0xFF}}),
               Iend()}),
     3,
     1,
     {MakeColour(0, 0, 0), MakeColour(0, 0, 0), MakeColour(0x12, 0, 0xFF)},
     {MakeColour(0, 0, 0), MakeColour(1, 0, 1), MakeColour(0x12, 1, 0xFF)}},
    {"Rgba16",
     BuildPng({Ihdr(2, 1, 16, 6),
               Idat({{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}}),
               Iend()}),
     2,
     1,
     {MakeColour(0, 0, 0), MakeColour(0, 0, 0)},
     {MakeColour(0, 0, 0), MakeColour(0, 1, 0)}},
    {"Rgba8AlphaIgnored",
     BuildPng({Ihdr(2, 1, 8, 6), Idat({{10, 20, 30, 0, 40, 50, 60, 255}}), Iend()}),
     2,
     1,
     {MakeColour(10, 20, 30), MakeColour(40, 50, 60)},
     {MakeColour(10, 20, 30), MakeColour(40, 50, 60)}},
    // The file's first row is the picture's top row.
    {"RowsTopFirst",
     BuildPng({Ihdr(1, 3, 8, 2), Idat({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}), Iend()}),
     1,
     3,
     {MakeColour(255, 0, 0), MakeColour(0, 255, 0), MakeColour(0, 0, 255)},
     {MakeColour(255, 0, 0), MakeColour(0, 255, 0), MakeColour(0, 0, 255)}},
    // tRNS and gAMA are read past, not applied.
    {"TransparencyAndGammaIgnored",
     BuildPng({Ihdr(2, 1, 8, 2), Chunk("gAMA", {0x00, 0x00, 0x27, 0x10}), Chunk("tRNS", {0, 10, 0, 20, 0, 30}),
               Idat({{10, 20, 30, 200, 100, 50}}), Iend()}),
     2,
     1,
     {MakeColour(10, 20, 30), MakeColour(200, 100, 50)},
     {MakeColour(10, 20, 30), MakeColour(200, 100, 50)}},
};

INSTANTIATE_TEST_SUITE_P(Png, SampleTest, ::testing::ValuesIn(kSamples),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A grey object of a 16-bit picture counts each sample by its top byte, as
// the input reader reduces it: the amplitudes are the 8-bit picture's.
TEST(SampleTest, GrayObjectOfSixteenBitsTakesTheTopBytes) {
  const Bytes wide = BuildPng({Ihdr(4, 1, 16, 2), Idat({{0x80, 0xFF, 0x80, 0x00, 0x80, 0x7F,  // 128, 128, 128
                                                         0xC8, 0x10, 0x64, 0xFF, 0x00, 0x00,  // 200, 100, 0
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // white
                                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),  // black
                               Iend()});
  const Bytes narrow =
      BuildPng({Ihdr(4, 1, 8, 2), Idat({{128, 128, 128, 200, 100, 0, 255, 255, 255, 0, 0, 0}}), Iend()});
  Result<Picture> sixteen = DecodePng(wide, "wide.png", {}, PngSamples::kInput);
  Result<Picture> eight = DecodePng(narrow, "narrow.png", {}, PngSamples::kInput);
  ASSERT_TRUE(sixteen.ok()) << sixteen.error;
  ASSERT_TRUE(eight.ok()) << eight.error;
  auto fromSixteen = std::make_unique<ObjectMask>(), fromEight = std::make_unique<ObjectMask>();
  NullSurface none;
  ASSERT_TRUE(ScanInputPicture(sixteen.value, none, *fromSixteen, "wide.png", 0, nullptr, ObjectKind::kGray).ok());
  ASSERT_TRUE(ScanInputPicture(eight.value, none, *fromEight, "narrow.png", 0, nullptr, ObjectKind::kGray).ok());
  for (std::int32_t x = 0; x < 4; ++x) {
    EXPECT_EQ(fromSixteen->at(x, 0), fromEight->at(x, 0)) << x;
    EXPECT_EQ(fromSixteen->amplitudeAt(x, 0), fromEight->amplitudeAt(x, 0)) << x;
  }
  EXPECT_EQ(fromSixteen->amplitudeAt(0, 0), GrayAmplitude(128, 128, 128));
  EXPECT_EQ(fromSixteen->at(2, 0), 0);  // white is no point
  EXPECT_EQ(fromSixteen->amplitudeAt(3, 0), 1.0);
}

TEST(SampleTest, TopRowOfThePngIsTheTopRowOfTheBmp) {
  // The same 2 x 3 image as PNG and as BMP: the same colour at every (x, y).
  const Bytes png =
      BuildPng({Ihdr(2, 3, 8, 2), Idat({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}}), Iend()});
  const Bytes bmp = testing::BuildBmp({.width = 2,
                                       .height = 3,
                                       .bitsPerPixel = 24,
                                       .palette = {},
                                       .pixels = {0x030201, 0x060504, 0x090807, 0x0C0B0A, 0x0F0E0D, 0x121110}});
  const Result<Picture> fromPng = DecodePng(png, "rows.png");
  const Result<Picture> fromBmp = DecodeBmp(bmp, "rows.bmp");
  ASSERT_TRUE(fromPng.ok()) << fromPng.error;
  ASSERT_TRUE(fromBmp.ok()) << fromBmp.error;
  ExpectSameColours(fromPng.value, fromBmp.value);
  EXPECT_EQ(ColourAt(fromPng.value, 0, 2), MakeColour(1, 2, 3));
}

// ---------------------------------------------------------------------------
// Writing: EncodePng and back through DecodePng.

struct RoundTripCase {
  const char* name;
  int bitsPerPixel;
  std::size_t paletteSize;  // 0 for 24 bits
  std::int32_t width, height;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// A picture in which neighbouring pixels differ and every palette entry is
// distinct in each channel.
Picture PatternPicture(const RoundTripCase& c) {
  Picture picture =
      c.paletteSize == 0 ? Picture(c.width, c.height, 24) : Picture(c.width, c.height, c.bitsPerPixel, c.paletteSize);
  for (std::size_t i = 0; i < picture.palette().size(); ++i) {
    picture.palette()[i] = {.blue = static_cast<std::uint8_t>(3 * i),
                            .green = static_cast<std::uint8_t>(255 - i),
                            .red = static_cast<std::uint8_t>(i ^ 0xA5)};
  }
  for (std::int32_t y = 0; y < c.height; ++y) {
    for (std::int32_t x = 0; x < c.width; ++x) {
      const auto n = static_cast<unsigned>(7 * x + 13 * y);
      if (c.paletteSize == 0) {
        SetColourAt(picture, x, y,
                    MakeColour(static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n * 3 + y),
                               static_cast<std::uint8_t>(255 - x)));
      } else {
        picture.SetIndexAt(x, y, n % static_cast<unsigned>(c.paletteSize));
      }
    }
  }
  return picture;
}

TEST_P(RoundTripTest, DecodesToThePicture) {
  const RoundTripCase& c = GetParam();
  const Picture picture = PatternPicture(c);
  const Bytes png = EncodePng(picture);
  ASSERT_FALSE(png.empty());
  // Indexed of the same depth, or 8-bit RGB; not interlaced.
  EXPECT_EQ(int{png[24]}, c.paletteSize == 0 ? 8 : c.bitsPerPixel);
  EXPECT_EQ(int{png[25]}, c.paletteSize == 0 ? 2 : 3);
  EXPECT_EQ(int{png[28]}, 0);
  EXPECT_EQ(PlteOf(png).size(), c.paletteSize);

  const Result<Picture> read = DecodePng(png, "round-trip.png");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.bitsPerPixel(), c.bitsPerPixel);
  ExpectSameColours(read.value, picture);
  if (c.paletteSize != 0) {
    ExpectSameIndices(read.value, picture);
    ExpectSamePalette(read.value.palette(), picture.palette());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Png, RoundTripTest,
    ::testing::Values(RoundTripCase{"OneBit13x5", 1, 2, 13, 5}, RoundTripCase{"OneBitOneEntry7x3", 1, 1, 7, 3},
                      RoundTripCase{"TwoBit9x3", 2, 4, 9, 3}, RoundTripCase{"TwoBitThreeEntries5x7", 2, 3, 5, 7},
                      RoundTripCase{"FourBit11x3", 4, 16, 11, 3}, RoundTripCase{"FourBitNineEntries3x1", 4, 9, 3, 1},
                      RoundTripCase{"EightBit5x3", 8, 256, 5, 3}, RoundTripCase{"EightBitFortyEntries7x9", 8, 40, 7, 9},
                      RoundTripCase{"TwentyFourBit5x3", 24, 0, 5, 3}, RoundTripCase{"TwentyFourBit1x1", 24, 0, 1, 1},
                      RoundTripCase{"TwentyFourBit300x1", 24, 0, 300, 1}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(EncodePngTest, AnEmptyPictureGivesNoBytes) { EXPECT_TRUE(EncodePng(Picture()).empty()); }

// A gray PNG holds the indices themselves: colour type 0, no palette, and
// each pixel reads back as the gray of its index, whatever the palette said.
TEST(EncodeGrayPngTest, WritesTheIndicesAsGrayLevels) {
  Picture picture(3, 2, 8);
  picture.palette()[7] = PaletteEntry{0, 0, 255, 0};  // red: not what a gray file shows
  const unsigned indices[2][3] = {{0, 7, 255}, {128, 1, 254}};  // bottom row first
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 3; ++x) picture.SetIndexAt(x, y, indices[y][x]);
  }
  const Bytes png = EncodeGrayPng(picture);
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(png[25], 0) << "colour type";  // IHDR: 8 signature, 8 chunk head, 9 bytes in
  EXPECT_EQ(png[24], 8) << "bit depth";
  const Result<Picture> back = DecodePng(png, "gray.png");
  ASSERT_TRUE(back.ok()) << back.error;
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 3; ++x) {
      const auto level = static_cast<std::uint8_t>(indices[y][x]);
      EXPECT_EQ(ColourAt(back.value, x, y), MakeColour(level, level, level)) << x << ", " << y;
    }
  }
  EXPECT_TRUE(EncodeGrayPng(Picture(3, 2, 4)).empty()) << "only 8-bit pictures hold gray levels";
  EXPECT_TRUE(EncodeGrayPng(Picture(3, 2, 24)).empty());
}

// ---------------------------------------------------------------------------
// Text chunks.

// The text chunks of a PNG as libspng reads them back, all of `type`.
std::vector<PngText> TextsOf(const Bytes& png, int type = SPNG_TEXT) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  EXPECT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  std::size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), 0);
  std::vector<std::uint8_t> image(size);
  EXPECT_EQ(spng_decode_image(ctx.get(), image.data(), image.size(), SPNG_FMT_RGB8, 0), 0);
  std::uint32_t count = 0;
  if (spng_get_text(ctx.get(), nullptr, &count) != 0) return {};
  std::vector<spng_text> texts(count);
  EXPECT_EQ(spng_get_text(ctx.get(), texts.data(), &count), 0);
  std::vector<PngText> out;
  for (const spng_text& t : texts) {
    EXPECT_EQ(t.type, type);
    out.push_back({t.keyword, std::string(t.text, t.length)});
  }
  return out;
}

TEST(PngTextTest, ChunksAreWrittenInOrderBeforeTheImageAndReadBack) {
  const std::vector<PngText> texts = {
      {"Title", "A hologram"},
      {"Comment", "two\nlines"},
      // Latin-1 beyond ASCII, and a keyword of the longest length, 79.
      {"Caf\xE9 " + std::string(74, 'k'), "na\xEFve"},
  };
  Picture picture(3, 2, 1);
  picture.palette()[1] = {.blue = 255, .green = 255, .red = 255};
  const Bytes png = EncodePng(picture, texts);
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(ChunkTypes(png), (std::vector<std::string>{"IHDR", "PLTE", "tEXt", "tEXt", "tEXt", "IDAT", "IEND"}));
  const std::vector<PngText> read = TextsOf(png);
  ASSERT_EQ(read.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(read[i].keyword, texts[i].keyword) << i;
    EXPECT_EQ(read[i].text, texts[i].text) << i;
  }
  // Our own reader reads past them.
  const Result<Picture> again = DecodePng(png, "texts.png");
  ASSERT_TRUE(again.ok()) << again.error;
  ExpectSameColours(again.value, picture);
}

// Every text chunk of a PNG as libspng reads it back, with its chunk type.
struct ReadText {
  int type;
  std::string keyword;
  std::string text;
};
std::vector<ReadText> AllTextsOf(const Bytes& png) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  EXPECT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  std::size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), 0);
  std::vector<std::uint8_t> image(size);
  EXPECT_EQ(spng_decode_image(ctx.get(), image.data(), image.size(), SPNG_FMT_RGB8, 0), 0);
  std::uint32_t count = 0;
  if (spng_get_text(ctx.get(), nullptr, &count) != 0) return {};
  std::vector<spng_text> texts(count);
  EXPECT_EQ(spng_get_text(ctx.get(), texts.data(), &count), 0);
  std::vector<ReadText> out;
  for (const spng_text& t : texts) {
    if (t.type == SPNG_ITXT) {
      EXPECT_EQ(int{t.compression_flag}, 0) << t.keyword;
      EXPECT_STREQ(t.language_tag, "") << t.keyword;
      EXPECT_STREQ(t.translated_keyword, "") << t.keyword;
    }
    out.push_back({t.type, t.keyword, std::string(t.text, t.length)});
  }
  return out;
}

// The pHYs chunk of a file: its pixels per metre on x and y and its unit, or
// nothing when it has none.
struct Phys {
  std::uint32_t x, y;
  int unit;
  bool operator==(const Phys&) const = default;
};
std::optional<Phys> PhysOf(const Bytes& png) {
  for (const ChunkAt& c : Chunks(png)) {
    if (c.type == "pHYs" && c.length == 9) {
      return Phys{GetBigEndian32(png, c.data), GetBigEndian32(png, c.data + 4), png[c.data + 8]};
    }
  }
  return std::nullopt;
}

struct PitchCase {
  const char* name;
  double pitch;  // mm per pixel
  std::optional<std::uint32_t> perMetre;  // nothing: no pHYs
};

class PitchTest : public ::testing::TestWithParam<PitchCase> {};

TEST_P(PitchTest, IsThePhysChunkInWholePixelsPerMetre) {
  const PitchCase& c = GetParam();
  const std::vector<PngText> texts = {{"Title", "pitch"}};
  for (const bool gray : {false, true}) {
    Picture shown = gray ? Picture(3, 2, 8) : Picture(3, 2, 1);
    const Bytes png = gray ? EncodeGrayPng(shown, texts, c.pitch) : EncodePng(shown, texts, c.pitch);
    ASSERT_FALSE(png.empty()) << gray;
    const std::optional<Phys> phys = PhysOf(png);
    if (!c.perMetre) {
      EXPECT_FALSE(phys) << gray;
      continue;
    }
    EXPECT_EQ(phys, (Phys{*c.perMetre, *c.perMetre, 1})) << gray;
    // Before the image data, as PNG requires, and read past by our own reader.
    const std::vector<std::string> types = ChunkTypes(png);
    EXPECT_LT(std::find(types.begin(), types.end(), "pHYs"), std::find(types.begin(), types.end(), "IDAT"));
    EXPECT_TRUE(DecodePng(png, "pitch.png").ok()) << gray;
  }
  EXPECT_EQ(PixelsPerMetre(c.pitch), c.perMetre);
}

INSTANTIATE_TEST_SUITE_P(
    Pitches, PitchTest,
    ::testing::Values(PitchCase{"quarterOfATenth", 0.025, 40000}, PitchCase{"hundredth", 0.01, 100000},
                      PitchCase{"tenth", 0.1, 10000}, PitchCase{"roundsToNearest", 0.3, 3333},
                      PitchCase{"roundsUp", 0.0006, 1666667},
                      PitchCase{"largestWhole", 1000.0 / 2147483647.0, 2147483647},
                      PitchCase{"overflowsTheField", 1e-7, std::nullopt},
                      PitchCase{"roundsToNoPixel", 2500.0, std::nullopt}, PitchCase{"zero", 0.0, std::nullopt},
                      PitchCase{"negative", -0.1, std::nullopt},
                      PitchCase{"notANumber", std::numeric_limits<double>::quiet_NaN(), std::nullopt}),
    [](const ::testing::TestParamInfo<PitchCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST(PitchTest, NoPitchWritesNoPhys) {
  Picture picture(3, 2, 1);
  EXPECT_FALSE(PhysOf(EncodePng(picture)));
}

TEST(PngTextTest, Utf8TextsAreITxtUnlessPlainAscii) {
  const std::vector<PngText> texts = {
      {"hologram", "\"caf\xC3\xA9.png\"", PngTextEncoding::kUtf8},
      {"plain", "\"h.png\"\nline two", PngTextEncoding::kUtf8},
      {"Title", "na\xEFve"},  // Latin-1
  };
  Picture picture(2, 2, 24);
  const Bytes png = EncodePng(picture, texts);
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(ChunkTypes(png), (std::vector<std::string>{"IHDR", "iTXt", "tEXt", "tEXt", "IDAT", "IEND"}));
  // The iTXt's bytes as PNG lays them out: keyword, NUL, compression flag and
  // method, an empty language tag and translated keyword, then the UTF-8.
  const ChunkAt itxt = Chunks(png)[1];
  const std::string data(png.begin() + static_cast<std::ptrdiff_t>(itxt.data),
                         png.begin() + static_cast<std::ptrdiff_t>(itxt.data + itxt.length));
  EXPECT_EQ(data, "hologram" + std::string(5, '\0') + "\"caf\xC3\xA9.png\"");
  const std::vector<ReadText> read = AllTextsOf(png);
  ASSERT_EQ(read.size(), 3u);
  const int types[] = {SPNG_ITXT, SPNG_TEXT, SPNG_TEXT};
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].type, types[i]) << i;
    EXPECT_EQ(read[i].keyword, texts[i].keyword) << i;
    EXPECT_EQ(read[i].text, texts[i].text) << i;
  }
  const Result<Picture> again = DecodePng(png, "utf8.png");
  ASSERT_TRUE(again.ok()) << again.error;
}

struct BadTextCase {
  const char* name;
  PngText text;
  const char* message;
};

const BadTextCase kBadTexts[] = {
    {"EmptyKeyword", {"", "x"}, "the text keyword \"\" is not one PNG allows"},
    {"KeywordOf80", {std::string(80, 'k'), "x"}, "is not one PNG allows"},
    {"LeadingSpace", {" Title", "x"}, "the text keyword \" Title\" is not one PNG allows"},
    {"TrailingSpace", {"Title ", "x"}, "the text keyword \"Title \" is not one PNG allows"},
    {"DoubleSpace", {"A  B", "x"}, "the text keyword \"A  B\" is not one PNG allows"},
    {"TabInKeyword", {"A\tB", "x"}, "is not one PNG allows"},
    {"NulInKeyword", {std::string("A\0B", 3), "x"}, "is not one PNG allows"},
    {"NoBreakSpaceInKeyword",
     {"A\xA0"
      "B",
      "x"},
     "is not one PNG allows"},
    {"DeleteInKeyword", {"A\x7F", "x"}, "is not one PNG allows"},
    {"NulInText", {"Comment", std::string("a\0b", 3)}, "the text of \"Comment\" holds a NUL character"},
    {"EmptyText", {"Comment", ""}, "the text of \"Comment\" is empty, which libspng does not write"},
    // Control characters but the line feed, in either encoding: ESC would
    // start a terminal's control sequence in a program that prints the text.
    {"TabInText", {"Comment", "a\tb"}, "the text of \"Comment\" holds the control character 0x09 at byte 1"},
    {"EscapeInText", {"Comment", "ab\x1b[2J"}, "holds the control character 0x1B at byte 2"},
    {"CarriageReturnInText", {"Comment", "a\r\n"}, "holds the control character 0x0D at byte 1"},
    {"DeleteInText", {"Comment", "\x7F"}, "holds the control character 0x7F at byte 0"},
    {"C1ControlInLatin1Text", {"Comment", "caf\xE9\x85"}, "holds the control character 0x85 at byte 4"},
    {"EscapeInUtf8Text",
     {"Comment", "caf\xC3\xA9\x1b", PngTextEncoding::kUtf8},
     "holds the control character U+001B at byte 5"},
    {"C1ControlInUtf8Text",
     {"Comment", "a\xC2\x85", PngTextEncoding::kUtf8},
     "holds the control character U+0085 at byte 1"},
    {"Utf8TextNotWellFormed",
     {"Comment", "a\xFF", PngTextEncoding::kUtf8},
     "the text of \"Comment\" is not well-formed UTF-8"},
    {"Utf8TextCutInASequence", {"Comment", "caf\xC3", PngTextEncoding::kUtf8}, "is not well-formed UTF-8"},
};

class BadTextTest : public ::testing::TestWithParam<BadTextCase> {};

TEST_P(BadTextTest, IsRefusedAndNothingIsWritten) {
  const BadTextCase& c = GetParam();
  Picture picture(2, 2, 24);
  const std::vector<PngText> texts = {{"Title", "fine"}, c.text};
  EXPECT_TRUE(EncodePng(picture, texts).empty());

  ScratchFolder folder;
  const std::string name = folder / "out.png";
  WriteBytes(name, Bytes{'o', 'l', 'd'});
  const Result<> written = WritePngFile(picture, name, texts);
  EXPECT_NE(written.error.find(QuotedName(name) + ": not written: "), std::string::npos) << written.error;
  EXPECT_NE(written.error.find(c.message), std::string::npos) << written.error;
  EXPECT_EQ(ReadBytes(name), (Bytes{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(Png, BadTextTest, ::testing::ValuesIn(kBadTexts),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// Files we refuse, each with the reason the message must give.

// 3 x 2 RGB, 88 bytes: the signature, IHDR at 8, IDAT at 33 (its zlib stream at
// 41, the rows at 48, its CRC at 72), IEND at 76.
Bytes Valid24() {
  return BuildPng(
      {Ihdr(3, 2, 8, 2), Idat({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}}), Iend()});
}

// The fixture with a chunk added before its image data.
Bytes WithChunkBeforeIdat(const Bytes& chunk) {
  return BuildPng(
      {Ihdr(3, 2, 8, 2), chunk, Idat({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}}), Iend()});
}

const char kEndedEarly[] = "truncated: the file ended early, after ";

struct BrokenCase {
  const char* name;
  Bytes bytes;
  std::string message;
};

const BrokenCase kBroken[] = {
    {"Empty", {}, "the file is empty"},
    {"Bmp", testing::BuildBmp(testing::OneBitDescription(2, 2)),
     "not a PNG file (it does not start with the PNG signature)"},
    {"SignatureByteWrong", Flipped(Valid24(), 1), "not a PNG file (it does not start with the PNG signature)"},
    {"ThreeBytesOfSignature", Truncated(Valid24(), 3), std::string(kEndedEarly) + "3 bytes"},
    {"SignatureOnly", Truncated(Valid24(), 8), std::string(kEndedEarly) + "8 bytes"},
    {"CutInTheHeader", Truncated(Valid24(), 20), std::string(kEndedEarly) + "20 bytes"},
    {"CutAfterTheHeader", Truncated(Valid24(), 33), std::string(kEndedEarly) + "33 bytes"},
    {"CutInTheImageData", Truncated(Valid24(), 60), std::string(kEndedEarly) + "60 bytes"},
    {"CutInTheImageChecksum", Truncated(Valid24(), 74), std::string(kEndedEarly) + "74 bytes"},
    {"CutBeforeTheEnd", Truncated(Valid24(), 76), std::string(kEndedEarly) + "76 bytes"},
    {"CutInTheEnd", Truncated(Valid24(), 83), std::string(kEndedEarly) + "83 bytes"},
    {"NoEndChunk", BuildPng({Ihdr(1, 1, 8, 0), Idat({{7}})}), std::string(kEndedEarly) + "58 bytes"},
    {"HeaderChecksumWrong", Flipped(Valid24(), 29), "not a valid PNG file: invalid chunk checksum"},
    {"HeaderValueChanged", Flipped(Valid24(), 19), "not a valid PNG file: invalid chunk checksum"},
    {"ImageDataChecksumWrong", Flipped(Valid24(), 73), "not a valid PNG file: invalid chunk checksum"},
    // A pixel byte changed: the zlib stream's own checksum catches it first.
    {"ImageDataChangedUnderItsChecksum", Flipped(Valid24(), 50), "not a valid PNG file: IDAT stream error"},
    {"ImageDataNotZlib", BuildPng({Ihdr(1, 1, 8, 0), Chunk("IDAT", {0x12, 0x34, 0x56, 0x78, 0x9A}), Iend()}),
     "not a valid PNG file: "},
    {"ImageDataShort", BuildPng({Ihdr(3, 2, 8, 0), Idat({{1, 2, 3}}), Iend()}), "not a valid PNG file: "},
    {"NoImageData", BuildPng({Ihdr(1, 1, 8, 0), Iend()}), "not a valid PNG file: "},
    {"UnknownFilter", BuildPng({Ihdr(1, 1, 8, 0), Chunk("IDAT", ZlibStored({9, 7})), Iend()}),
     "not a valid PNG file: invalid scanline filter"},
    {"UnknownCriticalChunk", WithChunkBeforeIdat(Chunk("ABCD", {1, 2, 3})),
     "not a valid PNG file: unknown critical chunk"},
    {"IndexedWithoutPalette", BuildPng({Ihdr(1, 1, 8, 3), Idat({{0}}), Iend()}), "not a valid PNG file: "},
    {"WidthZero", BuildPng({Ihdr(0, 1, 8, 0), Idat({{}}), Iend()}), "not a valid PNG file: invalid image width"},
    {"HeightZero", BuildPng({Ihdr(1, 0, 8, 0), Iend()}), "not a valid PNG file: invalid image height"},
    {"WidthBeyondPng", BuildPng({Ihdr(0x80000000u, 1, 8, 0), Iend()}), "not a valid PNG file: invalid image width"},
    {"BitDepth3", BuildPng({Ihdr(1, 1, 3, 0), Idat({{0}}), Iend()}), "not a valid PNG file: invalid bit depth"},
    {"ColourType5", BuildPng({Ihdr(1, 1, 8, 5), Idat({{0}}), Iend()}), "not a valid PNG file: invalid color type"},
    {"Width65536Height65536", BuildPng({Ihdr(65536, 65536, 1, 0), Iend()}),
     "65536 x 65536 pixels is more than the 268435456 this program reads"},
    {"WidthBeyondMaxPixels", BuildPng({Ihdr((1u << 28) + 1, 1, 1, 0), Iend()}),
     "268435457 x 1 pixels is more than the 268435456 this program reads"},
    {"HeightBeyondMaxPixels", BuildPng({Ihdr(1, (1u << 28) + 1, 1, 0), Iend()}),
     "1 x 268435457 pixels is more than the 268435456 this program reads"},
    // The header says 3006003 bytes of pixels, which no deflate stream packs
    // into fewer than 3006003 / 1032 bytes.
    {"HeaderOnly1001Square", BuildPng({Ihdr(1001, 1001, 8, 2)}),
     "truncated: 1001 x 1001 pixels at 24 bits need at least 2912 bytes of compressed data, but the file has 33 "
     "bytes"},
    {"IndexBeyondPalette",
     BuildPng({Ihdr(4, 1, 8, 3), Plte({{0, 0, 0}, {255, 255, 255}}), Idat({{0, 1, 5, 1}}), Iend()}),
     "palette index 5 at column 2 of row 0 (counted from the top) is not among the 2 entries of the palette"},
    {"TwoBitIndexBeyondThreeEntries",
     BuildPng({Ihdr(5, 2, 2, 3), Plte({{0, 0, 0}, {9, 9, 9}, {255, 255, 255}}),
               Idat({{0b00011000, 0b00000000}, {0b10010011, 0b00000000}}), Iend()}),
     "palette index 3 at column 3 of row 1 (counted from the top) is not among the 3 entries of the palette"},
    {"InterlacedIndexBeyondPalette",
     BuildPng({Ihdr(1, 1, 8, 3, 1), Plte({{0, 0, 0}, {255, 255, 255}}), Idat({{2}}), Iend()}),
     "palette index 2 at column 0 of row 0 (counted from the top) is not among the 2 entries of the palette"},
    {"PaletteLongerThanDepth",
     BuildPng({Ihdr(1, 1, 1, 3), Plte({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}), Idat({{0}}), Iend()}),
     "not a valid PNG file: "},
    // An ancillary chunk that fails its checksum is damage like any other,
    // known (a text) or unknown to the reader.
    {"AncillaryChunkChecksumWrong", Flipped(WithChunkBeforeIdat(Chunk("tEXt", {'A', 0, 'b'})), 33 + 12),
     "not a valid PNG file: invalid chunk checksum"},
    {"UnknownAncillaryChunkChecksumWrong", Flipped(WithChunkBeforeIdat(Chunk("abCd", {1, 2, 3})), 33 + 8),
     "not a valid PNG file: invalid chunk checksum"},
};

void ExpectRefused(const Result<Picture>& read, const std::string& name, const std::string& message) {
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.error.rfind(QuotedName(name) + ": ", 0), 0u) << read.error;
  EXPECT_NE(read.error.find(message), std::string::npos) << read.error;
  EXPECT_TRUE(read.value.empty());
  EXPECT_TRUE(read.value.palette().empty());
}

class BrokenFileTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFileTest, DecodePngRefusesIt) {
  const BrokenCase& c = GetParam();
  ExpectRefused(DecodePng(c.bytes, "broken.png"), "broken.png", c.message);
}

TEST_P(BrokenFileTest, ReadPngFileRefusesIt) {
  const BrokenCase& c = GetParam();
  ScratchFolder folder;
  const std::string name = folder / "broken.png";
  WriteBytes(name, c.bytes);
  ExpectRefused(ReadPngFile(name), name, c.message);
}

INSTANTIATE_TEST_SUITE_P(Png, BrokenFileTest, ::testing::ValuesIn(kBroken),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(BrokenFileTest, CompressedTextBeyondTheChunkLimitIsRefused) {
  // A zTXt of a few KB that inflates past the 4 MiB kept of one chunk:
  // 1 + 258 * 17000 = 4386001 bytes. A smaller one reads, so the stream is
  // sound and the limit is what refuses the large one.
  auto withComment = [](std::size_t matches) {
    Bytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes stream = ZlibRun('a', matches);
    data.insert(data.end(), stream.begin(), stream.end());
    return WithChunkBeforeIdat(Chunk("zTXt", data));
  };
  const Bytes small = withComment(4000);
  const Result<Picture> read = DecodePng(small, "small.png");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(ColourAt(read.value, 0, 1), MakeColour(1, 2, 3));
  // libspng would drop a zTXt it could not inflate; this one it inflates.
  const std::vector<PngText> texts = TextsOf(small, SPNG_ZTXT);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].keyword, "Comment");
  EXPECT_EQ(texts[0].text, std::string(1 + 258 * 4000, 'a'));

  const Bytes large = withComment(17000);
  EXPECT_LT(large.size(), 30000u);
  ExpectRefused(DecodePng(large, "bomb.png"), "bomb.png",
                "its ancillary chunks (text, colour profile, Exif data) need more than this program keeps of them: "
                "4 MiB for one decompressed chunk, 16 MiB in all");
}

TEST(BrokenFileTest, TextBeyondTheChunkLimitsIsRefused) {
  // 17 MiB of tEXt, beyond the 16 MiB kept of all ancillary chunks; built
  // here rather than in the table, which every run of the suite builds.
  Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  text.resize(text.size() + (std::size_t{17} << 20), 'x');
  ExpectRefused(DecodePng(WithChunkBeforeIdat(Chunk("tEXt", text)), "text.png"), "text.png",
                "its ancillary chunks (text, colour profile, Exif data) need more than this program keeps of them: "
                "4 MiB for one decompressed chunk, 16 MiB in all");
}

// Damage around the image that a reader could overlook because the pixels are
// all there: the end chunk cut anywhere, to the last byte of its checksum, and
// text chunks of each kind that fail their checksum, before the image data
// (read before the first row) or after it (read with the end chunk). Built
// from a file as the writer makes it, its text chunks moved or added by hand.

// 3 x 2 at 24 bits: the picture the damaged files hold.
Picture SixColours() {
  Picture picture(3, 2, 24);
  for (std::int32_t n = 0; n < 6; ++n)
    SetColourAt(picture, n % 3, n / 3,
                MakeColour(static_cast<std::uint8_t>(10 * n), 100, static_cast<std::uint8_t>(255 - n)));
  return picture;
}

// A file's chunks, each whole: length, type, data and CRC.
std::vector<std::pair<std::string, Bytes>> WholeChunks(const Bytes& png) {
  std::vector<std::pair<std::string, Bytes>> chunks;
  for (const ChunkAt& c : Chunks(png)) {
    chunks.emplace_back(c.type,
                        Bytes(png.begin() + static_cast<std::ptrdiff_t>(c.data - 8),
                              png.begin() + static_cast<std::ptrdiff_t>(c.data + c.length + 4)));
  }
  return chunks;
}

// The encoder's chunks of SixColours() with `text` (a whole chunk) just before
// the image data or just after it.
Bytes WithTextChunk(const Bytes& text, bool afterTheImage) {
  std::vector<Bytes> chunks;
  for (const auto& [type, bytes] : WholeChunks(EncodePng(SixColours()))) {
    if (type == (afterTheImage ? "IEND" : "IDAT")) chunks.push_back(text);
    chunks.push_back(bytes);
  }
  return BuildPng(chunks);
}

// A text chunk of each kind: tEXt and iTXt as the writer writes them (taken
// from an encoded file), zTXt, which it never writes, by hand.
Bytes TextChunkOfType(const std::string& type) {
  if (type == "zTXt") {
    Bytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes stream = ZlibStored({'d', 'a', 'm', 'a', 'g', 'e', 'd'});
    data.insert(data.end(), stream.begin(), stream.end());
    return Chunk("zTXt", data);
  }
  const PngText text =
      type == "iTXt" ? PngText{"Comment", "endommag\xC3\xA9", PngTextEncoding::kUtf8} : PngText{"Comment", "damaged"};
  for (const auto& [found, bytes] : WholeChunks(EncodePng(SixColours(), std::span(&text, 1)))) {
    if (found == type) return bytes;
  }
  ADD_FAILURE() << "the encoder wrote no " << type;
  return {};
}

// What our reader hands back of the text chunks: each kind, before the image
// data and after it, in the file's order; none for a file without any, and
// none (the list emptied) for a file it refuses.
TEST(PngTextTest, OurReaderGivesEveryTextChunkInTheFilesOrder) {
  Bytes png = WithTextChunk(TextChunkOfType("iTXt"), false);
  std::vector<Bytes> chunks;
  for (const auto& [type, bytes] : WholeChunks(png)) {
    if (type == "IEND") chunks.push_back(TextChunkOfType("zTXt"));
    if (type == "IDAT") chunks.push_back(TextChunkOfType("tEXt"));
    chunks.push_back(bytes);
  }
  png = BuildPng(chunks);
  std::vector<PngText> texts = {{"stale", "emptied first"}};
  const Result<Picture> read = DecodePng(png, "texts.png", {}, PngSamples::kTemplate, &texts);
  ASSERT_TRUE(read.ok()) << read.error;
  ExpectSameColours(read.value, SixColours());
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].keyword, "Comment");
  EXPECT_EQ(texts[0].text, "endommag\xC3\xA9");
  EXPECT_EQ(texts[0].encoding, PngTextEncoding::kUtf8);
  EXPECT_EQ(texts[1].text, "damaged");
  EXPECT_EQ(texts[1].encoding, PngTextEncoding::kLatin1);
  EXPECT_EQ(texts[2].text, "damaged");  // the zTXt, inflated
  EXPECT_EQ(texts[2].encoding, PngTextEncoding::kLatin1);

  ASSERT_TRUE(DecodePng(EncodePng(SixColours()), "none.png", {}, PngSamples::kTemplate, &texts).ok());
  EXPECT_TRUE(texts.empty());
  texts = {{"stale", "emptied first"}};
  EXPECT_FALSE(DecodePng(Truncated(png, png.size() - 2), "cut.png", {}, PngSamples::kTemplate, &texts).ok());
  EXPECT_TRUE(texts.empty());
}

struct DamagedCase {
  std::string name;
  Bytes bytes;
  std::string message;
};

std::vector<DamagedCase> DamagedFiles() {
  std::vector<DamagedCase> cases;
  const Bytes whole = WithTextChunk(TextChunkOfType("tEXt"), false);
  const std::size_t end = whole.size() - 12;  // where the end chunk starts
  for (std::size_t n = 0; n < 12; ++n) {
    const std::size_t size = end + n;
    cases.push_back({"CutAtByte" + std::to_string(n) + "OfTheEnd", Truncated(whole, size),
                     std::string(kEndedEarly) + std::to_string(size) + " bytes"});
  }
  for (const std::string type : {"tEXt", "zTXt", "iTXt"}) {
    const Bytes text = TextChunkOfType(type);
    for (const bool after : {false, true}) {
      const Bytes png = WithTextChunk(text, after);
      // The text chunk follows IHDR (33 bytes) before the image; after it, it
      // takes the end chunk's place.
      const std::size_t at = after ? png.size() - 12 - text.size() : 33;
      const std::string where = after ? "AfterTheImage" : "BeforeTheImage";
      cases.push_back({type + where + "ChecksumByteFlipped", Flipped(png, at + text.size() - 4),
                       "not a valid PNG file: invalid chunk checksum"});
      cases.push_back({type + where + "LastTextByteFlipped", Flipped(png, at + text.size() - 5),
                       "not a valid PNG file: invalid chunk checksum"});
      cases.push_back(
          {type + where + "KeywordByteFlipped", Flipped(png, at + 8), "not a valid PNG file: invalid chunk checksum"});
    }
  }
  return cases;
}

class DamagedFileTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFileTest, IsRefusedNamingTheFault) {
  const DamagedCase& c = GetParam();
  ExpectRefused(DecodePng(c.bytes, "damaged.png"), "damaged.png", c.message);
  ScratchFolder folder;
  const std::string name = folder / "damaged.png";
  WriteBytes(name, c.bytes);
  ExpectRefused(ReadPngFile(name), name, c.message);
}

INSTANTIATE_TEST_SUITE_P(Png, DamagedFileTest, ::testing::ValuesIn(DamagedFiles()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

TEST(DamagedFileTest, TheUndamagedFilesRead) {
  const Picture picture = SixColours();
  std::vector<Bytes> files = {EncodePng(picture)};
  for (const std::string type : {"tEXt", "zTXt", "iTXt"}) {
    for (const bool after : {false, true}) files.push_back(WithTextChunk(TextChunkOfType(type), after));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    const Result<Picture> read = DecodePng(files[i], "sound.png");
    ASSERT_TRUE(read.ok()) << read.error;
    ExpectSameColours(read.value, picture);
  }
  // Where the damaged cases flip their bytes: the text chunk, in its place.
  EXPECT_EQ(ChunkTypes(files[2]), (std::vector<std::string>{"IHDR", "IDAT", "tEXt", "IEND"}));
  EXPECT_EQ(ChunkTypes(files[3]), (std::vector<std::string>{"IHDR", "zTXt", "IDAT", "IEND"}));
  EXPECT_EQ(ChunkTypes(files[5]), (std::vector<std::string>{"IHDR", "iTXt", "IDAT", "IEND"}));
  EXPECT_EQ(Chunks(files[1])[1].data, 33u + 8u);
  // libspng reads each text chunk (so the damaged ones are checked as texts,
  // not skipped as unknown chunks).
  const std::string texts[] = {"damaged", "damaged", "endommag\xC3\xA9"};
  for (std::size_t i = 1; i < files.size(); ++i) {
    const std::vector<ReadText> read = AllTextsOf(files[i]);
    ASSERT_EQ(read.size(), 1u) << i;
    EXPECT_EQ(read[0].keyword, "Comment") << i;
    EXPECT_EQ(read[0].text, texts[(i - 1) / 2]) << i;
  }
}

// Files with something odd that is no fault of their image: read as if it were
// not there.
struct OddCase {
  const char* name;
  Bytes bytes;
};

const OddCase kOdd[] = {
    {"BytesAfterTheEnd", Appended(Valid24(), {'j', 'u', 'n', 'k', 0, 1, 2})},
    {"ChunkAfterTheEnd", Appended(Valid24(), Chunk("IDAT", {1, 2, 3}))},
    {"UnknownAncillaryChunk", WithChunkBeforeIdat(Chunk("abCd", Bytes(100000, 0xAB)))},
    {"TextAfterTheImage",
     BuildPng({Ihdr(3, 2, 8, 2), Idat({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}}),
               Chunk("tEXt", {'A', 0, 'b'}), Iend()})},
    {"SuggestedPaletteInRgb", WithChunkBeforeIdat(Plte({{1, 2, 3}}))},
};

class OddFileTest : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddFileTest, ReadsAsTheFileWithoutIt) {
  const Result<Picture> read = DecodePng(GetParam().bytes, "odd.png");
  ASSERT_TRUE(read.ok()) << read.error;
  ExpectColours(read.value, 3, 2,
                {MakeColour(1, 2, 3), MakeColour(4, 5, 6), MakeColour(7, 8, 9), MakeColour(10, 11, 12),
                 MakeColour(13, 14, 15), MakeColour(16, 17, 18)});
}

INSTANTIATE_TEST_SUITE_P(Png, OddFileTest, ::testing::ValuesIn(kOdd),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(OddFileTest, BitsAfterTheLastPixelOfARowAreNeitherReadNorKept) {
  // Three 2-bit pixels 0 1 2 and, in the bits past them, a 3 that the
  // palette of three entries does not hold.
  const Bytes png =
      BuildPng({Ihdr(3, 1, 2, 3), Plte({{0, 0, 0}, {9, 9, 9}, {255, 255, 255}}), Idat({{0b00011011}}), Iend()});
  const Result<Picture> read = DecodePng(png, "padding.png");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.IndexAt(0, 0), 0u);
  EXPECT_EQ(read.value.IndexAt(1, 0), 1u);
  EXPECT_EQ(read.value.IndexAt(2, 0), 2u);
  EXPECT_EQ(int{read.value.row(0)[0]}, 0b00011000);
}

TEST(HasPngSignatureTest, TakesTheEightBytesAndNothingShorter) {
  const Bytes png = Valid24();
  EXPECT_TRUE(HasPngSignature(png));
  EXPECT_TRUE(HasPngSignature(std::span(png).first(8)));
  EXPECT_FALSE(HasPngSignature(std::span(png).first(7)));
  EXPECT_FALSE(HasPngSignature(Flipped(png, 7)));
  EXPECT_FALSE(HasPngSignature(Bytes{'B', 'M', 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(HasPngSignature({}));
}

// ---------------------------------------------------------------------------
// The caller's limits, and what is read before a refusal.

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

constexpr PictureLimits kInputLimits{.maxWidth = 1000, .maxHeight = 1000, .picture = "an input picture"};

TEST(PngLimitsTest, AHeaderBeyondTheLimitsIsRefusedWithTheirMessage) {
  ScratchFolder folder;
  const std::string name = folder / "large.png";
  WriteBytes(name, BuildPng({Ihdr(1001, 1001, 8, 2)}));
  const Result<Picture> read = ReadPngFile(name, kInputLimits);
  EXPECT_EQ(read.error,
            QuotedName(name) + ": 1001 x 1001 pixels is larger than the 1000 x 1000 an input picture may have");
  EXPECT_TRUE(read.value.empty());

  const Result<Picture> tall = DecodePng(BuildPng({Ihdr(1, 1001, 1, 0)}), "tall.png", kInputLimits);
  EXPECT_EQ(tall.error, "\"tall.png\": 1 x 1001 pixels is larger than the 1000 x 1000 an input picture may have");
}

TEST(PngLimitsTest, AtTheLimitsIsRead) {
  const Bytes png = EncodePng(Picture(1000, 3, 1));
  const Result<Picture> read = DecodePng(png, "wide.png", kInputLimits);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.width(), 1000);
}

TEST(PngLimitsTest, APictureBeyondThemIsRefusedAfterItsHeader) {
  // 48 MiB of image data that are never there: the refusal comes from the
  // header, after our 24-byte look at the signature and libspng's read of
  // signature and header (29 bytes in libspng 0.7).
  ScriptedSource source(BuildPng({Ihdr(4096, 4096, 8, 2)}), std::uint64_t{48} << 20);
  const Result<Picture> read = detail::DecodePng(source, "huge.png", kInputLimits);
  EXPECT_NE(read.error.find("4096 x 4096 pixels is larger than the 1000 x 1000 an input picture may have"),
            std::string::npos)
      << read.error;
  EXPECT_LE(source.bytesRead, 24u + 33u);
}

TEST(PngReadFailureTest, IsRefusedWithTheSystemsReason) {
  const Bytes png = Valid24();
  // 85: in the end chunk's checksum, the file's last 4 bytes.
  for (const std::uint64_t failFrom :
       {std::uint64_t{0}, std::uint64_t{30}, std::uint64_t{60}, std::uint64_t{80}, std::uint64_t{85}}) {
    SCOPED_TRACE(failFrom);
    ScriptedSource source(png);
    source.failFrom = failFrom;
    source.reason = "Input/output error";
    ExpectRefused(detail::DecodePng(source, "failing.png"), "failing.png", "reading failed: Input/output error");
  }
}

TEST(PngReadFailureTest, AFileThatShrinksWhileReadSaysWhereItEnded) {
  ScratchFolder folder;
  const std::string name = folder / "shrinking.png";
  WriteBytes(name, Valid24());
  Result<std::unique_ptr<detail::ByteSource>> source = detail::OpenFileSource(name, "PNG");
  ASSERT_TRUE(source.ok()) << source.error;
  std::filesystem::resize_file(name, 40);
  ExpectRefused(detail::DecodePng(*source.value, name), name,
                "reading failed: the file ended after 40 of 88 bytes (did it change while being read?)");
}

TEST(ReadPngFileTest, RefusesNamesThatAreNotReadableFiles) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "folder.png");
  const testing::FilledFifo fifo(folder / "fifo.png", Valid24());
  const struct {
    std::string name;
    const char* message;
  } cases[] = {
      {folder / "missing.png", "cannot be opened: No such file or directory"},
      {folder / "folder.png", "is a directory, not a PNG file"},
      {folder / "fifo.png", "is a FIFO, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(ReadPngFile(c.name), c.name, c.message);
  }
}

// ---------------------------------------------------------------------------
// WritePngFile.

Picture SmallPalettePicture() {
  Picture picture(5, 3, 2, 3);
  picture.palette()[1] = {.blue = 0, .green = 0, .red = 255};
  picture.palette()[2] = {.blue = 255, .green = 255, .red = 255};
  picture.SetIndexAt(0, 0, 1);
  picture.SetIndexAt(4, 2, 2);
  picture.SetIndexAt(2, 1, 2);
  return picture;
}

std::vector<std::string> FolderContents(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WritePngFileTest, WritesEncodePngsBytesWhole) {
  ScratchFolder folder;
  const std::string name = folder / "out.png";
  const Picture picture = SmallPalettePicture();
  const std::vector<PngText> texts = {{"Title", "small"}};
  ASSERT_EQ(WritePngFile(picture, name, texts).error, "");
  EXPECT_EQ(ReadBytes(name), EncodePng(picture, texts));
  const Result<Picture> read = ReadPngFile(name);
  ASSERT_TRUE(read.ok()) << read.error;
  ExpectSameIndices(read.value, picture);
  ExpectSamePalette(read.value.palette(), picture.palette());
  EXPECT_EQ(FolderContents(folder.path()), std::vector<std::string>{"out.png"});
}

TEST(WritePngFileTest, ReplacesAnExistingFile) {
  ScratchFolder folder;
  const std::string name = folder / "out.png";
  WriteBytes(name, Bytes(500, 0xAB));
  const Picture picture = SmallPalettePicture();
  ASSERT_EQ(WritePngFile(picture, name).error, "");
  EXPECT_EQ(ReadBytes(name), EncodePng(picture));
  EXPECT_EQ(FolderContents(folder.path()), std::vector<std::string>{"out.png"});
}

TEST(WritePngFileTest, ACancelledWriteLeavesTheFileAsItWas) {
  ScratchFolder folder;
  const std::string name = folder / "out.png";
  WriteBytes(name, Bytes{'o', 'l', 'd'});
  const std::atomic<bool> cancel{true};
  const Result<> written = WritePngFile(SmallPalettePicture(), name, {}, &cancel);
  EXPECT_EQ(written.error, kCancelledMessage);
  EXPECT_EQ(ReadBytes(name), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FolderContents(folder.path()), std::vector<std::string>{"out.png"});

  // The same flag, false: written.
  const std::atomic<bool> goOn{false};
  ASSERT_EQ(WritePngFile(SmallPalettePicture(), name, {}, &goOn).error, "");
  EXPECT_EQ(ReadBytes(name), EncodePng(SmallPalettePicture()));
}

TEST(WritePngFileTest, RefusedWritesNameTheFileAndChangeNothing) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "folder.png");
  const struct {
    const char* name;
    Picture (*picture)();
    std::string file;
    const char* message;
  } cases[] = {
      {"empty picture", [] { return Picture(); }, folder / "empty.png", "not written: the picture is empty"},
      {"directory in the way", SmallPalettePicture, folder / "folder.png", "is a directory"},
      {"missing folder", SmallPalettePicture, folder / "missing/out.png", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<> written = WritePngFile(c.picture(), c.file);
    EXPECT_EQ(written.error.rfind(QuotedName(c.file), 0), 0u) << written.error;
    EXPECT_NE(written.error.find(c.message), std::string::npos) << written.error;
  }
  EXPECT_EQ(FolderContents(folder.path()), std::vector<std::string>{"folder.png"});
  EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "folder.png"));
}

// ---------------------------------------------------------------------------
// The picture kinds PNG brings: 2 bits a pixel and palettes shorter than their
// depth could address.

TEST(TwoBitPictureTest, IndicesArePackedFromTheTopBitsDown) {
  Picture picture(5, 2, 2);
  EXPECT_EQ(picture.palette().size(), 4u);
  EXPECT_EQ(picture.rowStride(), 4u);  // 10 bits, padded to 4 bytes
  const unsigned indices[] = {1, 2, 3, 0, 3};
  for (std::int32_t x = 0; x < 5; ++x) picture.SetIndexAt(x, 1, indices[x]);
  EXPECT_EQ(int{picture.row(1)[0]}, 0b01101100);
  EXPECT_EQ(int{picture.row(1)[1]}, 0b11000000);
  EXPECT_EQ(int{picture.row(1)[2]}, 0);
  for (std::int32_t x = 0; x < 5; ++x) {
    EXPECT_EQ(picture.IndexAt(x, 1), indices[x]) << x;
    EXPECT_EQ(picture.IndexAt(x, 0), 0u) << x;
  }
  // Overwriting one index leaves its neighbours.
  picture.SetIndexAt(1, 1, 1);
  EXPECT_EQ(int{picture.row(1)[0]}, 0b01011100);
}

TEST(ShortPaletteTest, ColoursAreMatchedOnlyAmongTheEntriesHeld) {
  Picture picture(2, 1, 8, 3);
  ASSERT_EQ(picture.palette().size(), 3u);
  picture.palette()[0] = {.blue = 0, .green = 0, .red = 0};
  picture.palette()[1] = {.blue = 0, .green = 0, .red = 200};
  picture.palette()[2] = {.blue = 255, .green = 255, .red = 255};
  // Entries 3..255 do not exist, so nothing can match them, not even black.
  SetColourAt(picture, 0, 0, MakeColour(250, 0, 0));
  EXPECT_EQ(picture.IndexAt(0, 0), 1u);
  SetColourAt(picture, 1, 0, kWhite);
  EXPECT_EQ(picture.IndexAt(1, 0), 2u);
  // An index past the end (set by hand) reads black, as a BMP reader shows it.
  picture.SetIndexAt(1, 0, 200);
  EXPECT_EQ(ColourAt(picture, 1, 0), kBlack);
}

TEST(ShortPaletteTest, SizesOutsideTheDepthAreBroughtIntoIt) {
  EXPECT_EQ(Picture(1, 1, 1, 0).palette().size(), 1u);
  EXPECT_EQ(Picture(1, 1, 1, 5).palette().size(), 2u);
  EXPECT_EQ(Picture(1, 1, 4, 16).palette().size(), 16u);
  EXPECT_EQ(Picture(1, 1, 24, 7).palette().size(), 0u);
  EXPECT_EQ(Picture(1, 1, 2).palette().size(), 4u);
}

TEST(BmpOfPngKindsTest, TwoBitPictureIsWrittenAsAFourBitBmp) {
  Picture picture(3, 2, 2);
  picture.palette()[0] = {.blue = 0x10, .green = 0x20, .red = 0x30, .reserved = 0};
  picture.palette()[1] = {.blue = 0x11, .green = 0x21, .red = 0x31, .reserved = 0};
  picture.palette()[2] = {.blue = 0x12, .green = 0x22, .red = 0x32, .reserved = 0};
  picture.palette()[3] = {.blue = 0xFF, .green = 0xFF, .red = 0xFF, .reserved = 0};
  // Bottom row 1 2 3, top row 3 0 2.
  picture.SetIndexAt(0, 0, 1);
  picture.SetIndexAt(1, 0, 2);
  picture.SetIndexAt(2, 0, 3);
  picture.SetIndexAt(0, 1, 3);
  picture.SetIndexAt(2, 1, 2);

  const Bytes expected = {
      'B',  'M',  78,   0,    0,    0,  // file size: 14 + 40 + 16 + 8
      0,    0,    0,    0,  // reserved
      70,   0,    0,    0,  // pixel offset: 14 + 40 + 4 entries of 4
      40,   0,    0,    0,  // info header size
      3,    0,    0,    0,  // width
      2,    0,    0,    0,  // height
      1,    0,  // planes
      4,    0,  // bits per pixel: 4, not 2
      0,    0,    0,    0,  // no compression
      8,    0,    0,    0,  // image size: 2 rows of 4 bytes
      0,    0,    0,    0,  // horizontal resolution
      0,    0,    0,    0,  // vertical resolution
      4,    0,    0,    0,  // colours used: the 4 entries
      0,    0,    0,    0,  // colours important
      0x10, 0x20, 0x30, 0,    0x11, 0x21, 0x31, 0,    0x12, 0x22,
      0x32, 0,    0xFF, 0xFF, 0xFF, 0,    0x12, 0x30, 0,    0,  // bottom row 1 2 3 in nibbles, then padding
      0x30, 0x20, 0,    0,  // top row 3 0 2
  };
  EXPECT_EQ(EncodeBmp(picture), expected);

  ScratchFolder folder;
  const std::string name = folder / "two-bit.bmp";
  ASSERT_EQ(WriteBmpFile(picture, name).error, "");
  EXPECT_EQ(ReadBytes(name), expected);
  const Result<Picture> read = ReadBmpFile(name);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.bitsPerPixel(), 4);
  ExpectSameColours(read.value, picture);
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 3; ++x) EXPECT_EQ(read.value.IndexAt(x, y), picture.IndexAt(x, y));
  }
}

TEST(BmpOfPngKindsTest, ShortPaletteIsWrittenWithColoursUsedItsSize) {
  // A 4-bit picture of 11 entries, as an indexed PNG gives one.
  const Result<Picture> png = ReadPngFile(FixturePath("palette4.png"));
  ASSERT_TRUE(png.ok()) << png.error;
  ASSERT_EQ(png.value.palette().size(), 11u);
  const Bytes bmp = EncodeBmp(png.value);
  EXPECT_EQ(testing::Get32(bmp, 46), 11u);  // colours used
  EXPECT_EQ(testing::Get32(bmp, 10), 14u + 40u + 11u * 4u);  // pixel offset: 11 entries
  EXPECT_EQ(bmp.size(), 14u + 40u + 11u * 4u + 9u * 8u);  // 9 rows of 13 nibbles padded to 8 bytes
  const Result<Picture> read = DecodeBmp(bmp, "short.bmp");
  ASSERT_TRUE(read.ok()) << read.error;
  ExpectSameColours(read.value, png.value);
  ExpectSameIndices(read.value, png.value);

  Picture three(2, 1, 8, 3);
  three.palette()[2] = {.blue = 1, .green = 2, .red = 3};
  three.SetIndexAt(1, 0, 2);
  const Bytes small = EncodeBmp(three);
  EXPECT_EQ(testing::Get32(small, 46), 3u);
  EXPECT_EQ(testing::Get32(small, 10), 14u + 40u + 12u);
  EXPECT_EQ(small.size(), 14u + 40u + 12u + 4u);
}

}  // namespace
}  // namespace tessarine
