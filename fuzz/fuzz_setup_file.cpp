// Any bytes as a set-up file: reading never fails unsafely, and a set-up that
// is read back from its own formatted text is the same set-up, so that what
// "Save set-up" writes always opens as what was saved.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/setup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const Result<Setup> read = ParseSetup(document, "fuzz.toml");
  if (!read.ok()) {
    if (read.error.empty()) std::abort();  // every refusal says why
    return 0;
  }
  const Result<Setup> again = ParseSetup(FormatSetup(read.value), "formatted.toml");
  if (!again.ok() || !(again.value == read.value)) std::abort();
  return 0;
}
