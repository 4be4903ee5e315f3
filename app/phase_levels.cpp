/*
 * Turns text, files or numbers into a checked level count and gray map, and carries both through a
 * hologram's PNG text chunks and back. File text, by way of ReadGrayMapFile, and a stored chunk
 * both end in ParseGrayMap, so they obey one grammar; numbers given directly skip the parsing and
 * share only CheckGrays with it. The level count has to be known first, since a map is measured
 * against it. LevelPngTexts and LevelsOfHologramTexts are the two ends of the recorded form and
 * must change together. Nothing is kept between calls, and a refusal comes back as a Failure that
 * names its source.
 */
#include "app/phase_levels.h"

#include <array>
#include <memory>
#include <utility>

#include "synthesis/byte_source.h"
#include "synthesis/phase_level.h"
#include "synthesis/quoted.h"

namespace tessarine {

namespace {

// Writer and reader both use these two keywords. If one were renamed, chunks in holograms already
// saved would be passed over as unrelated text.
constexpr std::string_view kLevelsKeyword = "levels";
constexpr std::string_view kGrayMapKeyword = "gray-map";

std::string LevelRange() { return std::to_string(kMinLevels) + " to " + std::to_string(kMaxLevels); }

// Digits only, at most `most`; nothing when the text is not that.
std::optional<int> Digits(std::string_view text, int most) {
  // An empty text is refused here, since the loop below would otherwise read it as 0. Leading
  // zeros pass: "007" is 7.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int value = 0;
  for (const char digit : text) {
    value = value * 10 + (digit - '0');
    // Returning `most` + 1 tells the caller "a number, but too large", apart from nullopt for "not
    // a number". Stopping here also keeps a long run of digits from overflowing the int: with
    // `most` 255, "99999" stops at 999 and gives 256.
    if (value > most) return most + 1;
  }
  return value;
}

// The grays of a map, checked once they are all read: the count, and no gray
// twice. `lineOf(k)` says where gray k came from ("line 7").
template <typename LineOf>
Result<std::vector<std::uint8_t>> CheckGrays(std::vector<std::uint8_t> grays, int levels, const std::string& name,
                                             const std::string& levelsName, const LineOf& lineOf) {
  // ParseGrayMap has already settled the count by line, so this test decides only for
  // GrayMapOfValues.
  if (grays.size() != static_cast<std::size_t>(levels)) {
    return Failure(name + ": holds " + std::to_string(grays.size()) + " grays, but " + levelsName + " is " +
                   std::to_string(levels) + ": give one gray per level, level 0 first");
  }
  // Indexed by gray, this holds the level that took the gray, or -1 while it is free. For grays 0,
  // 128, 0 the entry for 0 is set to level 0 at k = 0, and k = 2 finds it and is refused.
  std::array<int, 256> first{};
  first.fill(-1);
  for (std::size_t k = 0; k < grays.size(); ++k) {
    int& seen = first[grays[k]];
    if (seen >= 0) {
      return Failure(name + ", " + lineOf(k) + ": gray " + std::to_string(grays[k]) + " is already level " +
                     std::to_string(seen) + " (" + lineOf(static_cast<std::size_t>(seen)) +
                     "); two levels of one gray cannot be told apart");
    }
    seen = static_cast<int>(k);
  }
  return grays;
}

}  // namespace

Result<int> ReadLevelsText(std::string_view text, const std::string& where) {
  const std::optional<int> value = Digits(text, kMaxLevels);
  if (!value) {
    return Failure(where + ": " + Quoted(text) + " is not a whole number in decimal digits; give " + LevelRange() +
                   " phase levels");
  }
  // The message quotes the text and not the value, because Digits caps the value: "300" arrives
  // here as 257.
  if (*value < kMinLevels || *value > kMaxLevels) {
    return Failure(where + ": " + Quoted(text) + " is outside " + LevelRange() + " phase levels");
  }
  return *value;
}

Result<std::vector<std::uint8_t>> ParseGrayMap(std::string_view text, const std::string& fileName, int levels,
                                               const std::string& levelsName) {
  const std::string name = "gray map " + Quoted(fileName);
  std::vector<std::uint8_t> grays;
  std::vector<std::size_t> lines;
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Without a final newline, find gives npos and the minimum makes the text's end the line's
    // end. A final newline adds no extra line: "0\n255\n" counts two.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    // Lines may end in CR LF. The trimming below takes only spaces and tabs, so a '\r' left in
    // place would make "12" fail as a number.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos || line[begin] == '#') continue;
    // A character other than a blank is known to exist here, so find_last_not_of cannot return
    // npos. For " 12 " begin is 1 and the last is 2, which leaves a length of 2.
    line = line.substr(begin, line.find_last_not_of(" \t") + 1 - begin);
    const std::string where = name + ", line " + std::to_string(lineNumber);
    const std::optional<int> gray = Digits(line, 255);
    if (!gray) return Failure(where + ": " + Quoted(line) + " is not a gray: give a whole number 0 to 255");
    if (*gray > 255) return Failure(where + ": " + Quoted(line) + " is above 255, the largest gray");
    // Tested before the gray is stored, so the refusal names the first surplus line and the vector
    // never outgrows `levels`. Comments and blank lines after the last gray have already been
    // skipped and stay allowed.
    if (grays.size() == static_cast<std::size_t>(levels)) {
      return Failure(where + ": a gray beyond the " + std::to_string(levels) + " that " + levelsName + " " +
                     std::to_string(levels) + " takes");
    }
    grays.push_back(static_cast<std::uint8_t>(*gray));
    lines.push_back(lineNumber);
  }
  if (grays.size() < static_cast<std::size_t>(levels)) {
    // Only a text of no bytes has zero lines. One of nothing but comments is reported as ending
    // after 0 grays.
    const std::string end = lineNumber == 0
        ? std::string(": is empty")
        : ", line " + std::to_string(lineNumber) + ": the file ends after " + std::to_string(grays.size()) + " grays";
    return Failure(name + end + ", but " + levelsName + " is " + std::to_string(levels) +
                   ": give one gray per level, level 0 first");
  }
  // `lines` runs parallel to `grays`, because skipped lines make a gray's level differ from its
  // line number.
  return CheckGrays(std::move(grays), levels, name, levelsName,
                    [&lines](std::size_t k) { return "line " + std::to_string(lines[k]); });
}

