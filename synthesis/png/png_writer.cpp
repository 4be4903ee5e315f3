#include "synthesis/png/png_codec.h"

#include <spng.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "synthesis/atomic_file.h"
#include "synthesis/quoted.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// What libspng writes, collected in memory: WriteFileAtomically takes a file's
// pieces all at once, so the compressed file is put together before it is
// written. The flag is looked at on every write libspng makes (a chunk of
// compressed rows at a time), so that a cancel stops a long compression.
struct Sink {
  std::vector<std::uint8_t> bytes;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
  bool outOfMemory = false;
};

int WriteToSink(spng_ctx* /*ctx*/, void* user, void* src, std::size_t length) {
  auto& sink = *static_cast<Sink*>(user);
  if (sink.cancel != nullptr && sink.cancel->load()) {
    sink.cancelled = true;
    return SPNG_IO_ERROR;
  }
  // No exception may pass through libspng's C frames.
  try {
    const auto* from = static_cast<const std::uint8_t*>(src);
    sink.bytes.insert(sink.bytes.end(), from, from + length);
  } catch (const std::bad_alloc&) {
    sink.outOfMemory = true;
    return SPNG_IO_ERROR;
  }
  return 0;
}

// PNG's rule for keywords: 1 to 79 printable Latin-1 characters (32-126,
// 161-255), the space only between words and never two in a row.
bool IsPngKeyword(std::string_view keyword) {
  if (keyword.empty() || keyword.size() > 79 || keyword.front() == ' ' || keyword.back() == ' ') return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    const auto c = static_cast<unsigned char>(keyword[i]);
    if (!((c >= 32 && c <= 126) || c >= 161)) return false;
    if (c == ' ' && keyword[i - 1] == ' ') return false;
  }
  return true;
}

// What is wrong with a text chunk, or "" when PNG takes it.
std::string TextFault(const PngText& text) {
  if (!IsPngKeyword(text.keyword)) {
    return "the text keyword " + Quoted(text.keyword) +
           " is not one PNG allows (1 to 79 printable Latin-1 characters, single spaces between words)";
  }
  if (text.text.find('\0') != std::string::npos) {
    return "the text of " + Quoted(text.keyword) + " holds a NUL character, which PNG does not allow";
  }
  // PNG allows an empty text, but libspng refuses to write one.
  if (text.text.empty()) return "the text of " + Quoted(text.keyword) + " is empty, which libspng does not write";
  return "";
}

