#pragma once

// The size of a hologram made without a template file: "W x H" pixels, or
// "grid", the grid's own columns and rows.

#include <cstdint>
#include <string_view>

#include "synthesis/hologram_raster.h"
#include "synthesis/result.h"

namespace tessarine {

// Reads "WxH" or "W x H" (spaces around the x allowed, 'x' or 'X'), each side a
// whole number from 1 to 2147483647, or the word "grid". Anything else is
// refused with a message that quotes the text; `name` says where it came from
// ("--size", a set-up file's key).
Result<HologramSize> ParseHologramSize(std::string_view text, std::string_view name);

}  // namespace tessarine
