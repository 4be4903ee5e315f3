#include "ui/synthesis_mode.h"

#include <cstdint>
#include <cstdio>

#include "synthesis/atomic_file.h"

namespace tessarine {

SynthesisMode ReadSynthesisMode(const std::string& fileName) {
  std::FILE* file = std::fopen(fileName.c_str(), "r");
  if (file == nullptr) return SynthesisMode::Rectangle;
  const int first = std::fgetc(file);  // EOF for an empty file or a directory
  std::fclose(file);
  return first == '1' ? SynthesisMode::Pixels : SynthesisMode::Rectangle;
}

Result<> StoreSynthesisMode(SynthesisMode mode, const std::string& fileName) {
  const std::uint8_t digit = mode == SynthesisMode::Pixels ? '1' : '2';
  const Result<> written = WriteFileAtomically(fileName, {&digit, 1});
  if (!written.ok()) return Failure("mode file " + written.error);
  return {};
}

}  // namespace tessarine
