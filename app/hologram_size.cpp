/*
 * Turns a size text into a HologramSize: the word grid only sets a flag, while other text is split
 * at its x and both halves must pass ReadSide.
 */
#include "app/hologram_size.h"

#include <string>

#include "app/field_text.h"
#include "synthesis/quoted.h"

namespace tessarine {

namespace {

// A whole number from 1 to 2147483647, digits only.
bool ReadSide(std::string_view digits, std::int32_t& side) {
  // Ten digits are enough for the largest side and keep value within 64 bits, so 9999999999
  // reaches the range test below without overflowing.
  if (digits.empty() || digits.size() > 10) return false;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 2147483647) return false;
  side = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

Result<HologramSize> ParseHologramSize(std::string_view text, std::string_view name) {
  const std::string_view trimmed = TrimBlanks(text);
  HologramSize size;
  if (trimmed == "grid") {
    size.grid = true;
    return size;
  }
  // The split is at the first x, so in 10x20x30 the height is 20x30, which ReadSide refuses.
  const std::size_t x = trimmed.find_first_of("xX");
  if (x != std::string_view::npos && ReadSide(TrimBlanks(trimmed.substr(0, x)), size.width) &&
      ReadSide(TrimBlanks(trimmed.substr(x + 1)), size.height)) {
    return size;
  }
  return Failure(std::string(name) + ": " + Quoted(text) +
                 " is not a size: write the width and height in pixels, e.g. 1000x1000, or grid for the grid's "
                 "columns x rows");
}

}  // namespace tessarine
