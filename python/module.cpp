// tessarine._tessarine: the program's own core and engines for Python. The
// pure-Python package around it (tessarine/__init__.py) gives the names users
// call and their documentation; this file binds the C++ records that cross
// (SynthesisParameters, by the field table's names; a run's summary; a
// reconstruction's facts; a set-up as read), converts arrays to pictures and
// masks and Results to exceptions, and runs the engines with the GIL released.
// tessarine/_tessarine.pyi describes what it binds, for editors; a test holds
// the two together.

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/aliasing.h"
#include "app/fields.h"
#include "app/hologram_setup.h"
#include "app/hologram_size.h"
#include "app/phase_levels.h"
#include "app/process_command.h"
#include "app/reconstruction_image.h"
#include "app/run_plan.h"
#include "app/setup_file.h"
#include "synthesis/column_frame.h"
#include "synthesis/complex_field.h"
#include "synthesis/drawing_surface.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/hologram_raster.h"
#include "synthesis/object_mask.h"
#include "synthesis/phase_level.h"
#include "synthesis/picture_file.h"
#include "synthesis/quoted.h"
#include "synthesis/random_phase.h"
#include "synthesis/reconstruct/reconstruction.h"
#include "synthesis/synthesis_run.h"
#include "synthesis/term_warnings.h"
#include "synthesis/usable_cpus.h"
#include "tessarine_version.h"

namespace py = pybind11;

namespace tessarine {
namespace {

// ---------------------------------------------------------------------------
// Names and records.

// A number of the set-up has one name, spelled three ways: the command line's
// option "--length-wave", the set-up key "length-wave" (set-up files, a PNG's
// texts, Setup.texts) and the Python name "length_wave" (Setup's attribute,
// SynthesisParameters', the keyword of Setup.from_texts). This is the one
// place that says how the Python spelling follows from the key: KeyOf and
// PythonNameOf (app/fields.h), which FieldNaming::kPython names the numbers by
// in every message a call raises or warns of.
enum class NameStyle { kKey, kPython };

std::string NameOf(const FieldInfo& entry, NameStyle style) {
  return style == NameStyle::kPython ? PythonNameOf(entry) : std::string(KeyOf(entry));
}

// The number that `name` spells in `style`; nullptr when none does.
const FieldInfo* NumberNamed(std::string_view name, NameStyle style) {
  for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
    if (NameOf(kFields[n], style) == name) return &kFields[n];
  }
  return nullptr;
}

// A record the module hands back, bound once: `visitFields(visit)` calls
// visit(pythonName, member) for each field, in order. The fields become the
// class's read-only attributes, the keys of its as_dict() and its repr, so
// that a field is named in one place.
template <typename Record, typename VisitFields>
py::class_<Record> BindRecord(py::module_& m, const char* name, const char* doc, const VisitFields& visitFields) {
  py::class_<Record> record(m, name, doc);
  visitFields([&](const char* field, auto member) { record.def_readonly(field, member); });
  record.def(
      "as_dict",
      [visitFields](const Record& r) {
        py::dict fields;
        visitFields([&](const char* field, auto member) { fields[field] = r.*member; });
        return fields;
      },
      "The fields by name, in their order.");
  record.def("__repr__", [visitFields, name = std::string(name)](const Record& r) {
    std::string text = name + "(";
    const char* separator = "";
    visitFields([&](const char* field, auto member) {
      text += separator + std::string(field) + "=" + std::string(py::repr(py::cast(r.*member)));
      separator = ", ";
    });
    return text + ")";
  });
  return record;
}

// What hologram(..., summary=True) tells of a run: the run's summary, with
// `warnings` all that the command line warns of for it (not only the run's
// own), and the model it ran.
struct HologramSummary : RunSummary {
  std::string model;
};

// In the order of the dict that hologram(..., summary=True) has always returned.
template <typename Visit>
void VisitHologramSummary(const Visit& visit) {
  visit("columns", &HologramSummary::columns);
  visit("rows", &HologramSummary::rows);
  visit("samples_written", &HologramSummary::samplesWritten);
  visit("object_points", &HologramSummary::objectPoints);
  visit("ticks", &HologramSummary::ticks);
  visit("seconds", &HologramSummary::seconds);
  visit("engine", &HologramSummary::engine);
  visit("threads", &HologramSummary::threads);
  visit("fallback_samples", &HologramSummary::fallbackSamples);
  visit("warnings", &HologramSummary::warnings);
  visit("model", &HologramSummary::model);
}

// What reconstruct() tells besides the image: the fields of the Python
// Reconstruction but its intensity, in their order.
struct ReconstructionFacts {
  std::int32_t size = 0;
  double distance = 0.0;
  double pitch = 0.0;
  std::tuple<double, double> origin;  // X, Y of pixel (0, 0), mm
  // left, right, bottom, top: imshow's order, bottom the smallest y, as row 0
  // is (imshow(..., origin="lower")), the way a hologram's extent lies too.
  std::tuple<double, double, double, double> extent;
  std::tuple<std::int64_t, std::int64_t> plate;  // columns, rows
  double meanTransmission = 0.0;
  bool meanSubtracted = false;
  int threads = 0;
  double seconds = 0.0;
  std::vector<std::string> warnings;
  // "setup" when the call gave one; else "hologram" when a hologram file
  // records its set-up, or "built-in".
  std::string setupFrom = "setup";
};

template <typename Visit>
void VisitReconstructionFacts(const Visit& visit) {
  visit("size", &ReconstructionFacts::size);
  visit("distance", &ReconstructionFacts::distance);
  visit("pitch", &ReconstructionFacts::pitch);
  visit("origin", &ReconstructionFacts::origin);
  visit("extent", &ReconstructionFacts::extent);
  visit("plate", &ReconstructionFacts::plate);
  visit("mean_transmission", &ReconstructionFacts::meanTransmission);
  visit("mean_subtracted", &ReconstructionFacts::meanSubtracted);
  visit("threads", &ReconstructionFacts::threads);
  visit("seconds", &ReconstructionFacts::seconds);
  visit("warnings", &ReconstructionFacts::warnings);
  visit("setup_from", &ReconstructionFacts::setupFrom);
}

ReconstructionFacts FactsOf(const Reconstruction& r, bool meanSubtracted) {
  const ReconstructionWindow window = WindowOf(r);
  ReconstructionFacts facts;
  facts.size = r.size;
  facts.distance = r.distance;
  facts.pitch = r.pitch;
  facts.origin = {r.originX, r.originY};
  facts.extent = {window.left, window.right, window.top, window.bottom};  // the window's top is its smallest y
  facts.plate = {r.plateColumns, r.plateRows};
  facts.meanTransmission = r.meanTransmission;
  facts.meanSubtracted = meanSubtracted;
  facts.threads = r.threads;
  facts.seconds = r.seconds;
  facts.warnings = r.warnings;
  return facts;
}

// A set-up read from texts or from a file: its numbers, the texts they were
// read from, by set-up key and in the order given (a PNG records them), and
// a file's other keys, None where it has none.
struct SetupReading {
  SynthesisParameters parameters;
  std::vector<std::pair<std::string, std::string>> texts;
  std::optional<std::string> input;
  std::optional<std::string> model;
  std::optional<std::string> templateName;
  std::optional<std::string> size;
  std::optional<int> threshold;
  std::optional<std::string> object;  // "binary" or "gray"
  std::optional<std::uint64_t> randomPhase;  // the seed
  std::optional<int> levels;
  std::optional<std::string> grayMap;  // the gray map file, as the set-up's folder resolves it
};

template <typename Visit>
void VisitSetupReading(const Visit& visit) {
  visit("parameters", &SetupReading::parameters);
  visit("texts", &SetupReading::texts);
  visit("input", &SetupReading::input);
  visit("model", &SetupReading::model);
  visit("template", &SetupReading::templateName);
  visit("size", &SetupReading::size);
  visit("threshold", &SetupReading::threshold);
  visit("object", &SetupReading::object);
  visit("random_phase", &SetupReading::randomPhase);
  visit("levels", &SetupReading::levels);
  visit("gray_map", &SetupReading::grayMap);
}

[[noreturn]] void RaiseValue(const std::string& message) { throw py::value_error(message); }

// The exception a failure's kind calls for: a file that cannot be opened or
// written is the system's business (OSError), a value or a file's content
// that is refused a bad value (ValueError). `prefix` goes before the message
// (the file's role: "input ", "hologram ").
[[noreturn]] void Raise(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::kCancelled:
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      break;
    case FailureKind::kResources:
      PyErr_SetString(PyExc_MemoryError, failure.message.c_str());
      break;
    case FailureKind::kUnreadable:
    case FailureKind::kOutput:
      PyErr_SetString(PyExc_OSError, failure.message.c_str());
      break;
    case FailureKind::kInput:
      throw py::value_error(failure.message);
  }
  throw py::error_already_set();
}