Result<std::vector<std::uint8_t>> ReadGrayMapFile(const std::string& fileName, int levels,
                                                  const std::string& levelsName) {
  Result<std::unique_ptr<detail::ByteSource>> source = detail::OpenFileSource(fileName, "gray map");
  if (!source.ok()) return source.failure();
  const std::uint64_t size = source.value->size();
  // The size is tested before the buffer is allocated, so a huge file named by mistake costs no
  // memory.
  if (size > kGrayMapMaxBytes) {
    return Failure("gray map " + Quoted(fileName) + ": holds " + std::to_string(size) + " bytes, more than the " +
                   std::to_string(kGrayMapMaxBytes) + " a gray map may have (256 grays, one a line)");
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  if (size > 0) {
    const Result<> read =
        source.value->Read(0, reinterpret_cast<std::uint8_t*>(text.data()), static_cast<std::size_t>(size));
    if (!read.ok()) return read.failure("gray map " + Quoted(fileName) + ": cannot be read: ");
  }
  return ParseGrayMap(text, fileName, levels, levelsName);
}

Result<std::vector<std::uint8_t>> GrayMapOfValues(std::span<const long long> values, int levels,
                                                  const std::string& name) {
  std::vector<std::uint8_t> grays;
  for (std::size_t k = 0; k < values.size(); ++k) {
    // The range is tested before the narrowing below, which would turn 256 into 0 without a word.
    if (values[k] < 0 || values[k] > 255) {
      return Failure(name + "[" + std::to_string(k) + "] = " + std::to_string(values[k]) +
                     ": a gray is a whole number 0 to 255");
    }
    grays.push_back(static_cast<std::uint8_t>(values[k]));
  }
  return CheckGrays(std::move(grays), levels, name, "levels",
                    [](std::size_t k) { return "item " + std::to_string(k); });
}

std::vector<PngText> LevelPngTexts(int levels, std::span<const std::uint8_t> grayMap) {
  // With no chunks written, LevelsOfHologramTexts later finds neither keyword and reports that
  // nothing is recorded.
  if (!GrayLevels(levels, grayMap)) return {};
  std::vector<PngText> texts;
  texts.push_back({std::string(kLevelsKeyword), std::to_string(levels)});
  if (!grayMap.empty()) {
    std::string grays;
    for (const std::uint8_t gray : grayMap) {
      if (!grays.empty()) grays += ' ';
      grays += std::to_string(gray);
    }
    texts.push_back({std::string(kGrayMapKeyword), std::move(grays)});
  }
  return texts;
}

Result<std::optional<PlateLevels>> LevelsOfHologramTexts(std::span<const PngText> texts, const std::string& fileName) {
  const PngText* levelsChunk = nullptr;
  const PngText* mapChunk = nullptr;
  for (const PngText& chunk : texts) {
    // `slot` points at whichever of the two pointers this keyword fills, so one test below catches
    // a repeat of either.
    const PngText** slot = chunk.keyword == kLevelsKeyword ? &levelsChunk
        : chunk.keyword == kGrayMapKeyword                 ? &mapChunk
                                                           : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) {
      return Failure("hologram " + Quoted(fileName) + ": text chunk " + Quoted(chunk.keyword) +
                     " appears twice, so which levels the plate holds is not known");
    }
    *slot = &chunk;
  }
  // This is a success holding an empty optional, which callers must tell apart from a failure.
  if (levelsChunk == nullptr && mapChunk == nullptr) return std::optional<PlateLevels>();
  const std::string where = "hologram " + Quoted(fileName) + ": text chunk ";
  if (levelsChunk == nullptr) {
    return Failure(where + Quoted(kGrayMapKeyword) + " without a chunk " + Quoted(kLevelsKeyword) +
                   ", so which levels the plate holds is not known");
  }
  // A chunk may hold megabytes; a count is three digits.
  const std::string_view count = std::string_view(levelsChunk->text).substr(0, 8);
  const Result<int> levels = ReadLevelsText(count, where + Quoted(kLevelsKeyword));
  if (!levels.ok()) return levels.failure();
  PlateLevels plate;
  plate.levels = levels.value;
  if (mapChunk != nullptr) {
    // The chunk's grays, one a "line" of the map's own format.
    std::string lines = mapChunk->text;
    for (char& c : lines) c = c == ' ' ? '\n' : c;
    Result<std::vector<std::uint8_t>> grays = ParseGrayMap(lines, fileName, plate.levels, "its chunk \"levels\"");
    if (!grays.ok()) return grays.failure(where + Quoted(kGrayMapKeyword) + ": ");
    plate.grays = std::move(grays.value);
  }
  return std::optional<PlateLevels>(std::move(plate));
}

}  // namespace tessarine
