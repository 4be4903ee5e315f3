#pragma once

// The PNG codec, on libspng: reading every PNG colour type and depth, plain or
// interlaced, into a Picture, and writing a Picture as a PNG with text chunks.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/picture.h"
#include "synthesis/result.h"

namespace tessarine {

namespace detail {
class ByteSource;
}  // namespace detail

struct PngText;

// How samples deeper than 8 bits become 8: a template keeps the top byte; an input picture keeps
// the top byte too, except that a sample that is not 0 never becomes 0 (it becomes 1), so that
// "red, green and blue all 0" is decided at the file's full precision.
enum class PngSamples { kTemplate, kInput };

// Whether the bytes start with the 8-byte PNG signature (fewer bytes: no).
bool HasPngSignature(std::span<const std::uint8_t> firstBytes);

// Reads a PNG file, decoding it row by row (the file is never held in memory
// whole, nor the image in a second, wider form).
// - Indexed PNG (1, 2, 4 or 8 bits): a picture of the same depth whose palette
//   is the PLTE's entries, as many as it holds; a pixel whose index is not
//   below that count makes the file refused.
// - Gray, gray with alpha, RGB and RGBA: a 24-bit picture. Gray of 1, 2 and 4
//   bits is scaled to 8 as PNG defines it (2-bit 1 is 85); 16-bit samples
//   become 8 as `samples` says. Alpha and tRNS are ignored (a pixel is its
//   colour), and so are gAMA, cHRM, sRGB and iCCP: values are used as stored.
// - Rows: the PNG's top row is the picture's top row (y = height - 1), so a
//   pixel has the same (x, y) as in the same image saved as BMP.
// Refused with a message naming the file and what is wrong with it: files that
// are not PNG, are cut short (up to the last byte of the end chunk's
// checksum), or hold a chunk that fails its checksum (CRC-32), critical or
// ancillary, before the image data or after it: a damaged text chunk is as
// much a damaged file as a damaged image; bad compressed data, a missing image
// or end chunk, pictures of more than kMaxPicturePixels or beyond the caller's
// limits (both before a pixel is allocated), files too short for the pixels
// their header declares, and ancillary chunks (text, colour profiles, Exif)
// that decompress to more than 4 MiB each or take more than 16 MiB together.
// Accepted as if they were not there: ancillary chunks that are unknown, or
// whose checksum holds but whose content libspng cannot use (a zTXt whose
// compressed text does not inflate: libspng drops them), and bytes after the
// end chunk (IEND), which are never read, as other PNG readers ignore them.
// Raises PictureAllocationFailure when the picture does not fit in memory.
// When `texts` is given, it receives the file's text chunks (tEXt, zTXt, iTXt,
// before the image data and after it) in the file's order, as libspng keeps
// them within the limits above: tEXt and zTXt as Latin-1, iTXt as UTF-8,
// their texts as they stand, unchecked (what they say is the caller's to
// judge); it is emptied first, and left empty when the file is refused.
Result<Picture> ReadPngFile(const std::string& fileName, const PictureLimits& limits = {},
                            PngSamples samples = PngSamples::kTemplate, std::vector<PngText>* texts = nullptr);

// The same for bytes already in memory; `name` is used in messages.
Result<Picture> DecodePng(std::span<const std::uint8_t> bytes, std::string_view name, const PictureLimits& limits = {},
                          PngSamples samples = PngSamples::kTemplate, std::vector<PngText>* texts = nullptr);

// How a text chunk's text is to be read.
enum class PngTextEncoding {
  kLatin1,  // byte for byte as Latin-1: always a tEXt chunk
  kUtf8,  // UTF-8: a tEXt chunk when it is plain ASCII, which reads alike in both, else an iTXt chunk
};

// A text chunk. The keyword is Latin-1 in every chunk type: PNG allows 1 to 79
// printable characters (32-126, 161-255), without leading, trailing or
// consecutive spaces. The text may hold no control character but the line
// feed: PNG's text chunks give the others no meaning, and a program that shows
// the text could act on them. For Latin-1 no byte 0-31 but 10, nor 127-159;
// for UTF-8 no such code point, and the text must be well-formed UTF-8 (a
// UTF-8 text is written as an uncompressed iTXt without language tag or
// translated keyword). A name that may hold any bytes goes in as Quoted shows
// it, with control characters as escapes. libspng writes no empty text, so a
// text is 1 byte at least.
struct PngText {
  std::string keyword;
  std::string text;
  PngTextEncoding encoding = PngTextEncoding::kLatin1;
};

// The pHYs value of pixels `pitch` millimetres apart: 1000 / pitch pixels per
// metre, rounded to the nearest whole number; nothing when that is not a
// number from 1 to 2^31 - 1, the most a PNG integer holds (a pitch not
// positive, not finite, above 2000 mm or below about 4.7e-7 mm).
std::optional<std::uint32_t> PixelsPerMetre(double pitch);

// The picture as a PNG: a palette picture (1, 2, 4 or 8 bits) as an indexed PNG
// of the same depth whose PLTE is its palette, a 24-bit one as 8-bit RGB; not
// interlaced, top row first; the text chunks before the image data, in the
// order given. An empty picture, or a text that PNG or libspng does not take
// (PngText says which), gives no bytes at all (WritePngFile says why). With
// `pitch` (millimetres from one pixel to the next, both ways) a pHYs chunk in
// metres says the picture's physical size, where PixelsPerMetre gives a value.
std::vector<std::uint8_t> EncodePng(const Picture& picture, std::span<const PngText> texts = {},
                                    std::optional<double> pitch = std::nullopt);

// Writes EncodePng(picture, texts) under fileName so that the file is either
// the whole new picture or, on any failure, left as it was (WriteFileAtomically,
// which also says what `cancel` does; the flag is looked at while the picture
// is compressed too, and then gives the same failure). The file is compressed
// into memory first and written in one piece: the save holds the compressed
// file, at most about the size of the picture's rows, beside the picture.
Result<> WritePngFile(const Picture& picture, const std::string& fileName, std::span<const PngText> texts = {},
                      const std::atomic<bool>* cancel = nullptr, std::optional<double> pitch = std::nullopt);

// An 8-bit picture's indices as an 8-bit grayscale PNG, index i the gray level
// i whatever the palette says: for images that are gray levels, which other
// programs then open as gray. Any other depth gives no bytes (or, written, a
// refusal naming the file).
std::vector<std::uint8_t> EncodeGrayPng(const Picture& picture, std::span<const PngText> texts = {},
                                        std::optional<double> pitch = std::nullopt);
Result<> WriteGrayPngFile(const Picture& picture, const std::string& fileName, std::span<const PngText> texts = {},
                          const std::atomic<bool>* cancel = nullptr, std::optional<double> pitch = std::nullopt);

namespace detail {

// ReadPngFile's checks and refusals on the bytes of `source`; `name` is used in
// messages. For tests, which hand it sources that fail or count what is read.
Result<Picture> DecodePng(ByteSource& source, std::string_view name, const PictureLimits& limits = {},
                          PngSamples samples = PngSamples::kTemplate, std::vector<PngText>* texts = nullptr);

}  // namespace detail

}  // namespace tessarine
