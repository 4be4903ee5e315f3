#pragma once

// How a hologram's phase levels are asked for and recorded, the same for every
// front end: the count (--levels, the set-up key `levels`, Python's levels=),
// the gray map of an SLM's calibration (--gray-map FILE, `gray-map`,
// gray_map=), the PNG text chunks that record both, and the plate that a
// reconstruction reads back from the grays.
//
// A gray map file is text, one gray 0 to 255 a line in level order (level 0
// first), as many as there are levels. Blank lines and lines whose first
// character other than spaces and tabs is '#' are skipped; spaces and tabs
// around a number are allowed; nothing else is (no signs, no decimals).
// Two levels of one gray are refused: a reconstruction could not tell them
// apart, and a modulator would show them as one phase.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/png/png_codec.h"
#include "synthesis/reconstruct/reconstruction.h"
#include "synthesis/result.h"

namespace tessarine {

// The largest gray map file read: 256 grays take a few kilobytes with
// comments, so a larger file is not one.
inline constexpr std::uint64_t kGrayMapMaxBytes = 64 * 1024;

// The count of levels as its text is given (decimal digits only, 2 to 256);
// `where` names it in refusals ("--levels", "\"a.toml\" line 3: key \"levels\"").
Result<int> ReadLevelsText(std::string_view text, const std::string& where);

// A gray map's text (the file's bytes), for `levels` levels; `fileName` names
// it and `levelsName` the count in refusals, which say the line.
Result<std::vector<std::uint8_t>> ParseGrayMap(std::string_view text, const std::string& fileName, int levels,
                                               const std::string& levelsName);

// Reads a gray map file (a regular file of at most kGrayMapMaxBytes) and
// parses it.
Result<std::vector<std::uint8_t>> ReadGrayMapFile(const std::string& fileName, int levels,
                                                  const std::string& levelsName);

// A gray map given as numbers (Python's sequence): each 0 to 255, one per
// level, no gray twice; `name` names it.
Result<std::vector<std::uint8_t>> GrayMapOfValues(std::span<const long long> values, int levels,
                                                  const std::string& name);

// The text chunks that record the levels: none for the binary hologram (two
// levels, no gray map), whose file is as it always was; else "levels" (the
// count) and, with a gray map, "gray-map" (its grays in level order,
// separated by single spaces).
std::vector<PngText> LevelPngTexts(int levels, std::span<const std::uint8_t> grayMap);

// What a hologram's text chunks record of its levels: nothing when they say
// nothing (a binary hologram, or a file from elsewhere). Chunks that are not
// what a run writes (a count outside 2..256, a gray map of another length or
// with a gray twice, a keyword given twice, a gray map without a count) are
// refused, naming the file and the chunk: unlike a number of the set-up, the
// levels decide the plate itself, which must not be guessed.
Result<std::optional<PlateLevels>> LevelsOfHologramTexts(std::span<const PngText> texts, const std::string& fileName);

}  // namespace tessarine