template <typename T>
[[noreturn]] void Raise(const Result<T>& result, const std::string& prefix = {}) {
  Raise(result.failure(prefix));
}

// A file name as open() takes one: bytes are the name's own bytes; a str is
// encoded with the file system's encoding and surrogateescape, so that a name
// os.listdir gave back reaches its file; an os.PathLike gives either. A NUL
// would end the name at the system's door, and another file would be read or
// replaced, so a name that holds one is refused whole, as open() refuses it.
// `argument` is the Python argument, which a refusal names.
std::string FileNameOf(const py::handle& value, const std::string& argument) {
  py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(value.ptr()));
  if (!path) {
    // "expected str, bytes or os.PathLike object, not int", or what __fspath__ returned.
    const py::error_already_set raised;
    PyErr_SetString(PyExc_TypeError, (argument + ": " + py::str(raised.value()).cast<std::string>()).c_str());
    throw py::error_already_set();
  }
  if (PyUnicode_Check(path.ptr())) {
    py::object encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!encoded) {
      const py::error_already_set raised;
      PyErr_SetString(PyExc_ValueError,
                      (argument + " " + py::repr(path).cast<std::string>() + ": cannot be encoded as a file name (" +
                       py::str(raised.value()).cast<std::string>() + ")")
                          .c_str());
      throw py::error_already_set();
    }
    path = std::move(encoded);
  }
  std::string name = path.cast<std::string>();  // bytes now: the name's bytes as they are
  if (name.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, (argument + " " + Quoted(name) + ": embedded null byte").c_str());
    throw py::error_already_set();
  }
  return name;
}

// Whether a function that takes a file name or an array was given a name.
bool IsFileName(const py::handle& value) {
  return py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || py::hasattr(value, "__fspath__");
}

// The texts of `given`, keyed by Python name or set-up key, read as the
// command line reads its options; numbers not given keep their built-in values.
SetupReading ReadTexts(const py::dict& given) {
  FieldTexts texts;
  SetupReading read;
  for (const auto& [name, text] : given) {
    const std::string key = py::str(name).cast<std::string>();
    const FieldInfo* entry = NumberNamed(key, NameStyle::kPython);
    if (entry == nullptr) entry = NumberNamed(key, NameStyle::kKey);
    if (entry == nullptr) RaiseValue("no number of the set-up is called " + Quoted(key));
    if (!py::isinstance<py::str>(text)) throw py::type_error(key + ": give the number as a text");
    texts[entry->field] = text.cast<std::string>();
    read.texts.emplace_back(NameOf(*entry, NameStyle::kKey), *texts[entry->field]);
  }
  // As the command line takes them.
  if (Result<> checked = CheckGivenNumbers(texts, FieldNaming::kPython); !checked.ok()) RaiseValue(checked.error);
  const Result<SynthesisParameters> numbers = ReadParameterTexts(texts, FieldNaming::kPython);
  if (!numbers.ok()) RaiseValue(numbers.error);
  read.parameters = numbers.value;
  return read;
}

SetupReading ReadSetup(const py::object& path) {
  const std::string fileName = FileNameOf(path, "path");
  const Result<Setup> setup = OpenSetupFile(fileName);
  if (!setup.ok()) Raise(setup, setup.kind == FailureKind::kUnreadable ? "set-up file " : "");
  const Result<SynthesisParameters> numbers = ReadParameterTexts(setup.value.texts, FieldNaming::kPython);
  if (!numbers.ok()) RaiseValue(numbers.error);
  SetupReading read;
  read.parameters = numbers.value;
  for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
    if (const std::optional<std::string>& text = setup.value.texts[kFields[n].field]) {
      read.texts.emplace_back(NameOf(kFields[n], NameStyle::kKey), *text);
    }
  }
  read.input = setup.value.texts[Field::kInputFile];
  if (setup.value.mode) read.model = ModelName(*setup.value.mode);
  read.templateName = setup.value.templateFileName;
  read.size = setup.value.size;
  // The file's reader has checked it: decimal digits, 0 to kMostThreshold.
  if (setup.value.threshold) read.threshold = std::stoi(*setup.value.threshold);
  if (setup.value.object) read.object = ObjectKindName(*setup.value.object);
  // The file's reader has checked the seed too.
  if (setup.value.randomPhase) read.randomPhase = ReadRandomPhaseSeed(*setup.value.randomPhase, "").value;
  // Checked likewise: decimal digits, 2 to 256.
  if (setup.value.levels) read.levels = std::stoi(*setup.value.levels);
  read.grayMap = setup.value.grayMapFileName;
  return read;
}

// The set-up a hologram file records in its text chunks (ReadHologramSetup),
// read as a set-up file is, and the warnings of the chunks ignored, every one
// of which would have been used: Python's set-up comes whole from the file.
std::pair<SetupReading, std::vector<std::string>> ReadRecordedSetup(const py::object& path) {
  const std::string fileName = FileNameOf(path, "path");
  const Result<HologramSetup> recorded = ReadHologramSetup(fileName);
  if (!recorded.ok()) Raise(recorded, "hologram ");
  const Result<SynthesisParameters> numbers = ReadParameterTexts(recorded.value.texts, FieldNaming::kOption);
  if (!numbers.ok()) RaiseValue(numbers.error);
  SetupReading read;
  read.parameters = numbers.value;
  for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
    if (const std::optional<std::string>& text = recorded.value.texts[kFields[n].field]) {
      read.texts.emplace_back(NameOf(kFields[n], NameStyle::kKey), *text);
    }
  }
  if (recorded.value.mode) read.model = ModelName(*recorded.value.mode);
  if (recorded.value.object) read.object = ObjectKindName(*recorded.value.object);
  read.randomPhase = recorded.value.randomPhaseSeed;
  SetupSources none{};
  none.fill(SetupSource::kBuiltIn);
  return {std::move(read), WarningsOfIgnoredChunks(recorded.value, none, true)};
}

// The texts a PNG records for a set-up: each number's text from `texts` (a
// Setup's, keyed as ReadTexts takes them) while the number is still the one
// that text reads as; a number changed since, or never read from a text, as
// FormatNumber writes it.
FieldTexts RecordedTexts(const py::dict& texts, const SynthesisParameters& setup) {
  const SetupReading read = ReadTexts(texts);
  FieldTexts recorded;
  for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
    const FieldInfo& entry = kFields[n];
    const std::string key = NameOf(entry, NameStyle::kKey);
    const double value = setup.*entry.parameter;
    recorded[entry.field] = FormatNumber(value);
    for (const auto& [given, text] : read.texts) {  // the last text given for a number is the one read
      if (given == key && read.parameters.*entry.parameter == value) recorded[entry.field] = text;
    }
  }
  return recorded;
}

