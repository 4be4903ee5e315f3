#include "app/synthesis_mode.h"

#include <cstdint>
#include <memory>

#include "synthesis/atomic_file.h"
#include "synthesis/byte_source.h"

namespace tessarine {

SynthesisMode ReadSynthesisMode(const std::string& fileName) {
  // Opened as every file the program reads: without waiting (a FIFO would wait
  // for a writer, for ever if none comes) and only if it is a regular file.
  // Anything else, like a file that cannot be read, is no mode file.
  Result<std::unique_ptr<detail::ByteSource>> source = detail::OpenFileSource(fileName, "mode");
  if (!source.ok() || source.value->size() == 0) return SynthesisMode::Rectangle;
  std::uint8_t first = 0;
  if (!source.value->Read(0, &first, 1).ok()) return SynthesisMode::Rectangle;
  return first == '1' ? SynthesisMode::Pixels : SynthesisMode::Rectangle;
}

Result<> StoreSynthesisMode(SynthesisMode mode, const std::string& fileName) {
  const std::uint8_t digit = mode == SynthesisMode::Pixels ? '1' : '2';
  const Result<> written = WriteFileAtomically(fileName, {&digit, 1});
  if (!written.ok()) return written.failure("mode file ");
  return {};
}

}  // namespace tessarine
