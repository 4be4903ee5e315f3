#include "synthesis/png/png_codec.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "synthesis/byte_source.h"
#include "synthesis/quoted.h"

namespace tessarine {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// What libspng may keep of ancillary chunks (text, colour profiles, Exif): one
// chunk's decompressed content, and all that it keeps of them together (a
// tEXt counts there only). Without these a file of a few KB could hold a zTXt
// that inflates to gigabytes. Neither limit touches the image data, which is
// decoded row by row; unknown chunks are skipped without being kept.
constexpr std::size_t kMaxChunkBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxChunkCache = std::size_t{16} << 20;

// Deflate never compresses more than 1032 to 1 (a 258-byte match in two bits),
// so a file shorter than its pixels' bytes / 1032 cannot hold them: it is
// refused before the picture is allocated, as a BMP whose rows are not there.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Where the pixels of each Adam7 pass lie in a row: from kPassX[pass], every
// kPassStep[pass]-th pixel. Pass 6 covers whole rows.
constexpr std::array<std::int32_t, 7> kPassX = {0, 4, 0, 2, 0, 1, 0};
constexpr std::array<std::int32_t, 7> kPassStep = {8, 8, 4, 4, 2, 2, 1};

Failure Refuse(std::string_view name, const std::string& what) { return Failure(Quoted(name) + ": " + what); }

Failure TooManyPixels(std::string_view name, std::uint64_t width, std::uint64_t height) {
  return Refuse(name,
                std::to_string(width) + " x " + std::to_string(height) + " pixels is more than the " +
                    std::to_string(kMaxPicturePixels) + " this program reads");
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// libspng's view of the source: it asks for the bytes that follow, at most 8 KB
// at a time, and is told that the file ended or why a read failed.
struct SourceReader {
  explicit SourceReader(detail::ByteSource& from) : source(from) {}
  detail::ByteSource& source;
  std::uint64_t offset = 0;
  bool endedEarly = false;
  std::string failure;  // the source's reason, when a read failed
};

int ReadFromSource(spng_ctx* /*ctx*/, void* user, void* dest, std::size_t length) {
  auto& reader = *static_cast<SourceReader*>(user);
  if (length > reader.source.size() - reader.offset) {
    reader.endedEarly = true;
    return SPNG_IO_EOF;
  }
  if (Result<> read = reader.source.Read(reader.offset, static_cast<std::uint8_t*>(dest), length); !read.ok()) {
    reader.failure = read.error;
    return SPNG_IO_ERROR;
  }
  reader.offset += length;
  return 0;
}

// The refusal for a libspng error, in the words of the file's fault. Memory
// that libspng could not get (row buffers of a very wide picture) is raised as
// the picture's own would be.
Failure SpngFailure(std::string_view name, int error, const SourceReader& reader) {
  if (error == SPNG_EMEM) throw PictureAllocationFailure("not enough memory to decode " + Quoted(name));
  if (!reader.failure.empty()) return Refuse(name, "reading failed: " + reader.failure);
  if (reader.endedEarly || error == SPNG_IO_EOF) {
    return Refuse(name,
                  "truncated: the file ended early, after " + std::to_string(reader.source.size()) +
                      " bytes, before the PNG was complete");
  }
  if (error == SPNG_ECHUNK_LIMITS) {
    return Refuse(name,
                  "its ancillary chunks (text, colour profile, Exif data) need more than this program keeps "
                  "of them: " +
                      std::to_string(kMaxChunkBytes >> 20) + " MiB for one decompressed chunk, " +
                      std::to_string(kMaxChunkCache >> 20) + " MiB in all");
  }
  return Refuse(name, std::string("not a valid PNG file: ") + spng_strerror(error));
}

// A 16-bit sample, given as its two bytes in the file (big-endian), as 8 bits.
std::uint8_t Narrow(const std::uint8_t* sample, PngSamples samples) {
  if (samples == PngSamples::kInput && sample[0] == 0 && sample[1] != 0) return 1;
  return sample[0];
}

// A pixel of an indexed file whose index the palette does not hold.
struct IndexOutside {
  std::int32_t x;
  unsigned index;
};

// The pixels of one decoded PNG row that the current pass delivered, put into
// picture row y. `row` is the row as libspng lays out SPNG_FMT_RAW: samples as
// stored in the file, packed below 8 bits, 16-bit ones big-endian.
class RowConverter {
 public:
  RowConverter(const spng_ihdr& header, PngSamples samples, std::size_t paletteSize)
      : header_(header), samples_(samples), paletteSize_(paletteSize) {
    if (header.color_type != SPNG_COLOR_TYPE_INDEXED) return;
    const unsigned depth = header.bit_depth;
    for (unsigned byte = 0; byte < 256; ++byte) {
      for (unsigned shift = 0; shift < 8; shift += depth) {
        if (((byte >> shift) & ((1u << depth) - 1)) >= paletteSize) indicesHeld_[byte] = false;
      }
    }
  }

  // Stops at the first index that the palette does not hold and returns it.
  std::optional<IndexOutside> Convert(const std::uint8_t* row, Picture& picture, std::int32_t y, std::int32_t x0,
                                      std::int32_t step) const {
    const std::int32_t width = picture.width();
    const unsigned depth = header_.bit_depth;
    std::uint8_t* out = picture.row(y).data();
    auto put = [&](std::int32_t x, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
      std::uint8_t* p = out + 3 * static_cast<std::size_t>(x);
      p[0] = blue;
      p[1] = green;
      p[2] = red;
    };
    // Sample x of a row packed at `depth` bits, most significant bits first.
    auto packed = [&](std::int32_t x) -> unsigned {
      const std::uint64_t bit = static_cast<std::uint64_t>(x) * depth;
      return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
    };
    switch (header_.color_type) {
      case SPNG_COLOR_TYPE_INDEXED:
        if (step == 1) return CopyIndices(row, picture, y);
        for (std::int32_t x = x0; x < width; x += step) {
          const unsigned index = packed(x);
          if (index >= paletteSize_) return IndexOutside{x, index};
          picture.SetIndexAt(x, y, index);
        }
        return std::nullopt;
      case SPNG_COLOR_TYPE_GRAYSCALE:
        if (depth == 16) {
          for (std::int32_t x = x0; x < width; x += step) {
            const std::uint8_t g = Narrow(row + 2 * static_cast<std::size_t>(x), samples_);
            put(x, g, g, g);
          }
        } else {
          // 1, 2, 4 and 8 bits to 8 by PNG's scaling, v * 255 / (2^depth - 1):
          // 255, 85, 17 and 1 times the sample.
          const unsigned scale = 255 / ((1u << depth) - 1);
          for (std::int32_t x = x0; x < width; x += step) {
            const auto g = static_cast<std::uint8_t>(packed(x) * scale);
            put(x, g, g, g);
          }
        }
        return std::nullopt;
      case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        for (std::int32_t x = x0; x < width; x += step) {
          const std::uint8_t g = depth == 16 ? Narrow(row + 4 * static_cast<std::size_t>(x), samples_)
                                             : row[2 * static_cast<std::size_t>(x)];
          put(x, g, g, g);
        }
        return std::nullopt;
      case SPNG_COLOR_TYPE_TRUECOLOR:
      case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: {
        const std::size_t channels = header_.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
        if (depth == 16) {
          for (std::int32_t x = x0; x < width; x += step) {
            const std::uint8_t* p = row + 2 * channels * static_cast<std::size_t>(x);
            put(x, Narrow(p, samples_), Narrow(p + 2, samples_), Narrow(p + 4, samples_));
          }
        } else {
          for (std::int32_t x = x0; x < width; x += step) {
            const std::uint8_t* p = row + channels * static_cast<std::size_t>(x);
            put(x, p[0], p[1], p[2]);
          }
        }
        return std::nullopt;
      }
      default:
        return std::nullopt;
    }
  }

 private:
  // A whole row of indices: packed as the picture packs them, so copied as it
  // is, the bits past the last pixel cleared, and then checked a byte at a time.
  std::optional<IndexOutside> CopyIndices(const std::uint8_t* row, Picture& picture, std::int32_t y) const {
    const std::uint64_t bits = static_cast<std::uint64_t>(picture.width()) * header_.bit_depth;
    const auto bytes = static_cast<std::size_t>((bits + 7) / 8);
    const auto spare = static_cast<unsigned>(bytes * 8 - bits);
    std::uint8_t* out = picture.row(y).data();
    std::copy(row, row + bytes, out);
    out[bytes - 1] = static_cast<std::uint8_t>(out[bytes - 1] & (0xFFu << spare));
    for (std::size_t i = 0; i < bytes; ++i) {
      if (indicesHeld_[out[i]]) continue;
      const auto first = static_cast<std::int32_t>(i * 8 / header_.bit_depth);
      for (std::int32_t x = first; x < picture.width(); ++x) {
        if (picture.IndexAt(x, y) >= paletteSize_) return IndexOutside{x, picture.IndexAt(x, y)};
      }
    }
    return std::nullopt;
  }

  spng_ihdr header_;
  PngSamples samples_;
  std::size_t paletteSize_;
  // Whether every index packed in a byte value is below paletteSize_.
  std::array<bool, 256> indicesHeld_ = MakeAllTrue();

  static std::array<bool, 256> MakeAllTrue() {
    std::array<bool, 256> all{};
    all.fill(true);
    return all;
  }
};

// Bits a pixel takes in the file: samples a pixel times bits a sample.
unsigned FileBitsPerPixel(const spng_ihdr& header) {
  unsigned channels = 1;
  if (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR) channels = 3;
  if (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) channels = 2;
  if (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) channels = 4;
  return channels * header.bit_depth;
}

// The text chunks libspng kept, in the file's order. libspng bounds what it
// keeps by the chunk limits set in DecodePng, so a hostile file cannot make
// these copies large.
Result<std::vector<PngText>> TextChunks(spng_ctx* ctx, std::string_view name, const SourceReader& reader) {
  std::uint32_t count = 0;
  const int counted = spng_get_text(ctx, nullptr, &count);
  if (counted == SPNG_ECHUNKAVAIL) return std::vector<PngText>{};
  if (counted != 0) return SpngFailure(name, counted, reader);
  std::vector<spng_text> chunks(count);
  if (const int error = spng_get_text(ctx, chunks.data(), &count); error != 0) return SpngFailure(name, error, reader);
  std::vector<PngText> texts;
  texts.reserve(count);
  for (const spng_text& chunk : chunks) {
    PngText text;
    text.keyword.assign(chunk.keyword, ::strnlen(chunk.keyword, sizeof chunk.keyword));
    if (chunk.text != nullptr) text.text.assign(chunk.text, chunk.length);
    text.encoding = chunk.type == SPNG_ITXT ? PngTextEncoding::kUtf8 : PngTextEncoding::kLatin1;
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

bool HasPngSignature(std::span<const std::uint8_t> firstBytes) {
  return firstBytes.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), firstBytes.begin());
}

Result<Picture> detail::DecodePng(ByteSource& source, std::string_view name, const PictureLimits& limits,
                                  PngSamples samples, std::vector<PngText>* texts) {
  if (texts != nullptr) texts->clear();
  const std::uint64_t fileSize = source.size();
  if (fileSize == 0) return Refuse(name, "the file is empty");

  // The signature, and the width and height the header declares, which the
  // messages below need when libspng refuses the header for its size.
  std::array<std::uint8_t, 24> start{};
  const std::size_t startBytes = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, start.size()));
  if (Result<> read = source.Read(0, start.data(), startBytes); !read.ok()) {
    return Refuse(name, "reading failed: " + read.error);
  }
  const std::size_t signatureBytes = std::min(startBytes, kSignature.size());
  if (!std::equal(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(signatureBytes), kSignature.begin())) {
    return Refuse(name, "not a PNG file (it does not start with the PNG signature)");
  }

