#pragma once

// A run's set-up kept in a file, so that a run can be repeated or passed on:
// the nine numbers, the input picture, the model and the template or the
// hologram's size, as TOML, one `key = value` line each at the top level:
//
//   # A tessarine set-up, written by tessarine <version>
//   focus = 2500
//   length-wave = 0.00066
//   input = "letter.bmp"
//   model = "pixels"
//   template = "none.bmp"
//
// The keys are the command line's long options without their dashes. A number
// may be written bare or in quotes; either way its text is read exactly as a
// typed field is, so the same text gives the same double. A set-up file never
// names the output: the output is given where the run is started, so that
// opening a set-up can never make the program write or replace a file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/fields.h"
#include "app/synthesis_mode.h"
#include "synthesis/object_mask.h"
#include "synthesis/result.h"

namespace tessarine {

// What a set-up file holds. Numbers are kept as the texts they were written as,
// so that the run reads them exactly as it reads a typed field; absent keys are
// absent.
struct Setup {
  FieldTexts texts;  // the nine numbers and Field::kInputFile; never Field::kOutputFile
  std::optional<SynthesisMode> mode;  // key `model`: "pixels" or "rectangle"
  std::optional<std::string> templateFileName;  // key `template`
  std::optional<std::string> size;  // key `size`: "WxH" or "grid", as written, ParseHologramSize-checked
  // key `threshold`: a whole number 0 to kMostThreshold in decimal digits, as
  // written; pixels whose colours are all at most it are object points.
  std::optional<std::string> threshold;
  std::optional<ObjectKind> object;  // key `object`: "binary" or "gray"
  // key `random-phase`: the seed, a whole number 0 to 2^64 - 1 in decimal
  // digits, as written (ReadRandomPhaseSeed).
  std::optional<std::string> randomPhase;
  // key `levels`: the phase levels 2 to 256 in decimal digits, as written
  // (ReadLevelsText); key `gray-map`: the file of one gray per level
  // (app/phase_levels.h), named as `input` and `template` are. The file is
  // read by the run, not here.
  std::optional<std::string> levels;
  std::optional<std::string> grayMapFileName;
};

// Every text, the output's included, and the four choices are the same.
bool operator==(const Setup& a, const Setup& b);

// The largest set-up file read; a set-up is a dozen short lines, so anything
// near this is not one, and it is refused before a byte of it is parsed.
inline constexpr std::uint64_t kSetupFileMaxBytes = std::uint64_t{1} << 20;

// Reads a set-up file, opened as every file the program reads (a regular file
// only; a FIFO is refused, never waited on) and refused when larger than
// kSetupFileMaxBytes. The messages are those of ParseSetup, named by fileName.
Result<Setup> ReadSetupFile(const std::string& fileName);

// Reads a set-up file as every front end opens one: ReadSetupFile, then the
// file's names resolved against its folder (ResolveSetupNames), so that the
// names that come back are the working folder's.
Result<Setup> OpenSetupFile(const std::string& fileName);

// A set-up file's own names (input, template, gray-map) name files beside it, as build
// and configuration files do, so that a folder holding a set-up and its
// pictures runs from any working folder. A relative name becomes the set-up
// file's folder followed by the name (`nc-work/scene.toml` naming "scene.png":
// "nc-work/scene.png"); an absolute name, and every name of a set-up file in
// the working folder itself, stays as it is. Names were once the working
// folder's: a name that is missing beside the set-up but there in the working
// folder is refused, naming both places, so that no set-up written for the
// old rule silently makes a hologram of another picture.
Result<> ResolveSetupNames(Setup& setup, const std::string& setupFileName);

// The name to write into the set-up file `setupFileName` for the file that
// `name` reaches from the working folder: relative to the set-up file's
// folder where it can be (so that ResolveSetupNames gives back a name of the
// same file), else absolute; an absolute name, and any name saved into a
// set-up file in the working folder, as it is.
std::string NameForSetupFile(const std::string& name, const std::string& setupFileName);

// Reads a set-up from a TOML document; `name` says in messages where it came
// from. Refused, with the name, the line and the key: a key that is not a
// set-up key, the key `output`, a table, a value of the wrong type, a number
// the field reader refuses (also bare TOML forms such as 1e-3, +5, 1_000, inf,
// 0x10), an empty number or one longer than the field holds (as the command
// line refuses them), an empty file name or one with a NUL in it, a model other
// than "pixels" and "rectangle", a size ParseHologramSize refuses, a threshold
// that is not a whole number 0 to kMostThreshold in decimal digits, an object
// other than "binary" and "gray", a random-phase seed ReadRandomPhaseSeed
// refuses, and
// `template` together with `size`, and a key given twice (with the line where
// it was first given). A TOML syntax error is refused with the line, the
// column and toml++'s description, and, when the value would do in quotes
// (size = 1000x1000), the advice to quote it. Of several faults the first in
// the file is reported. Never throws.
Result<Setup> ParseSetup(std::string_view document, std::string_view name);

// The TOML text of a set-up: a comment line naming the program, then one line
// per present key in the field table's order, then `model`, `template`, `size`,
// `threshold`, `object`, `random-phase`, `levels`, `gray-map`.
// A number is written bare when TOML reads it back as the same text, else in
// quotes; strings are TOML basic strings, escaped so that ParseSetup gives back
// exactly these texts. The output file, should the texts hold one, is left out.
std::string FormatSetup(const Setup& setup);

// What ParseSetup would refuse in a set-up, and what TOML cannot hold (a text
// that is not UTF-8), named by the file about to be written and the key:
// there is no line yet.
Result<> CheckSetup(const Setup& setup, const std::string& fileName);

// Writes FormatSetup's text to fileName whole or not at all (WriteFileAtomically).
// A set-up that would not read back as itself is refused before anything is
// written, with a message naming the file and the key: what ParseSetup refuses,
// and a text that is not UTF-8, which no TOML file can hold. `comments`, lines
// that each begin with '#', follow the keys.
Result<> WriteSetupFile(const Setup& setup, const std::string& fileName, std::string_view comments = {});

namespace detail {

// The byte at which toml++'s source position (line, column) lies in document,
// or nullopt when there is no such position. toml++ counts from 1: a line ends
// at each '\n' (a '\r' before it is the line's last column), a column is one
// code point however many bytes it takes, and a UTF-8 byte order mark at the
// start is skipped before line 1, column 1. The column just past a line's last
// character (its '\n', or the end of the document) is a position, since a
// value's region ends there.
std::optional<std::size_t> ByteOffsetOf(std::string_view document, std::uint32_t line, std::uint32_t column);

}  // namespace detail

}  // namespace tessarine