// ---------------------------------------------------------------------------
// Arrays to pictures.

// The elements of a 2-D array of bool or integers, read through its strides
// (any layout, no copy); `what` names the array in a refusal ("the mask",
// "the hologram"). It is made, and destroyed, with the GIL held; in
// between it may be read without the GIL, since it holds the array's buffer,
// which the array cannot resize or free while it is held.
class ElementReader {
 public:
  ElementReader(const py::array& array, const std::string& what) : info_(array.request()) {
    const py::dtype type = array.dtype();
    const char kind = type.kind();
    size_ = static_cast<std::size_t>(type.itemsize());
    if (!(kind == 'b' || kind == 'i' || kind == 'u') || !(size_ == 1 || size_ == 2 || size_ == 4 || size_ == 8)) {
      RaiseValue(what + "'s elements are " + py::cast<std::string>(py::str(py::handle(type))) +
                 (what == "the mask" ? "; a mask holds booleans or integers (nonzero: an object point)"
                                     : "; it must hold booleans (True: white) or integers (nonzero: white)"));
    }
    base_ = static_cast<const std::uint8_t*>(info_.ptr);
    rows_ = info_.shape[0];
    columns_ = info_.shape[1];
    rowStride_ = info_.strides[0];
    columnStride_ = info_.strides[1];
  }
  py::ssize_t rows() const { return rows_; }
  py::ssize_t columns() const { return columns_; }
  // Calls put(column, nonzero) for every element of row r.
  template <typename Put>
  void ForEachInRow(py::ssize_t r, const Put& put) const {
    const std::uint8_t* at = base_ + r * rowStride_;
    const py::ssize_t columns = columns_, stride = columnStride_;
    const std::size_t size = size_;
    for (py::ssize_t c = 0; c < columns; ++c, at += stride) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, at, size);  // nonzero in any width and byte order
      put(c, bits != 0);
    }
  }

 private:
  py::buffer_info info_;  // holds the buffer that base_ points into
  const std::uint8_t* base_ = nullptr;
  py::ssize_t rows_ = 0, columns_ = 0, rowStride_ = 0, columnStride_ = 0;
  std::size_t size_ = 0;
};

// Calls put(row, column, nonzero) for every element of a 2-D array.
template <typename Put>
void ForEachElement(const py::array& array, const std::string& what, const Put& put) {
  const ElementReader elements(array, what);
  for (py::ssize_t r = 0; r < elements.rows(); ++r) {
    elements.ForEachInRow(r, [&](py::ssize_t c, bool nonzero) { put(r, c, nonzero); });
  }
}

void RequireMatrix(const py::array& array, const char* what) {
  if (array.ndim() != 2) {
    RaiseValue(std::string(what) + " has " + std::to_string(array.ndim()) +
               " dimensions; it must have two (rows, columns)");
  }
}

// A mask array's rows and columns, refused as an input picture's would be:
// empty, or larger than the mask.
std::pair<py::ssize_t, py::ssize_t> RequireMaskShape(const py::array& array) {
  RequireMatrix(array, "the mask");
  const py::ssize_t rows = array.shape(0), columns = array.shape(1);
  if (rows == 0 || columns == 0)
    RaiseValue("the mask is empty (" + std::to_string(rows) + " x " + std::to_string(columns) + ")");
  if (rows > ObjectMask::kSide || columns > ObjectMask::kSide) {
    RaiseValue("the mask: " + std::to_string(columns) + " x " + std::to_string(rows) + " pixels is larger than the " +
               std::to_string(ObjectMask::kSide) + " x " + std::to_string(ObjectMask::kSide) +
               " an input picture may have");
  }
  return {rows, columns};
}

// The picture a mask array stands for: element [j, i] is picture row j from
// the top and column i, black where it is nonzero.
Picture PictureOfMask(const py::array& array) {
  const std::pair<py::ssize_t, py::ssize_t> shape = RequireMaskShape(array);
  // Named rather than bound, so that a lambda may capture them.
  const py::ssize_t rows = shape.first, columns = shape.second;
  Picture picture(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows), 1);
  picture.palette()[1] = PaletteEntry{255, 255, 255, 0};
  ForEachElement(array, "the mask", [&](py::ssize_t j, py::ssize_t i, bool object) {
    picture.SetIndexAt(static_cast<std::int32_t>(i), static_cast<std::int32_t>(rows - 1 - j), object ? 0 : 1);
  });
  return picture;
}

// The plate an array of samples stands for: element [r, c] is sample (c, r),
// true for white.
Picture PictureOfSamples(const py::array& array) {
  RequireMatrix(array, "the hologram");
  const py::ssize_t rows = array.shape(0), columns = array.shape(1);
  if (rows == 0 || columns == 0) RaiseValue("the hologram has no samples");
  if (static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns) > kMaxPicturePixels) {
    RaiseValue("the hologram has more samples than the " + std::to_string(kMaxPicturePixels) + " a picture may have");
  }
  Picture picture(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows), 1);
  picture.palette()[1] = PaletteEntry{255, 255, 255, 0};
  ForEachElement(array, "the hologram", [&](py::ssize_t r, py::ssize_t c, bool white) {
    picture.SetIndexAt(static_cast<std::int32_t>(c), static_cast<std::int32_t>(r), white ? 1 : 0);
  });
  return picture;
}

// A grey object given as an amplitude map: element [j, i], picture row j from
// the top and column i, is the amplitude of that pixel, in [0, 1]; 0 is no
// object point. The values are refused as a whole, naming the first element
// that is not a number in [0, 1], before the mask is touched.
void AmplitudeMask(const py::array& array, ObjectMask& mask) {
  const std::pair<py::ssize_t, py::ssize_t> shape = RequireMaskShape(array);
  // Named rather than bound, so that a lambda may capture them.
  const py::ssize_t rows = shape.first, columns = shape.second;
  // Every float width as the double it is (float16 and float32 exactly).
  const auto values = py::array_t<double, py::array::forcecast>::ensure(array);
  if (!values) RaiseValue("the mask: its floats cannot be read as doubles");
  const auto at = values.unchecked<2>();
  for (py::ssize_t j = 0; j < rows; ++j) {
    for (py::ssize_t i = 0; i < columns; ++i) {
      const double a = at(j, i);
      if (!(a >= 0.0 && a <= 1.0)) {
        RaiseValue("the mask: element [" + std::to_string(j) + ", " + std::to_string(i) + "] is " + FormatNumber(a) +
                   "; an amplitude map holds amplitudes 0 to 1 (0: no object point)");
      }
    }
  }
  mask.SetGray(true);
  for (py::ssize_t j = 0; j < rows; ++j) {
    for (py::ssize_t i = 0; i < columns; ++i) {
      const double a = at(j, i);
      const auto x = static_cast<std::int32_t>(i), y = static_cast<std::int32_t>(j);
      mask.at(x, y) = a > 0.0 ? 1 : 0;
      mask.amplitudeAt(x, y) = a;
    }
  }
  mask.maskWidth = static_cast<std::int32_t>(columns);
  mask.maskHeight = static_cast<std::int32_t>(rows);
}

// The phase levels a call gives: `levels` 2 to 256 (None: 2) and `gray_map`
// a gray map file's name or a sequence of grays, one per level.
struct CallLevels {
  int levels = 2;
  std::vector<std::uint8_t> grayMap;
  bool given = false;  // either was given
  bool gray() const { return GrayLevels(levels, grayMap); }
};

