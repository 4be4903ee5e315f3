#pragma once

// The set-up a hologram file records, read back so that a hologram can be
// reconstructed without being told again how it was made. A PNG hologram
// carries its nine numbers and its model in text chunks (HologramPngTexts); a
// BMP has no place for them and records nothing.
//
// The chunks come from a file of unknown origin. A chunk that is not what a
// run writes (a number the field reader refuses, an empty or overlong text, a
// model that is none, a keyword given twice) is ignored with a warning that
// names the file and the chunk and says what is used instead: the built-in
// value, as if the chunk were not there. A bad chunk never refuses the
// reconstruction, which the plate alone decides.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/fields.h"
#include "app/synthesis_mode.h"
#include "synthesis/object_mask.h"
#include "synthesis/reconstruct/reconstruction.h"
#include "synthesis/png/png_codec.h"
#include "synthesis/result.h"

namespace tessarine {

// Where each of the nine numbers of a reconstruction came from, in the field
// table's order.
enum class SetupSource { kBuiltIn, kOption, kSetupFile, kHologram };
using SetupSources = std::array<SetupSource, kNumericFieldCount>;

// The word for a source: "built-in", "option", "setup", "hologram".
const char* SetupSourceName(SetupSource source);

// A chunk ignored, and why.
struct IgnoredChunk {
  std::string keyword;  // the chunk's keyword: a number's key, or "model"
  std::string warning;  // names the file and the chunk, and what is used instead
};

struct HologramSetup {
  // The numbers recorded with a value, as the texts the run read; a number
  // recorded as its built-in value ("2500 (built-in)") is absent, as it was
  // from the run.
  FieldTexts texts;
  std::optional<SynthesisMode> mode;  // the chunk "model"
  // The chunks "object" and "random-phase": what the object was, and the seed
  // of its random phase. A hologram without them was made of a binary object
  // without one. Neither changes a reconstruction, which the plate decides;
  // they say how the hologram was made.
  std::optional<ObjectKind> object;
  std::optional<std::uint64_t> randomPhaseSeed;
  std::vector<IgnoredChunk> ignored;
  // The phase levels the chunks "levels" and "gray-map" record
  // (LevelsOfHologramTexts): none for a binary hologram, or a refusal, which
  // is not ignored like a number's: the levels decide the plate itself.
  Result<std::optional<PlateLevels>> levels = std::optional<PlateLevels>();
};

// The set-up that `texts`, a PNG hologram's text chunks, record; fileName
// names the hologram in the warnings. Chunks of other keywords ("Software",
// anyone's "Comment") are passed over.
HologramSetup SetupOfHologramTexts(std::span<const PngText> texts, std::string_view fileName);

// Reads the hologram file's text chunks (ReadPictureFile) and what they
// record. A BMP records nothing. A file that cannot be read is refused with
// the reader's message. With `picture`, the picture read is handed over too,
// so that a reconstruction is of the very bytes whose set-up it takes, even
// if the file is replaced meanwhile.
Result<HologramSetup> ReadHologramSetup(const std::string& fileName, Picture* picture = nullptr);

// The warnings of the chunks that a reconstruction would have used: those
// whose number no option or set-up file gave (`sources[n]` is then built-in
// or hologram), and the model's when `modelUsed`.
std::vector<std::string> WarningsOfIgnoredChunks(const HologramSetup& recorded, const SetupSources& sources,
                                                 bool modelUsed);

}  // namespace tessarine
