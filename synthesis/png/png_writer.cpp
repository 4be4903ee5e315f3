#include "synthesis/png/png_codec.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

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

// Whether a code point is a control character: C0 (0-31) but the line feed,
// DEL and C1 (128-159). PNG's text chunks give none of them a meaning, and a
// program that shows the text may act on them (ESC starts a terminal's
// control sequence).
bool IsControl(std::uint32_t codePoint) {
  return (codePoint < 0x20 && codePoint != '\n') || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// Where the text's first control character lies, and what it is, or nothing.
// A UTF-8 text is read as code points (only U+0080 to U+009F, C2 80 to C2 9F,
// are controls beyond ASCII); the caller has checked that it is well formed.
struct ControlAt {
  std::size_t byte;
  std::uint32_t codePoint;
};
std::optional<ControlAt> FirstControl(std::string_view text, PngTextEncoding encoding) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (encoding == PngTextEncoding::kUtf8 && c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (IsControl(next)) return ControlAt{i, next};
      continue;
    }
    if (encoding == PngTextEncoding::kUtf8 && c >= 0x80) continue;  // part of a sequence above U+009F
    if (IsControl(c)) return ControlAt{i, c};
  }
  return std::nullopt;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
  if (text.encoding == PngTextEncoding::kUtf8 && !IsWellFormedUtf8(text.text)) {
    return "the text of " + Quoted(text.keyword) + " is not well-formed UTF-8, which an iTXt chunk must be";
  }
  if (const std::optional<ControlAt> control = FirstControl(text.text, text.encoding)) {
    char code[16];
    std::snprintf(code, sizeof code, text.encoding == PngTextEncoding::kUtf8 ? "U+%04X" : "0x%02X",
                  static_cast<unsigned>(control->codePoint));
    return "the text of " + Quoted(text.keyword) + " holds the control character " + code + " at byte " +
        std::to_string(control->byte) + ", which a PNG text may not hold (only the line feed)";
  }
  // PNG allows an empty text, but libspng refuses to write one.
  if (text.text.empty()) return "the text of " + Quoted(text.keyword) + " is empty, which libspng does not write";
  return "";
}

// Compresses the picture into sink.bytes. A failure says what went wrong,
// without a file name.
// With `gray`, an 8-bit picture's indices are written as gray levels and its
// palette is left out.
Result<> Encode(const Picture& picture, std::span<const PngText> texts, Sink& sink, bool gray = false,
                std::optional<double> pitch = std::nullopt) {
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
    if (sink.cancelled) return CancelledFailure();
    if (sink.outOfMemory || error == SPNG_EMEM) throw std::bad_alloc();
    return Failure(std::string(step) + " failed: " + spng_strerror(error));
  };
  if (const int error = spng_set_png_stream(ctx.get(), WriteToSink, &sink); error != 0)
    return failed("encoding", error);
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
  if (const std::optional<std::uint32_t> perMetre = pitch ? PixelsPerMetre(*pitch) : std::nullopt) {
    spng_phys phys{*perMetre, *perMetre, 1};  // unit 1: the metre
    if (const int error = spng_set_phys(ctx.get(), &phys); error != 0) return failed("encoding the pitch", error);
  }
  // libspng reads the strings while it encodes; they stay the caller's.
  static char kEmpty[] = "";
  std::vector<spng_text> chunks(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    spng_text& chunk = chunks[i];
    std::copy(texts[i].keyword.begin(), texts[i].keyword.end(), chunk.keyword);
    chunk.keyword[texts[i].keyword.size()] = '\0';
    // Plain ASCII reads the same as Latin-1 and as UTF-8: a tEXt, which every
    // reader shows; UTF-8 beyond it needs the chunk that says it is UTF-8.
    const bool utf8 = texts[i].encoding == PngTextEncoding::kUtf8 && !IsAscii(texts[i].text);
    chunk.type = utf8 ? SPNG_ITXT : SPNG_TEXT;
    chunk.compression_flag = 0;
    chunk.compression_method = 0;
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

  if (const int error =
          spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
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

std::optional<std::uint32_t> PixelsPerMetre(double pitch) {
  const double perMetre = std::round(1000.0 / pitch);  // NaN for a NaN pitch, and refused below
  if (!(perMetre >= 1.0 && perMetre <= 2147483647.0)) return std::nullopt;
  return static_cast<std::uint32_t>(perMetre);
}

std::vector<std::uint8_t> EncodePng(const Picture& picture, std::span<const PngText> texts,
                                    std::optional<double> pitch) {
  Sink sink;
  if (!Encode(picture, texts, sink, false, pitch).ok()) return {};
  return std::move(sink.bytes);
}

std::vector<std::uint8_t> EncodeGrayPng(const Picture& picture, std::span<const PngText> texts,
                                        std::optional<double> pitch) {
  Sink sink;
  if (!Encode(picture, texts, sink, true, pitch).ok()) return {};
  return std::move(sink.bytes);
}

namespace {

Result<> WritePng(const Picture& picture, const std::string& fileName, std::span<const PngText> texts,
                  const std::atomic<bool>* cancel, bool gray, std::optional<double> pitch) {
  // A name that no write may replace is refused before the compression, which
  // takes seconds for a large picture.
  if (Result<OutputTarget> target = FindOutputTarget(fileName); !target.ok()) return target.failure();
  Sink sink;
  sink.cancel = cancel;
  if (Result<> encoded = Encode(picture, texts, sink, gray, pitch); !encoded.ok()) {
    if (encoded.kind == FailureKind::kCancelled) return encoded;
    return Failure(Quoted(fileName) + ": not written: " + encoded.error, FailureKind::kOutput);
  }
  return WriteFileAtomically(fileName, sink.bytes, cancel);
}

}  // namespace

Result<> WritePngFile(const Picture& picture, const std::string& fileName, std::span<const PngText> texts,
                      const std::atomic<bool>* cancel, std::optional<double> pitch) {
  return WritePng(picture, fileName, texts, cancel, false, pitch);
}

Result<> WriteGrayPngFile(const Picture& picture, const std::string& fileName, std::span<const PngText> texts,
                          const std::atomic<bool>* cancel, std::optional<double> pitch) {
  return WritePng(picture, fileName, texts, cancel, true, pitch);
}

}  // namespace tessarine