CallLevels LevelsOfCall(const py::object& levels, const py::object& grayMap) {
  CallLevels out;
  if (!levels.is_none()) {
    if (py::isinstance<py::bool_>(levels) || !py::isinstance<py::int_>(levels)) {
      throw py::type_error("levels = " + py::repr(levels).cast<std::string>() + ": give a whole number 2 to 256");
    }
    const auto value = levels.cast<long long>();
    if (value < kMinLevels || value > kMaxLevels) {
      RaiseValue("levels = " + std::to_string(value) + ": give 2 to 256 phase levels");
    }
    out.levels = static_cast<int>(value);
    out.given = true;
  }
  if (grayMap.is_none()) return out;
  out.given = true;
  if (IsFileName(grayMap)) {
    const Result<std::vector<std::uint8_t>> read =
        ReadGrayMapFile(FileNameOf(grayMap, "gray_map"), out.levels, "levels");
    if (!read.ok()) Raise(read);
    out.grayMap = read.value;
    return out;
  }
  std::vector<long long> values;
  try {
    values = grayMap.cast<std::vector<long long>>();
  } catch (const py::cast_error&) {
    throw py::type_error("gray_map: give a gray map file's name or a sequence of whole numbers 0 to 255");
  }
  const Result<std::vector<std::uint8_t>> grays = GrayMapOfValues(values, out.levels, "gray_map");
  if (!grays.ok()) RaiseValue(grays.error);
  out.grayMap = grays.value;
  return out;
}

// An array of levels m (0 to levels - 1) as the plate a run of those levels
// writes: each sample its level's gray.
Picture PictureOfLevels(const py::array& array, const CallLevels& levels) {
  RequireMatrix(array, "the hologram");
  const py::ssize_t rows = array.shape(0), columns = array.shape(1);
  if (rows == 0 || columns == 0) RaiseValue("the hologram has no samples");
  if (static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns) > kMaxPicturePixels) {
    RaiseValue("the hologram has more samples than the " + std::to_string(kMaxPicturePixels) + " a picture may have");
  }
  const py::array_t<long long, py::array::forcecast> values(array);
  const auto at = values.unchecked<2>();
  Picture picture(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows), 8);
  const std::vector<Colour> colours = LevelColours(levels.levels, levels.grayMap);
  for (unsigned g = 0; g < 256; ++g) {
    const auto v = static_cast<std::uint8_t>(g);
    picture.palette()[g] = PaletteEntry{v, v, v, 0};
  }
  for (py::ssize_t r = 0; r < rows; ++r) {
    for (py::ssize_t c = 0; c < columns; ++c) {
      const long long m = at(r, c);
      if (m < 0 || m >= levels.levels) {
        RaiseValue("the hologram's element [" + std::to_string(r) + ", " + std::to_string(c) + "] is " +
                   std::to_string(m) + ", which is no level of " + std::to_string(levels.levels));
      }
      picture.SetIndexAt(static_cast<std::int32_t>(c), static_cast<std::int32_t>(r),
                         RedOf(colours[static_cast<std::size_t>(m)]));
    }
  }
  return picture;
}

// The object mask of a picture file or of a mask array, scanned as a run
// scans its input. The mask is 4 MB, and making and zeroing it was most of a
// call's overhead, so each calling thread keeps one, as the CLI and the
// dialog keep theirs: a scan sets every flag within its picture, and the run
// reads no other. (A thread's mask is in use only while that thread waits
// for its run, so calls from several Python threads never share one.)
// A picture file's pixels are object points by `threshold`, as a run's input;
// `counted`, when given, receives what the scan found. A mask array is black
// and white, read with the default rule whatever the threshold.
// A 2-D array of floats is an amplitude map, a grey object (AmplitudeMask).
ObjectMask& MaskOf(const py::object& source, int threshold = 0, DarkPixelCount* counted = nullptr,
                   ObjectKind object = ObjectKind::kBinary) {
  thread_local std::unique_ptr<ObjectMask> kept;
  if (!kept) kept = std::make_unique<ObjectMask>();
  ObjectMask* mask = kept.get();
  NullSurface none;
  if (IsFileName(source)) {
    const std::string fileName = FileNameOf(source, "mask");
    Result<Picture> picture = ReadPictureFile(fileName, kInputPictureLimits, PictureRole::kInput);
    if (!picture.ok()) Raise(picture, "input ");
    if (Result<> scanned = ScanInputPicture(picture.value, none, *mask, fileName, threshold, counted, object);
        !scanned.ok()) {
      RaiseValue("input " + scanned.error);
    }
    return *mask;
  }
  const py::array array = py::array::ensure(source);
  if (!array) RaiseValue("the mask must be a picture's file name or a 2-D array of booleans or integers");
  if (array.dtype().kind() == 'f') {
    AmplitudeMask(array, *mask);
    return *mask;
  }
  Picture picture = PictureOfMask(array);
  if (Result<> scanned = ScanInputPicture(picture, none, *mask, "the mask"); !scanned.ok()) RaiseValue(scanned.error);
  return *mask;
}

// ---------------------------------------------------------------------------
// Runs.

// Hears the run's ticks on whatever thread draws them; the calling thread
// hands them to Python.
class TickCounter final : public ProgressListener {
 public:
  void ProgressTicked(std::int64_t tick, std::int64_t, std::int64_t) override {
    ticks.store(tick, std::memory_order_relaxed);
  }
  std::atomic<std::int64_t> ticks{0};
};

// Runs `work` on a thread of its own while this thread, holding the GIL only
// between waits, reports each tick to `progress` (once per tick, in order) and
// looks for Ctrl-C. A KeyboardInterrupt (or an exception from `progress`) stops
// the run through `stop` and is raised once the run has ended.
template <typename Work>
void RunReporting(const Work& work, TickCounter& counter, std::atomic<bool>& stop, const py::object& progress,
                  std::int64_t totalTicks) {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    finished.notify_all();
  });
  std::int64_t reported = 0;
  std::optional<py::error_already_set> raised;
  for (;;) {
    bool over = false;
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> guard(lock);
      finished.wait_for(guard, std::chrono::milliseconds(20), [&] { return done; });
      over = done;
    }
    if (!raised) {
      try {
        const std::int64_t ticks = counter.ticks.load(std::memory_order_relaxed);
        for (; reported < ticks && !progress.is_none(); ++reported) progress(reported + 1, totalTicks);
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      } catch (py::error_already_set& e) {
        raised.emplace(std::move(e));
        stop.store(true);
      }
    }
    if (over) break;
  }
  worker.join();
  if (raised) throw std::move(*raised);
  if (failure) std::rethrow_exception(failure);
}

SynthesisMode RequireModelNamed(const std::string& model) {
  const std::optional<SynthesisMode> mode = ModelNamed(model);
  if (!mode) RaiseValue("model " + Quoted(model) + ": the models are \"pixels\" and \"rectangle\"");
  return *mode;
}

ObjectKind RequireObjectNamed(const std::string& name) {
  const std::optional<ObjectKind> kind = ObjectKindNamed(name);
  if (!kind) RaiseValue("object " + Quoted(name) + ": the objects are \"binary\" and \"gray\"");
  return *kind;
}

Engine RequireEngineNamed(const std::string& name) {
  const SynthesisEngine* engine = FindEngine(name);
  if (engine == nullptr) RaiseValue("engine " + Quoted(name) + ": the engines are \"fast\" and \"reference\"");
  return engine->engine;
}

