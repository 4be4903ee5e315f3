#pragma once

// The eleven fields of a run, as one table that every front end loops over:
// the dialog lays out and reads its edits from it, the command line makes its
// options from it, and the Process core reads the texts in its order.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "synthesis/synthesis_parameters.h"

namespace tessarine {

// In the order the fields are read, which is the table's order.
enum class Field : std::size_t {
  kFocus,
  kLengthWave,
  kBeta,
  kXMin,
  kXMax,
  kYMin,
  kYMax,
  kDelta,
  kSizePixels,
  kInputFile,
  kOutputFile,
};
inline constexpr std::size_t kFieldCount = 11;

// A numeric field holds at most 19 characters and a file name 148: the
// dialog's edits take no more (typing or pasting more is cut in the box, where
// the user sees it) and the command line refuses a longer number. The Process
// core cuts nothing.
inline constexpr std::size_t kNumericFieldLength = 19;
inline constexpr std::size_t kFileNameLength = 148;

struct FieldInfo {
  Field field;
  const char* caption;  // the label beside the dialog's edit, and how the dialog's messages name the field
  const char* option;  // the command line's option, and how its messages name the field
  double SynthesisParameters::*parameter;  // the number the field sets; nullptr for the two file names
  std::size_t length;  // the most characters the field holds
  const char* help;  // what the command line's help says of it; nullptr: the caption
};

inline constexpr std::array<FieldInfo, kFieldCount> kFields = {{
    {Field::kFocus, "Focus, mm", "--focus", &SynthesisParameters::focus, kNumericFieldLength, nullptr},
    {Field::kLengthWave, "Length wave, mm", "--length-wave", &SynthesisParameters::lengthWave, kNumericFieldLength,
     nullptr},
    {Field::kBeta, "Beta, (2..Pi) Recommended Beta=3", "--beta", &SynthesisParameters::beta, kNumericFieldLength,
     "Beta, recommended 3"},
    {Field::kXMin, "XMIN, mm", "--xmin", &SynthesisParameters::xMin, kNumericFieldLength, nullptr},
    {Field::kXMax, "XMAX, mm", "--xmax", &SynthesisParameters::xMax, kNumericFieldLength, nullptr},
    {Field::kYMin, "YMIN, mm", "--ymin", &SynthesisParameters::yMin, kNumericFieldLength, nullptr},
    {Field::kYMax, "YMAX, mm", "--ymax", &SynthesisParameters::yMax, kNumericFieldLength, nullptr},
    {Field::kDelta, "Delta diskretization, mm", "--delta", &SynthesisParameters::delta, kNumericFieldLength, nullptr},
    {Field::kSizePixels, "Size Pixels, dolya mm, ex 0.5mm=2", "--size-pixels", &SynthesisParameters::sizePixels,
     kNumericFieldLength,
     "Size Pixels: picture elements per mm (pixels model), the side of each square in mm (rectangle model)"},
    {Field::kInputFile, "Input BMP", "--input", nullptr, kFileNameLength,
     "Input picture, BMP or PNG: its pure black pixels are the object points"},
    {Field::kOutputFile, "Output BMP", "--output", nullptr, kFileNameLength,
     "The hologram, written whole or not at all: PNG when the name ends in .png, else BMP (see --format)"},
}};

constexpr const FieldInfo& InfoOf(Field field) { return kFields[static_cast<std::size_t>(field)]; }

// "--length-wave" is the key "length-wave": one name for the option, the
// set-up file's key, a PNG hologram's text chunk and (with '_' for '-') the
// Python argument.
constexpr std::string_view KeyOf(const FieldInfo& entry) { return std::string_view(entry.option).substr(2); }

constexpr bool OptionsAreLong() {
  for (const FieldInfo& entry : kFields) {
    if (std::string_view(entry.option).substr(0, 2) != "--" || std::string_view(entry.option).size() < 3) return false;
  }
  return true;
}
static_assert(OptionsAreLong(), "every field's option is --name, whose name is the key");

constexpr bool TableIsInFieldOrder() {
  for (std::size_t n = 0; n < kFields.size(); ++n) {
    if (kFields[n].field != static_cast<Field>(n)) return false;
  }
  return true;
}
static_assert(TableIsInFieldOrder(), "row n of kFields describes Field n");

// The numeric fields come first, then the two file names.
inline constexpr std::size_t kNumericFieldCount = 9;
constexpr bool NumbersComeFirst() {
  for (std::size_t n = 0; n < kFields.size(); ++n) {
    if ((kFields[n].parameter != nullptr) != (n < kNumericFieldCount)) return false;
  }
  return true;
}
static_assert(NumbersComeFirst(), "fields 0..8 are numbers, 9 and 10 file names");

// "length_wave": the key with '_' for '-', the Python module's argument and
// attribute.
inline std::string PythonNameOf(const FieldInfo& entry) {
  std::string name(KeyOf(entry));
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// How messages name a field: the dialog by its caption, the command line by
// its option, the Python module by its argument.
enum class FieldNaming { kCaption, kOption, kPython };
inline std::string FieldName(const FieldInfo& entry, FieldNaming naming) {
  switch (naming) {
    case FieldNaming::kCaption:
      return entry.caption;
    case FieldNaming::kOption:
      return entry.option;
    case FieldNaming::kPython:
      break;
  }
  return PythonNameOf(entry);
}

// The texts of the eleven fields, indexed by Field. A numeric text that is
// absent (not merely empty) leaves its parameter at the built-in value, for
// front ends without the dialog; the dialog always has a text, and an empty one
// means 0. An absent file name is an empty one.
class FieldTexts {
 public:
  std::optional<std::string>& operator[](Field field) { return texts_[static_cast<std::size_t>(field)]; }
  const std::optional<std::string>& operator[](Field field) const { return texts_[static_cast<std::size_t>(field)]; }

 private:
  std::array<std::optional<std::string>, kFieldCount> texts_;
};

}  // namespace tessarine
