// Any bytes as a gray map file, for every count of levels its first byte
// picks: reading never fails unsafely, every refusal says why, and a map that
// is read holds one gray per level, none twice, and reads back the same from
// the text chunk a PNG records it in.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "app/phase_levels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  if (size == 0) return 0;
  const int levels = 2 + data[0] % 255;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Result<std::vector<std::uint8_t>> read = ParseGrayMap(text, "fuzz.txt", levels, "--levels");
  if (!read.ok()) {
    if (read.error.empty()) std::abort();
    return 0;
  }
  if (read.value.size() != static_cast<std::size_t>(levels)) std::abort();
  if (std::set<std::uint8_t>(read.value.begin(), read.value.end()).size() != read.value.size()) std::abort();
  const Result<std::optional<PlateLevels>> back = LevelsOfHologramTexts(LevelPngTexts(levels, read.value), "fuzz.png");
  if (!back.ok() || !back.value || back.value->levels != levels || back.value->grays != read.value) std::abort();
  return 0;
}