// What the command line warns of before a run, in its words: the set-ups that
// make the hologram all black (DescribeWarnings) and a grid whose samples
// alias (AliasingWarning), as the Process core forms them.
std::vector<std::string> SetupWarnings(SynthesisMode mode, const SynthesisParameters& p, const ObjectMask& mask,
                                       const GridPlan& grid) {
  std::vector<std::string> warnings = DescribeWarnings(mode, p, FieldNaming::kPython);
  if (std::optional<std::string> aliasing = AliasingWarning(mode, p, mask, grid, FieldNaming::kPython)) {
    warnings.push_back(std::move(*aliasing));
  }
  return warnings;
}

// ... and after it: the dark pixels left out of the object (DarkPixelWarning)
// first, as the command line says them, then those, then the run's own
// (threads the system would not start).
std::vector<std::string> RunWarnings(SynthesisMode mode, const SynthesisParameters& p, const ObjectMask& mask,
                                     const GridPlan& grid, const RunSummary& summary, const DarkPixelCount& dark,
                                     int threshold) {
  std::vector<std::string> warnings;
  if (std::optional<std::string> left = DarkPixelWarning(dark, threshold)) warnings.push_back(std::move(*left));
  const std::vector<std::string> before = SetupWarnings(mode, p, mask, grid);
  warnings.insert(warnings.end(), before.begin(), before.end());
  warnings.insert(warnings.end(), summary.warnings.begin(), summary.warnings.end());
  return warnings;
}

// The levels m of a blank gray raster (index i is gray i), [r, c] as the
// booleans are laid out: each gray back to its level.
py::array_t<std::uint8_t> LevelsOfRaster(const Picture& picture, const CallLevels& levels) {
  std::array<std::uint8_t, 256> levelOf{};
  const std::vector<Colour> colours = LevelColours(levels.levels, levels.grayMap);
  for (std::size_t m = 0; m < colours.size(); ++m) levelOf[RedOf(colours[m])] = static_cast<std::uint8_t>(m);
  const py::ssize_t rows = picture.height(), columns = picture.width();
  py::array_t<std::uint8_t> out({rows, columns});
  std::uint8_t* data = out.mutable_data();
  for (py::ssize_t r = 0; r < rows; ++r) {
    const std::uint8_t* grays = picture.row(static_cast<std::int32_t>(r)).data();
    for (py::ssize_t c = 0; c < columns; ++c) data[r * columns + c] = levelOf[grays[c]];
  }
  return out;
}

// A run's thread count and grid, refused as a run refuses them; the grid is
// counted before the run, for the progress total, and its refusals are the
// run's own, before the input's, as in a run.
GridPlan RequireRunGrid(const SynthesisParameters& setup, int threads) {
  if (threads < 0 || threads > 4096)
    RaiseValue("threads = " + std::to_string(threads) +
               ": give 1 to 4096, or None for one per CPU the process may run on");
  const Result<GridPlan> plan = PlanGrid(setup, nullptr, GridNamesFor(FieldNaming::kPython));
  if (!plan.ok()) RaiseValue(plan.error);
  if (plan.value.columns == 0 || plan.value.rows == 0) {
    RaiseValue("the grid has no samples (" + std::to_string(plan.value.columns) + " columns x " +
               std::to_string(plan.value.rows) + " rows): xmin must be below xmax and ymin below ymax");
  }
  return plan.value;
}

// The options of a run from Python over the grid: its samples kept in
// `raster`, a picture the grid's size, stopped through `stop`.
RunOptions GridRun(const SynthesisParameters& setup, SynthesisMode mode, int threads, HologramRaster& raster,
                   std::atomic<bool>& stop) {
  RunOptions run;
  run.parameters = setup;
  run.model = mode;
  run.blankSize = HologramSize{.grid = true};
  run.keepRaster = &raster;
  run.threads = threads;
  run.cancel = &stop;
  return run;
}

// A finished run as Python gets it: a cancelled one raises KeyboardInterrupt,
// a failed one ValueError; else its summary with the run's warnings.
HologramSummary SummaryOfRun(const RunSummary& summary, SynthesisMode mode, const SynthesisParameters& setup,
                             const ObjectMask& mask, const GridPlan& plan, const DarkPixelCount& dark, int threshold) {
  if (summary.failure == RunFailure::kCancelled) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  if (!summary.ok()) RaiseValue(summary.error);
  HologramSummary told;
  static_cast<RunSummary&>(told) = summary;
  told.warnings = RunWarnings(mode, setup, mask, plan, summary, dark, threshold);
  told.model = ModelName(mode);
  return told;
}

// The set-up is taken by value, here and below: the run reads it on a thread of
// its own while Python code (progress, another thread) may change the object.
std::pair<py::array, HologramSummary> Hologram(const py::object& maskSource, const SynthesisParameters setup,
                                               const std::string& model, const std::string& engineName, int threads,
                                               const py::object& progress, int threshold,
                                               std::optional<std::pair<std::int64_t, std::int64_t>> counts,
                                               const std::string& objectName, std::optional<std::uint64_t> randomPhase,
                                               const py::object& levelsGiven, const py::object& grayMapGiven) {
  const ObjectKind object = RequireObjectNamed(objectName);
  const SynthesisMode mode = RequireModelNamed(model);
  const Engine engine = RequireEngineNamed(engineName);
  const CallLevels levels = LevelsOfCall(levelsGiven, grayMapGiven);
  const GridPlan plan = RequireRunGrid(setup, threads);
  // A picture given as an array was scanned in Python, which counted it.
  DarkPixelCount dark;
  if (counts) dark = {counts->first, counts->second};
  const ObjectMask& mask = MaskOf(maskSource, threshold, counts ? nullptr : &dark, object);

  std::atomic<bool> stop{false};
  HologramRaster raster;
  RunOptions run = GridRun(setup, mode, threads, raster, stop);
  run.engine = engine;
  run.levels = levels.levels;
  run.grayMap = levels.grayMap;
  run.randomPhaseSeed = randomPhase;
  TickCounter counter;
  RunSummary summary;
  RunReporting([&] { summary = Synthesize(run, mask, counter); }, counter, stop, progress, PlannedTicks(setup, plan));
  HologramSummary told = SummaryOfRun(summary, mode, setup, mask, plan, dark, threshold);
  if (raster.grayLevels) return {LevelsOfRaster(raster.picture, levels), std::move(told)};

  // Sample (c, r) is pixel (c, r) of the grid-sized raster, a 1-bit picture
  // whose rows are held bottom first, as the array's are: [r, c]. Its bits
  // run from the top bit of each byte down.
  // Eight samples at a time, from a table of what each byte holds: this
  // copy is most of what a call adds to the run itself.
  const Picture& picture = raster.picture;
  const py::ssize_t rows = picture.height(), columns = picture.width();
  py::array_t<bool> samples({rows, columns});
  bool* out = samples.mutable_data();
  const bool whiteIsOne = raster.whiteIndex == 1;
  std::array<std::array<bool, 8>, 256> unpacked{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned bit = 0; bit < 8; ++bit) unpacked[byte][bit] = (((byte >> (7 - bit)) & 1) != 0) == whiteIsOne;
  }
  const py::ssize_t wholeBytes = columns / 8;
  for (py::ssize_t r = 0; r < rows; ++r) {
    const std::uint8_t* bits = picture.row(static_cast<std::int32_t>(r)).data();
    bool* row = out + r * columns;
    for (py::ssize_t b = 0; b < wholeBytes; ++b) std::memcpy(row + 8 * b, unpacked[bits[b]].data(), 8);
    for (py::ssize_t c = 8 * wholeBytes; c < columns; ++c) row[c] = unpacked[bits[c >> 3]][c & 7];
  }
  return {std::move(samples), std::move(told)};
}