  Context ctx(spng_ctx_new(0));
  if (!ctx) throw std::bad_alloc();
  SourceReader reader(source);
  // A dimension beyond kMaxPicturePixels cannot be part of a picture we read;
  // libspng refuses it from the header. A chunk that fails its checksum is
  // refused whatever its kind: libspng would drop an ancillary one (a text
  // chunk) and read on, accepting a damaged file as sound.
  constexpr auto kMaxSide = static_cast<std::uint32_t>(kMaxPicturePixels);
  if (spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide) != 0 ||
      spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR) != 0 ||
      spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkCache) != 0 ||
      spng_set_png_stream(ctx.get(), ReadFromSource, &reader) != 0) {
    throw std::bad_alloc();  // nothing but its 8 KB read buffer can fail here
  }

  spng_ihdr header{};
  if (const int error = spng_get_ihdr(ctx.get(), &header); error != 0) {
    if ((error == SPNG_EUSER_WIDTH || error == SPNG_EUSER_HEIGHT) && startBytes == start.size()) {
      return TooManyPixels(name, BigEndian32(&start[16]), BigEndian32(&start[20]));
    }
    return SpngFailure(name, error, reader);
  }
  const std::uint64_t pixelCount = std::uint64_t{header.width} * header.height;
  if (pixelCount > kMaxPicturePixels) return TooManyPixels(name, header.width, header.height);
  // Both sides are at most 2^28 here, so they fit the picture's int32.
  const auto width = static_cast<std::int32_t>(header.width);
  const auto height = static_cast<std::int32_t>(header.height);
  if (Result<> fits = CheckPictureLimits(name, width, height, limits); !fits.ok()) return fits.failure();

  const bool indexed = header.color_type == SPNG_COLOR_TYPE_INDEXED;
  const std::uint64_t pixelBytes = (pixelCount * FileBitsPerPixel(header) + 7) / 8;
  if (fileSize < pixelBytes / kMaxDeflateRatio) {
    return Refuse(name,
                  "truncated: " + std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
                      std::to_string(FileBitsPerPixel(header)) + " bits need at least " +
                      std::to_string(pixelBytes / kMaxDeflateRatio) + " bytes of compressed data, but the file has " +
                      std::to_string(fileSize) + " bytes");
  }

  // Reads every chunk up to the image data and readies the row decoder: raw
  // samples, which the rows below convert themselves, so that nothing is
  // scaled, gamma-corrected or made transparent on the way.
  if (const int error = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE); error != 0) {
    return SpngFailure(name, error, reader);
  }
  spng_plte plte{};
  if (indexed) {
    // libspng refuses an indexed file without PLTE, or with more entries than
    // its depth addresses, before this.
    if (const int error = spng_get_plte(ctx.get(), &plte); error != 0) return SpngFailure(name, error, reader);
  }
  std::size_t imageBytes = 0;
  if (const int error = spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &imageBytes); error != 0) {
    return SpngFailure(name, error, reader);
  }
  const std::size_t rowBytes = imageBytes / header.height;

  const int bitsPerPixel = indexed ? header.bit_depth : 24;
  Picture picture;
  std::vector<std::uint8_t> row;
  try {
    picture = Picture(width, height, bitsPerPixel, indexed ? plte.n_entries : 0);
    row.resize(rowBytes);
  } catch (const std::bad_alloc&) {
    const std::uint64_t bytes = BmpRowStride(header.width, static_cast<unsigned>(bitsPerPixel)) * header.height;
    const std::uint64_t megabytes = (bytes + (std::uint64_t{1} << 20) - 1) >> 20;
    throw PictureAllocationFailure("not enough memory for the " + std::to_string(width) + " x " +
                                   std::to_string(height) + " pixels at " + std::to_string(bitsPerPixel) + " bits (" +
                                   std::to_string(megabytes) + " MB) of " + Quoted(name));
  }
  for (std::size_t i = 0; i < picture.palette().size(); ++i) {
    picture.palette()[i] = PaletteEntry{plte.entries[i].blue, plte.entries[i].green, plte.entries[i].red, 0};
  }

  // Row by row, the picture itself the only copy of the image. An interlaced
  // file comes in seven passes: libspng's spng_decode_row hands over each
  // pass's rows one at a time (row_num says which picture row), with that
  // pass's pixels at their final columns and the other columns untouched (and
  // sub-byte samples OR-ed into what the buffer held), so the buffer is cleared
  // before each row and only the pass's columns are taken from it.
  const RowConverter converter(header, samples, picture.palette().size());
  const bool interlaced = header.interlace_method == SPNG_INTERLACE_ADAM7;
  for (;;) {
    spng_row_info info{};
    if (const int error = spng_get_row_info(ctx.get(), &info); error != 0) {
      if (error == SPNG_EOI) break;
      return SpngFailure(name, error, reader);
    }
    if (interlaced) std::fill(row.begin(), row.end(), std::uint8_t{0});
    const int decoded = spng_decode_row(ctx.get(), row.data(), row.size());
    if (decoded != 0 && decoded != SPNG_EOI) return SpngFailure(name, decoded, reader);
    if (info.row_num >= header.height || info.pass < 0 || info.pass > 6) {
      return Refuse(name, "not a valid PNG file: the decoder delivered a row outside the picture");
    }
    const std::int32_t x0 = interlaced ? kPassX[static_cast<std::size_t>(info.pass)] : 0;
    const std::int32_t step = interlaced ? kPassStep[static_cast<std::size_t>(info.pass)] : 1;
    const auto pngRow = static_cast<std::int32_t>(info.row_num);
    if (const std::optional<IndexOutside> bad = converter.Convert(row.data(), picture, height - 1 - pngRow, x0, step)) {
      return Refuse(name,
                    "palette index " + std::to_string(bad->index) + " at column " + std::to_string(bad->x) +
                        " of row " + std::to_string(pngRow) + " (counted from the top) is not among the " +
                        std::to_string(picture.palette().size()) + " entries of the palette");
    }
    if (decoded == SPNG_EOI) break;
  }
  // The chunks after the image, up to and including the end chunk: a file cut
  // after its last row, or with a broken chunk there, is refused too. libspng
  // 0.7 reports success when the end chunk's checksum cannot be read at all
  // (it checks one that is there), so the source's own word on an early end
  // or a failed read is what refuses a file cut inside those last 4 bytes.
  if (const int error = spng_decode_chunks(ctx.get()); error != 0) return SpngFailure(name, error, reader);
  if (reader.endedEarly || !reader.failure.empty()) return SpngFailure(name, SPNG_IO_EOF, reader);
  if (texts != nullptr) {
    Result<std::vector<PngText>> kept = TextChunks(ctx.get(), name, reader);
    if (!kept.ok()) return kept.failure();
    *texts = std::move(kept.value);
  }
  return picture;
}

Result<Picture> DecodePng(std::span<const std::uint8_t> bytes, std::string_view name, const PictureLimits& limits,
                          PngSamples samples, std::vector<PngText>* texts) {
  detail::MemorySource source(bytes);
  return detail::DecodePng(source, name, limits, samples, texts);
}

Result<Picture> ReadPngFile(const std::string& fileName, const PictureLimits& limits, PngSamples samples,
                            std::vector<PngText>* texts) {
  if (texts != nullptr) texts->clear();
  Result<std::unique_ptr<detail::ByteSource>> source = detail::OpenFileSource(fileName, "PNG");
  if (!source.ok()) return source.failure();
  return detail::DecodePng(*source.value, fileName, limits, samples, texts);
}

}  // namespace tessarine