// Compresses the picture into sink.bytes. A failure says what went wrong,
// without a file name.
// With `gray`, an 8-bit picture's indices are written as gray levels and its
// palette is left out.
Result<> Encode(const Picture& picture, std::span<const PngText> texts, Sink& sink, bool gray = false) {
  if (picture.empty()) return Failure("the picture is empty");
  if (gray && picture.bitsPerPixel() != 8) return Failure("a gray PNG is made of an 8-bit picture only");
  for (const PngText& text : texts) {
    if (std::string fault = TextFault(text); !fault.empty()) return Failure(fault);
  }

  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw std::bad_alloc();
  const bool palette = picture.bitsPerPixel() <= 8;
  const bool withPalette = palette && !gray;
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(picture.width());
  header.height = static_cast<std::uint32_t>(picture.height());
  header.bit_depth = static_cast<std::uint8_t>(palette ? picture.bitsPerPixel() : 8);
  header.color_type = gray ? SPNG_COLOR_TYPE_GRAYSCALE : palette ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
  header.interlace_method = SPNG_INTERLACE_NONE;
  auto failed = [&](const char* step, int error) {
    if (sink.cancelled) return Failure(kCancelledMessage);
    if (sink.outOfMemory || error == SPNG_EMEM) throw std::bad_alloc();
    return Failure(std::string(step) + " failed: " + spng_strerror(error));
  };
  if (const int error = spng_set_png_stream(ctx.get(), WriteToSink, &sink); error != 0) return failed("encoding", error);
  if (const int error = spng_set_ihdr(ctx.get(), &header); error != 0) return failed("encoding the header", error);
  if (withPalette) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(picture.palette().size());
    for (std::size_t i = 0; i < picture.palette().size(); ++i) {
      const PaletteEntry& e = picture.palette()[i];
      plte.entries[i] = spng_plte_entry{e.red, e.green, e.blue, 0};
    }
    if (const int error = spng_set_plte(ctx.get(), &plte); error != 0) return failed("encoding the palette", error);
  }
  // libspng reads the strings while it encodes; they stay the caller's.
  static char kEmpty[] = "";
  std::vector<spng_text> chunks(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    spng_text& chunk = chunks[i];
    std::copy(texts[i].keyword.begin(), texts[i].keyword.end(), chunk.keyword);
    chunk.keyword[texts[i].keyword.size()] = '\0';
    chunk.type = SPNG_TEXT;
    chunk.length = texts[i].text.size();
    chunk.text = const_cast<char*>(texts[i].text.data());
    chunk.language_tag = kEmpty;
    chunk.translated_keyword = kEmpty;
  }
  if (!chunks.empty()) {
    if (const int error = spng_set_text(ctx.get(), chunks.data(), static_cast<std::uint32_t>(chunks.size()));
        error != 0) {
      return failed("encoding the text chunks", error);
    }
  }

  if (const int error = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                          SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
      error != 0) {
    return failed("encoding", error);
  }
  // A palette row of the picture is already a PNG row: indices packed from the
  // most significant bit down, the bits past the last pixel zero. A 24-bit row
  // is turned from blue, green, red into red, green, blue.
  const std::size_t rowBytes = palette ? (static_cast<std::size_t>(picture.width()) * picture.bitsPerPixel() + 7) / 8
                                       : 3 * static_cast<std::size_t>(picture.width());
  std::vector<std::uint8_t> rgb(palette ? 0 : rowBytes);
  int error = 0;
  std::int32_t pngRow = 0;
  for (; pngRow < picture.height() && error == 0; ++pngRow) {
    const std::uint8_t* from = picture.row(picture.height() - 1 - pngRow).data();
    if (!palette) {
      for (std::size_t i = 0; i < rowBytes; i += 3) {
        rgb[i] = from[i + 2];
        rgb[i + 1] = from[i + 1];
        rgb[i + 2] = from[i];
      }
      from = rgb.data();
    }
    error = spng_encode_row(ctx.get(), from, rowBytes);
  }
  // The last row, and only the last, finishes the file (the end chunk follows
  // it) and says so with SPNG_EOI.
  if (error != SPNG_EOI || pngRow != picture.height()) return failed("encoding the rows", error);
  return {};
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Picture& picture, std::span<const PngText> texts) {
  Sink sink;
  if (!Encode(picture, texts, sink).ok()) return {};
  return std::move(sink.bytes);
}

std::vector<std::uint8_t> EncodeGrayPng(const Picture& picture, std::span<const PngText> texts) {
  Sink sink;
  if (!Encode(picture, texts, sink, true).ok()) return {};
  return std::move(sink.bytes);
}

namespace {

Result<> WritePng(const Picture& picture, const std::string& fileName, std::span<const PngText> texts,
                  const std::atomic<bool>* cancel, bool gray) {
  // A name that no write may replace is refused before the compression, which
  // takes seconds for a large picture.
  if (Result<OutputTarget> target = FindOutputTarget(fileName); !target.ok()) return Failure(target.error);
  Sink sink;
  sink.cancel = cancel;
  if (Result<> encoded = Encode(picture, texts, sink, gray); !encoded.ok()) {
    if (encoded.error == kCancelledMessage) return encoded;
    return Failure(Quoted(fileName) + ": not written: " + encoded.error);
  }
  return WriteFileAtomically(fileName, sink.bytes, cancel);
}

}  // namespace

Result<> WritePngFile(const Picture& picture, const std::string& fileName, std::span<const PngText> texts,
                      const std::atomic<bool>* cancel) {
  return WritePng(picture, fileName, texts, cancel, false);
}

Result<> WriteGrayPngFile(const Picture& picture, const std::string& fileName, std::span<const PngText> texts,
                          const std::atomic<bool>* cancel) {
  return WritePng(picture, fileName, texts, cancel, true);
}

}  // namespace tessarine