// field(): the complex sum at every sample of the grid (SynthesizeField), as
// hologram() runs it, with the GIL released and the same progress ticks; the
// array is [r, c] for the sample at (x_c, y_r), as hologram()'s is.
std::pair<py::array_t<std::complex<double>>, HologramSummary> ComplexFieldOf(
    const py::object& maskSource, const SynthesisParameters setup, const std::string& model, int threads,
    const py::object& progress, int threshold, std::optional<std::pair<std::int64_t, std::int64_t>> counts) {
  const SynthesisMode mode = RequireModelNamed(model);
  const GridPlan plan = RequireRunGrid(setup, threads);
  DarkPixelCount dark;
  if (counts) dark = {counts->first, counts->second};
  const ObjectMask& mask = MaskOf(maskSource, threshold, counts ? nullptr : &dark);

  std::atomic<bool> stop{false};
  HologramRaster raster;
  const RunOptions run = GridRun(setup, mode, threads, raster, stop);
  TickCounter counter;
  RunSummary summary;
  ComplexField field;
  RunReporting([&] { summary = SynthesizeField(run, mask, counter, field); }, counter, stop, progress,
               PlannedTicks(setup, plan));
  HologramSummary told = SummaryOfRun(summary, mode, setup, mask, plan, dark, threshold);
  py::array_t<std::complex<double>> values(
      {static_cast<py::ssize_t>(field.rows), static_cast<py::ssize_t>(field.columns)});
  std::copy(field.values.begin(), field.values.end(), values.mutable_data());
  return {std::move(values), std::move(told)};
}

// Returns the warnings of the grid's coverage of the picture, as a run's.
std::vector<std::string> WriteHologram(const py::object& path, const py::array& samplesArray,
                                       const SynthesisParameters setup, const py::object& templatePath,
                                       const std::optional<std::string>& sizeText,
                                       const std::optional<std::string>& formatName,
                                       const std::optional<std::string>& model, const py::dict& texts,
                                       const std::optional<std::string>& objectName,
                                       std::optional<std::uint64_t> randomPhase, const py::object& levelsGiven,
                                       const py::object& grayMapGiven) {
  const ObjectKind object = objectName ? RequireObjectNamed(*objectName) : ObjectKind::kBinary;
  const CallLevels levels = LevelsOfCall(levelsGiven, grayMapGiven);
  const RasterLevels rasterLevels{levels.levels, levels.grayMap};
  // Read first, as a set-up's texts always were: one that no longer reads is refused before any file is looked at.
  const FieldTexts recorded = RecordedTexts(texts, setup);
  const std::string fileName = FileNameOf(path, "path");
  const std::optional<std::string> templateName =
      templatePath.is_none() ? std::nullopt : std::optional<std::string>(FileNameOf(templatePath, "template"));
  const Result<GridPlan> plan = PlanGrid(setup, nullptr, GridNamesFor(FieldNaming::kPython));
  if (!plan.ok()) RaiseValue(plan.error);
  RequireMatrix(samplesArray, "the hologram");
  if (samplesArray.shape(0) != plan.value.rows || samplesArray.shape(1) != plan.value.columns) {
    RaiseValue("the hologram has " + std::to_string(samplesArray.shape(0)) + " rows x " +
               std::to_string(samplesArray.shape(1)) + " columns, but the set-up's grid has " +
               std::to_string(plan.value.rows) + " x " + std::to_string(plan.value.columns));
  }
  if (templateName && sizeText) RaiseValue("give a template or a size, not both");
  Result<HologramRaster> opened;
  if (sizeText) {
    const Result<HologramSize> size = ParseHologramSize(*sizeText, "size");
    if (!size.ok()) RaiseValue(size.error);
    const std::int64_t width = size.value.grid ? plan.value.columns : size.value.width;
    const std::int64_t height = size.value.grid ? plan.value.rows : size.value.height;
    opened = OpenBlankHologramRaster(
        width, height, "the hologram size " + std::to_string(width) + " x " + std::to_string(height), rasterLevels);
    if (!opened.ok()) RaiseValue(opened.error);
  } else {
    const std::string name = templateName.value_or("none.bmp");
    opened = OpenHologramRaster(name, rasterLevels);
    if (!opened.ok()) Raise(opened);
  }
  if (Result<> writable = CheckOutputFile(fileName); !writable.ok()) Raise(writable);
  HologramRaster& raster = opened.value;
  // An array of levels is checked whole before anything is written.
  std::optional<py::array_t<long long, py::array::forcecast>> levelArray;
  if (levels.gray()) {
    if (const char kind = samplesArray.dtype().kind(); kind != 'i' && kind != 'u') {
      RaiseValue("the hologram's elements are " + py::cast<std::string>(py::str(py::handle(samplesArray.dtype()))) +
                 "; a hologram of levels holds whole numbers, each sample's level");
    }
    levelArray.emplace(samplesArray);
    const auto at = levelArray->unchecked<2>();
    for (py::ssize_t r = 0; r < at.shape(0); ++r) {
      for (py::ssize_t c = 0; c < at.shape(1); ++c) {
        if (at(r, c) < 0 || at(r, c) >= levels.levels) {
          RaiseValue("the hologram's element [" + std::to_string(r) + ", " + std::to_string(c) + "] is " +
                     std::to_string(at(r, c)) + ", which is no level of " + std::to_string(levels.levels));
        }
      }
    }
  }
  const ElementReader samples(levels.gray() ? py::array(py::array_t<bool>({1, 1})) : samplesArray, "the hologram");
  ImageFormat format = FormatOfName(fileName);
  if (formatName) {
    if (*formatName != "bmp" && *formatName != "png") RaiseValue("format " + Quoted(*formatName) + ": bmp or png");
    format = *formatName == "png" ? ImageFormat::kPng : ImageFormat::kBmp;
  }
  std::vector<PngText> chunks;
  if (format == ImageFormat::kPng) {
    chunks = HologramPngTexts(recorded, model ? RequireModelNamed(*model) : SynthesisMode::Pixels, object, randomPhase);
    if (!model) {  // no model is known, so none is said
      std::erase_if(chunks, [](const PngText& chunk) { return chunk.keyword == "model"; });
    }
    for (PngText& level : LevelPngTexts(levels.levels, levels.grayMap)) chunks.push_back(std::move(level));
  }
  // Taking the samples and compressing a large picture take seconds: both go
  // to a thread of their own, so that Ctrl-C stops them as it stops a run. A
  // cancel seen before the rename leaves the file as it was.
  std::atomic<bool> stop{false};
  TickCounter none;
  Result<> saved;
  RunReporting(
      [&] {
        for (py::ssize_t r = 0; r < samplesArray.shape(0); ++r) {
          if (CancelRequested(&stop)) {
            saved = CancelledFailure();
            return;
          }
          if (levelArray) {
            const auto at = levelArray->unchecked<2>();
            for (py::ssize_t c = 0; c < at.shape(1); ++c) {
              PutHologramLevel(raster, static_cast<std::int32_t>(c), static_cast<std::int32_t>(r),
                               static_cast<int>(at(r, c)));
            }
            continue;
          }
          samples.ForEachInRow(r, [&](py::ssize_t c, bool white) {
            PutHologramSample(raster, static_cast<std::int32_t>(c), static_cast<std::int32_t>(r),
                              white ? kWhite : kBlack);
          });
        }
        saved = SaveHologramRaster(raster, fileName, &stop, format, chunks, setup.delta);
      },
      none, stop, py::none(), 0);
  if (!saved.ok()) Raise(saved);
  return DescribeCoverage(plan.value.columns, plan.value.rows, raster.picture.width(), raster.picture.height(),
                          sizeText.has_value(), FieldNaming::kPython);
}

