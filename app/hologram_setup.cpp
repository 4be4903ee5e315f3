/*
 * Turns the text chunks of a PNG hologram into the set-up of the run that wrote it, and each chunk
 * it can't use into a warning. SetupOfHologramTexts takes the numbers in field-table order, then
 * the model, then the object and seed, then the phase levels; ReadHologramSetup feeds it from a
 * file. A fault is built in two parts: what is wrong with the chunk, then a tail starting ";
 * ignored" that says what follows from that. WarningsOfIgnoredChunks comes last, once the caller
 * knows where each number came from, because only then is it clear which warnings matter.
 */
#include "app/hologram_setup.h"

#include <cstddef>
#include <utility>

#include "app/field_text.h"
#include "app/phase_levels.h"
#include "synthesis/picture_file.h"
#include "synthesis/quoted.h"
#include "synthesis/random_phase.h"
#include "synthesis/synthesis_parameters.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

namespace {

constexpr std::string_view kModelKeyword = "model";
constexpr std::string_view kObjectKeyword = "object";
constexpr std::string_view kRandomPhaseKeyword = "random-phase";
// The leading space belongs to the mark, so that cutting the mark off leaves exactly the number's
// text.
constexpr std::string_view kBuiltInMark = " (built-in)";

// Enough of a text to know it by: a chunk may hold megabytes, which no
// message should repeat.
constexpr std::size_t kShownBytes = 40;
std::string Shown(std::string_view text) {
  // A text of 40 bytes is quoted whole; one of 41 shows its first 40 and then "... (41 bytes)".
  if (text.size() <= kShownBytes) return Quoted(text);
  return Quoted(text.substr(0, kShownBytes)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string ChunkName(std::string_view fileName, std::string_view keyword) {
  return "hologram " + Quoted(fileName) + ": text chunk " + Quoted(keyword);
}

// A default-constructed SynthesisParameters holds the built-in values. The entry must be a numeric
// one: the file names have a null `parameter`, which can't be dereferenced.
std::string BuiltInUsed(const FieldInfo& entry) {
  const SynthesisParameters builtIn;
  return "; ignored, so the built-in " + std::string(KeyOf(entry)) + " " + FormatNumber(builtIn.*entry.parameter) +
      " is used";
}

constexpr std::string_view kNoModel = "; ignored, so the model is not taken from the hologram";

// A number's chunk: its text for the run, nothing for the built-in value, or
// why it is ignored.
struct NumberReading {
  std::optional<std::string> text;
  std::optional<std::string> fault;  // without the "; ignored, ..." tail
};

NumberReading ReadNumberChunk(const FieldInfo& entry, std::string_view text, std::string_view fileName) {
  const std::string where = ChunkName(fileName, KeyOf(entry));
  // Tested before the length, since the mark alone takes 11 of the 19 characters a number may
  // have: a marked value of 9 characters would otherwise be refused as too long.
  if (text.ends_with(kBuiltInMark)) {
    const SynthesisParameters builtIn;
    const std::string_view value = text.substr(0, text.size() - kBuiltInMark.size());
    // Compared as text, so the recorded value must be spelled just as FormatNumber spells it here.
    // A mismatch means the run used another built-in value than this program would put in its
    // place.
    if (value == FormatNumber(builtIn.*entry.parameter)) return {};
    return {std::nullopt,
            where + ": records " + Shown(value) + " as the built-in value, which here is " +
                FormatNumber(builtIn.*entry.parameter)};
  }
  // ReadNumericField would take an empty text for 0, so it has to be caught first.
  if (text.empty()) return {std::nullopt, where + ": is empty"};
  // As a set-up file's number: no longer than the dialog's box holds.
  if (text.size() > entry.length) {
    return {std::nullopt,
            where + ": " + Shown(text) + " is longer than the " + std::to_string(entry.length) +
                " characters a number may have"};
  }
  // Parsed only to see whether it can be read: the text itself is kept, and `where` stands in for
  // the field name so that the error names file and chunk.
  const Result<double> read = ReadNumericField(text, where);
  if (!read.ok()) return {std::nullopt, read.error};
  return {std::string(text), std::nullopt};
}

// The chunks "object" and "random-phase", each read when it appears once and
// says what a run writes, else ignored with a warning.
void ReadObjectChunks(std::span<const PngText> texts, std::string_view fileName, HologramSetup& recorded) {
  for (const std::string_view keyword : {kObjectKeyword, kRandomPhaseKeyword}) {
    const PngText* chunk = nullptr;
    std::size_t count = 0;
    // Goes on past the first match to count repeats; two chunks are refused even when their texts
    // agree.
    for (const PngText& candidate : texts) {
      if (candidate.keyword != keyword) continue;
      if (chunk == nullptr) chunk = &candidate;
      ++count;
    }
    if (chunk == nullptr) continue;
    const std::string where = ChunkName(fileName, keyword);
    std::string fault;
    if (count > 1) {
      fault = where + ": appears " + std::to_string(count) + " times, so which one the run used is not known";
    } else if (keyword == kObjectKeyword) {
      if (const std::optional<ObjectKind> kind = ObjectKindNamed(chunk->text)) {
        recorded.object = *kind;
      } else {
        fault = where + ": " + Shown(chunk->text) + " is not an object (\"binary\" or \"gray\")";
      }
    } else if (const Result<std::uint64_t> seed = ReadRandomPhaseSeed(chunk->text, where); seed.ok()) {
      recorded.randomPhaseSeed = seed.value;
    } else {
      fault = where + ": " + Shown(chunk->text) + " is not a seed (a whole number 0 to 18446744073709551615)";
    }
    // Still empty when the value was stored above.
    if (!fault.empty()) {
      recorded.ignored.push_back({std::string(keyword),
                                  fault +
                                      (keyword == kObjectKeyword ? "; ignored, so the object is not taken from "
                                                                   "the hologram"
                                                                 : "; ignored, so the seed is not known")});
    }
  }
}

}  // namespace

const char* SetupSourceName(SetupSource source) {
  switch (source) {
    case SetupSource::kOption:
      return "option";
    case SetupSource::kSetupFile:
      return "setup";
    case SetupSource::kHologram:
      return "hologram";
    case SetupSource::kBuiltIn:
      break;
  }
  return "built-in";
}

HologramSetup SetupOfHologramTexts(std::span<const PngText> texts, std::string_view fileName) {
  HologramSetup recorded;
  const auto countOf = [&texts](std::string_view keyword) {
    std::size_t count = 0;
    for (const PngText& chunk : texts) count += chunk.keyword == keyword ? 1 : 0;
    return count;
  };
  const auto firstOf = [&texts](std::string_view keyword) -> const PngText* {
    for (const PngText& chunk : texts) {
      if (chunk.keyword == keyword) return &chunk;
    }
    return nullptr;
  };
  const auto twice = [&](std::string_view keyword, std::size_t count) {
    return ChunkName(fileName, keyword) + ": appears " + std::to_string(count) +
        " times, so which one the run used is not known";
  };
  // These rows all have a `parameter`, which ReadNumberChunk and BuiltInUsed dereference.
  for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
    const FieldInfo& entry = kFields[n];
    const std::string_view key = KeyOf(entry);
    const PngText* chunk = firstOf(key);
    if (chunk == nullptr) continue;
    if (const std::size_t count = countOf(key); count > 1) {
      recorded.ignored.push_back({std::string(key), twice(key, count) + BuiltInUsed(entry)});
      continue;
    }
    NumberReading read = ReadNumberChunk(entry, chunk->text, fileName);
    if (read.fault) {
      recorded.ignored.push_back({std::string(key), *read.fault + BuiltInUsed(entry)});
    } else {
      // Empty for a chunk marked built-in, which leaves the field absent just as a missing chunk
      // does.
      recorded.texts[entry.field] = std::move(read.text);
    }
  }
  if (const PngText* chunk = firstOf(kModelKeyword)) {
    const std::size_t count = countOf(kModelKeyword);
    if (count > 1) {
      recorded.ignored.push_back({std::string(kModelKeyword), twice(kModelKeyword, count) + std::string(kNoModel)});
    } else if (const std::optional<SynthesisMode> mode = ModelNamed(chunk->text)) {
      recorded.mode = *mode;
    } else {
      recorded.ignored.push_back({std::string(kModelKeyword),
                                  ChunkName(fileName, kModelKeyword) + ": " + Shown(chunk->text) +
                                      " is not a model (\"pixels\" or \"rectangle\")" + std::string(kNoModel)});
    }
  }
  ReadObjectChunks(texts, fileName, recorded);
  // A refusal goes into `levels` and not into `ignored`, so the caller has to check it separately.
  recorded.levels = LevelsOfHologramTexts(texts, std::string(fileName));
  return recorded;
}

Result<HologramSetup> ReadHologramSetup(const std::string& fileName, Picture* picture) {
  std::vector<PngText> texts;
  Result<Picture> read = ReadPictureFile(fileName, {}, PictureRole::kTemplate, &texts);
  if (!read.ok()) return read.failure();
  // Reached only after a successful read, so a failure leaves the caller's picture untouched.
  if (picture != nullptr) *picture = std::move(read.value);
  return SetupOfHologramTexts(texts, fileName);
}

std::vector<std::string> WarningsOfIgnoredChunks(const HologramSetup& recorded, const SetupSources& sources,
                                                 bool modelUsed) {
  std::vector<std::string> warnings;
  for (const IgnoredChunk& chunk : recorded.ignored) {
    // "random-phase" passes neither this test nor the one on the number keys, so its warning is
    // not returned.
    bool used = (chunk.keyword == kModelKeyword || chunk.keyword == kObjectKeyword) && modelUsed;
    for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
      if (chunk.keyword == KeyOf(kFields[n])) {
        // A number given by an option or a set-up file replaces the chunk's, so a bad "delta"
        // chunk goes unmentioned when --delta was given.
        used = sources[n] == SetupSource::kBuiltIn || sources[n] == SetupSource::kHologram;
      }
    }
    if (used) warnings.push_back(chunk.warning);
  }
  return warnings;
}

}  // namespace tessarine