// The plan of a run (app/run_plan.h) as the command line's plan --json
// gives it; the package reads it into a dict. The picture is the template's
// (none.bmp when neither it nor `size` is given) or a blank one of `size`, as
// write_hologram would make it.
std::string PlanRun(const py::object& maskSource, const SynthesisParameters setup, const std::string& model,
                    const std::optional<std::string>& sizeText, const py::object& templatePath,
                    const std::string& objectName, std::optional<std::uint64_t> randomPhase,
                    const py::object& levelsGiven, const py::object& grayMapGiven) {
  const ObjectKind object = RequireObjectNamed(objectName);
  const CallLevels levels = LevelsOfCall(levelsGiven, grayMapGiven);
  const SynthesisMode mode = RequireModelNamed(model);
  const Result<GridPlan> grid = PlanGrid(setup, nullptr, GridNamesFor(FieldNaming::kPython));
  if (!grid.ok()) RaiseValue(grid.error);
  if (!templatePath.is_none() && sizeText) RaiseValue("give a template or a size, not both");
  const ObjectMask& mask = MaskOf(maskSource, 0, nullptr, object);
  RunOptions run;
  std::string from;
  if (sizeText) {
    const Result<HologramSize> size = ParseHologramSize(*sizeText, "size");
    if (!size.ok()) RaiseValue(size.error);
    run.blankSize = size.value;
    from = "size " + *sizeText;
  } else {
    run.templateFileName = templatePath.is_none() ? "none.bmp" : FileNameOf(templatePath, "template");
    from = "template " + Quoted(run.templateFileName);
  }
  run.levels = levels.levels;
  run.grayMap = levels.grayMap;
  const Result<HologramRaster> raster = OpenRunRaster(run, grid.value);
  if (!raster.ok()) Raise(raster);
  PlanRequest request;
  request.parameters = setup;
  request.mode = mode;
  request.mask = &mask;
  request.grid = grid.value;
  const Picture& picture = raster.value.picture;
  request.pictureWidth = picture.width();
  request.pictureHeight = picture.height();
  request.pictureFrom = from;
  request.levels = levels.levels;
  request.grayMap = levels.grayMap;
  request.grayPicture = raster.value.grayPicture;
  request.rasterBytes = static_cast<std::uint64_t>(picture.rowStride()) * static_cast<std::uint64_t>(picture.height());
  if (IsFileName(maskSource)) {
    const Result<Picture> input =
        ReadPictureFile(FileNameOf(maskSource, "mask"), kInputPictureLimits, PictureRole::kInput);
    if (!input.ok()) Raise(input, "input ");
    request.inputBytes =
        static_cast<std::uint64_t>(input.value.rowStride()) * static_cast<std::uint64_t>(input.value.height());
  } else {
    request.inputBytes = static_cast<std::uint64_t>(py::array::ensure(maskSource).nbytes());
  }
  request.threads = UsableCpus();
  request.randomPhaseSeed = randomPhase;
  request.warnings = SetupWarnings(mode, setup, mask, grid.value);
  return PlanJson(MakeRunPlan(request));
}

py::array_t<std::uint8_t> ReadPicture(const py::object& path) {
  const std::string fileName = FileNameOf(path, "path");
  const Result<Picture> picture = ReadPictureFile(fileName);
  if (!picture.ok()) Raise(picture, picture.kind == FailureKind::kUnreadable ? "picture " : "");
  const Picture& p = picture.value;
  py::array_t<std::uint8_t> out(
      {static_cast<py::ssize_t>(p.height()), static_cast<py::ssize_t>(p.width()), py::ssize_t{3}});
  auto at = out.mutable_unchecked<3>();
  for (std::int32_t j = 0; j < p.height(); ++j) {
    for (std::int32_t i = 0; i < p.width(); ++i) {
      const Colour colour = ColourAt(p, i, p.height() - 1 - j);
      at(j, i, 0) = RedOf(colour);
      at(j, i, 1) = GreenOf(colour);
      at(j, i, 2) = BlueOf(colour);
    }
  }
  return out;
}

py::array_t<bool> ObjectPoints(const py::object& path, int threshold) {
  const ObjectMask& mask = MaskOf(py::bytes(FileNameOf(path, "path")), threshold);
  py::array_t<bool> out({static_cast<py::ssize_t>(mask.maskHeight), static_cast<py::ssize_t>(mask.maskWidth)});
  auto at = out.mutable_unchecked<2>();
  for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
    for (std::int32_t i = 0; i < mask.maskWidth; ++i) at(j, i) = mask.at(i, j) != 0;
  }
  return out;
}

// Without `given` numbers, a hologram file's are those it records in its text
// chunks (its ignored chunks' warnings go to `warnings`), and an array's the
// built-in ones. `maskSource` (None, or what hologram() takes) and `model`
// place the object points, only to warn of those outside the window, as the
// command line's reconstruct --input does.
std::pair<py::array_t<double>, ReconstructionFacts> ReconstructHologram(
    const py::object& source, const std::optional<SynthesisParameters> given, std::optional<double> distance, int size,
    bool subtractMean, int threads, const py::object& maskSource, const std::string& model, int threshold,
    const py::object& window, const std::string& objectName, const py::object& levelsGiven,
    const py::object& grayMapGiven) {
  const ObjectKind object = RequireObjectNamed(objectName);
  const CallLevels levels = LevelsOfCall(levelsGiven, grayMapGiven);
  std::optional<PlateLevels> plateLevels;
  if (levels.given) plateLevels = PlateLevels{levels.levels, levels.grayMap};
  Picture plate;
  SynthesisParameters setup = given.value_or(SynthesisParameters{});
  std::string setupFrom = given ? "setup" : "built-in";
  std::vector<std::string> chunkWarnings;
  std::string named = "the hologram";
  if (IsFileName(source)) {
    const std::string fileName = FileNameOf(source, "h");
    named += " " + Quoted(fileName);
    std::vector<PngText> texts;
    Result<Picture> read = ReadPictureFile(fileName, {}, PictureRole::kTemplate, &texts);
    if (!read.ok()) Raise(read, "hologram ");
    plate = std::move(read.value);
    if (!levels.given) {
      Result<std::optional<PlateLevels>> recorded = LevelsOfHologramTexts(texts, fileName);
      if (!recorded.ok()) RaiseValue(recorded.error + "; give levels= (and gray_map=) to read it otherwise");
      plateLevels = std::move(recorded.value);
    }
    if (!given) {
      const HologramSetup recorded = SetupOfHologramTexts(texts, fileName);
      const Result<SynthesisParameters> numbers = ReadParameterTexts(recorded.texts, FieldNaming::kPython);
      if (!numbers.ok()) RaiseValue(numbers.error);
      setup = numbers.value;
      for (const FieldInfo& entry : kFields) {
        if (entry.parameter != nullptr && recorded.texts[entry.field]) setupFrom = "hologram";
      }
      SetupSources none{};
      none.fill(SetupSource::kBuiltIn);
      chunkWarnings = WarningsOfIgnoredChunks(recorded, none, false);
    }
  } else {
    const py::array array = py::array::ensure(source);
    if (!array) RaiseValue("the hologram must be a file name or a 2-D array of booleans (True: white)");
    // An array of levels (hologram(..., levels=N)) is read as those levels.
    plate = levels.gray() ? PictureOfLevels(array, levels) : PictureOfSamples(array);
  }
  const SynthesisMode mode = RequireModelNamed(model);
  std::vector<ObjectPosition> objects;
  if (!maskSource.is_none()) objects = ObjectPositions(MaskOf(maskSource, threshold, nullptr, object), mode, setup);
  ReconstructionOptions options;
  options.distance = distance;
  options.size = size;
  options.subtractMean = subtractMean;
  options.threads = threads;
  options.names = ReconstructionNamesFor(FieldNaming::kPython);
  options.levels = plateLevels;
  if (!plateLevels && IsFileName(source)) {
    if (Result<> binary = CheckTwoColours(plate, setup, named, "levels=N, and gray_map= if one was used");
        !binary.ok()) {
      RaiseValue(binary.error);
    }
  }
  if (py::isinstance<py::str>(window)) {
    if (window.cast<std::string>() != "object") {
      RaiseValue("window = " + Quoted(window.cast<std::string>()) +
                 " is not a window: it is None, \"object\" or (x0, x1, y0, y1) in mm");
    }
    const std::optional<ImageWindow> framed = ObjectWindow(objects);
    if (!framed) {
      RaiseValue("window = \"object\": there are no object points to frame (give the mask or the picture)");
    }
    options.window = *framed;
  } else if (!window.is_none()) {
    std::vector<double> numbers;
    try {
      numbers = window.cast<std::vector<double>>();
    } catch (const py::cast_error&) {
      numbers.clear();
    }
    if (numbers.size() != 4) {
      RaiseValue("window is not a window: it is None, \"object\" or four numbers (x0, x1, y0, y1) in mm");
    }
    options.window = ImageWindow{numbers[0], numbers[1], numbers[2], numbers[3]};
  }
  std::atomic<bool> stop{false};
  options.cancel = &stop;
  Result<Reconstruction> image;
  TickCounter none;
  RunReporting([&] { image = tessarine::Reconstruct(plate, setup, options); }, none, stop, py::none(), 0);
  if (!image.ok()) Raise(image);
  const Reconstruction& r = image.value;
  const py::ssize_t m = r.size;
  py::array_t<double> intensity({m, m});
  std::memcpy(intensity.mutable_data(), r.intensity.data(), r.intensity.size() * sizeof(double));
  ReconstructionFacts facts = FactsOf(r, subtractMean);
  facts.warnings.insert(facts.warnings.begin(), chunkWarnings.begin(), chunkWarnings.end());
  facts.setupFrom = setupFrom;
  if (r.plateLevels == 2) {
    if (std::optional<std::string> blank = OneColourWarning(r, named)) facts.warnings.push_back(*blank);
  }
  if (std::optional<std::string> wrapped = WindowWarning(objects, r, FieldNaming::kPython)) {
    facts.warnings.push_back(std::move(*wrapped));
  }
  if (std::optional<std::string> outside = ChosenWindowWarning(objects, r)) facts.warnings.push_back(*outside);
  if (std::optional<std::string> small = SmallObjectWarning(objects, r, "window=\"object\"")) {
    facts.warnings.push_back(std::move(*small));
  }
  return {std::move(intensity), std::move(facts)};
}

}  // namespace
}  // namespace tessarine

PYBIND11_MODULE(_tessarine, m) {
  using namespace tessarine;
  m.doc() = "The compiled core of tessarine; use the tessarine package, which documents it.";
  m.attr("version") = kVersion;

  // The nine numbers by their Python names, one attribute per row of the
  // field table; fields lists them in the table's order.
  py::class_<SynthesisParameters> parameters(
      m, "SynthesisParameters",
      "The nine numbers of a run, by name (keyword arguments); those not given are the built-in set-up's.");
  parameters.def(py::init([](const py::kwargs& given) {
    SynthesisParameters p;
    for (const auto& [name, value] : given) {
      const std::string key = py::str(name).cast<std::string>();
      const FieldInfo* entry = NumberNamed(key, NameStyle::kPython);
      if (entry == nullptr) throw py::type_error("SynthesisParameters() has no number called " + Quoted(key));
      try {
        p.*entry->parameter = value.cast<double>();  // as an attribute takes it: floats, ints, __float__
      } catch (const py::cast_error&) {
        throw py::type_error(key + " = " + py::repr(value).cast<std::string>() + " is not a number");
      }
    }
    return p;
  }));
  py::list fields;
  for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
    const std::string name = NameOf(kFields[n], NameStyle::kPython);
    parameters.def_readwrite(name.c_str(), kFields[n].parameter);
    fields.append(name);
  }
  parameters.attr("fields") = py::tuple(fields);
  parameters.def(
      "as_dict",
      [](const SynthesisParameters& p) {
        py::dict numbers;
        for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
          numbers[py::str(NameOf(kFields[n], NameStyle::kPython))] = p.*kFields[n].parameter;
        }
        return numbers;
      },
      "The numbers by name, in the table's order.");
  parameters.def("__repr__", [](const SynthesisParameters& p) {
    std::string text = "SynthesisParameters(";
    for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
      text += (n == 0 ? "" : ", ") + NameOf(kFields[n], NameStyle::kPython) + "=" +
          py::repr(py::float_(p.*kFields[n].parameter)).cast<std::string>();
    }
    return text + ")";
  });

  BindRecord<SetupReading>(m, "SetupReading", "A set-up as read from texts or a file.",
                           [](const auto& visit) { VisitSetupReading(visit); });
  BindRecord<HologramSummary>(m, "HologramSummary", "What a run did: hologram(..., summary=True) gives it as a dict.",
                              [](const auto& visit) { VisitHologramSummary(visit); });
  BindRecord<ReconstructionFacts>(m, "ReconstructionFacts", "A reconstruction's fields but its intensity.",
                                  [](const auto& visit) { VisitReconstructionFacts(visit); });

  m.def("read_texts", &ReadTexts, py::arg("texts"));
  m.def("read_setup_file", &ReadSetup, py::arg("path"));
  m.def("read_hologram_setup", &ReadRecordedSetup, py::arg("path"));
  m.def("hologram", &Hologram, py::arg("mask"), py::arg("parameters"), py::arg("model"), py::arg("engine"),
        py::arg("threads"), py::arg("progress"), py::arg("threshold") = 0, py::arg("counts") = py::none(),
        py::arg("object") = "binary", py::arg("random_phase") = py::none(), py::arg("levels") = py::none(),
        py::arg("gray_map") = py::none());
  m.def("field", &ComplexFieldOf, py::arg("mask"), py::arg("parameters"), py::arg("model"), py::arg("threads"),
        py::arg("progress"), py::arg("threshold") = 0, py::arg("counts") = py::none());
  m.def("write_hologram", &WriteHologram, py::arg("path"), py::arg("h"), py::arg("parameters"), py::arg("template"),
        py::arg("size"), py::arg("format"), py::arg("model"), py::arg("texts"), py::arg("object") = py::none(),
        py::arg("random_phase") = py::none(), py::arg("levels") = py::none(), py::arg("gray_map") = py::none());
  m.def("plan", &PlanRun, py::arg("mask"), py::arg("parameters"), py::arg("model"), py::arg("size"),
        py::arg("template"), py::arg("object") = "binary", py::arg("random_phase") = py::none(),
        py::arg("levels") = py::none(), py::arg("gray_map") = py::none());
  m.def("read_picture", &ReadPicture, py::arg("path"));
  m.def("object_points", &ObjectPoints, py::arg("path"), py::arg("threshold") = 0);
  m.attr("dark_level") = kDarkLevel;
  m.def("reconstruct", &ReconstructHologram, py::arg("h"), py::arg("parameters"), py::arg("distance"), py::arg("size"),
        py::arg("subtract_mean"), py::arg("threads"), py::arg("mask") = py::none(), py::arg("model") = "pixels",
        py::arg("threshold") = 0, py::arg("window") = py::none(), py::arg("object") = "binary",
        py::arg("levels") = py::none(), py::arg("gray_map") = py::none());
  // A run the system has not the memory for is refused as the CLI refuses it.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::bad_alloc& e) {
      PyErr_SetString(PyExc_MemoryError, "not enough memory for this run (the pictures and the grid it was given)");
    }
  });
}
