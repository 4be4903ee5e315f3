#include "app/setup_file.h"

// The only file that includes toml++: Debian's package ships it compiled
// (libtomlplusplus.so, with TOML_HEADER_ONLY=0 set by its CMake target), so this
// one translation unit pays for its declarations and nothing else sees them.
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "app/field_text.h"
#include "app/hologram_size.h"
#include "app/phase_levels.h"
#include "app/process_command.h"
#include "synthesis/atomic_file.h"
#include "synthesis/byte_source.h"
#include "synthesis/quoted.h"
#include "synthesis/random_phase.h"
#include "tessarine_version.h"

// The compiled library is the one with exceptions (its symbols live in
// toml::v3::ex); a build without them would look for toml::v3::noex and fail to
// link. Its parse errors are therefore thrown, and caught in ParseSetup.
static_assert(TOML_EXCEPTIONS, "the system's toml++ library reports parse errors by throwing");

namespace tessarine {

namespace {

enum class KeyKind { kNumber, kInput, kModel, kTemplate, kSize, kThreshold, kObject, kRandomPhase, kLevels, kGrayMap };

struct SetupKey {
  std::string_view name;
  KeyKind kind;
  const FieldInfo* field;  // for the numbers and the input; nullptr for the rest
};

// In the order FormatSetup writes them: the table's, then the choices.
constexpr std::size_t kKeyCount = kNumericFieldCount + 9;
constexpr std::array<SetupKey, kKeyCount> kKeys = [] {
  std::array<SetupKey, kKeyCount> keys{};
  for (std::size_t n = 0; n < kNumericFieldCount; ++n) keys[n] = {KeyOf(kFields[n]), KeyKind::kNumber, &kFields[n]};
  const FieldInfo& input = InfoOf(Field::kInputFile);
  keys[kNumericFieldCount] = {KeyOf(input), KeyKind::kInput, &input};
  keys[kNumericFieldCount + 1] = {"model", KeyKind::kModel, nullptr};
  keys[kNumericFieldCount + 2] = {"template", KeyKind::kTemplate, nullptr};
  keys[kNumericFieldCount + 3] = {"size", KeyKind::kSize, nullptr};
  keys[kNumericFieldCount + 4] = {"threshold", KeyKind::kThreshold, nullptr};
  keys[kNumericFieldCount + 5] = {"object", KeyKind::kObject, nullptr};
  keys[kNumericFieldCount + 6] = {"random-phase", KeyKind::kRandomPhase, nullptr};
  keys[kNumericFieldCount + 7] = {"levels", KeyKind::kLevels, nullptr};
  keys[kNumericFieldCount + 8] = {"gray-map", KeyKind::kGrayMap, nullptr};
  return keys;
}();

constexpr std::string_view kOutputKey = KeyOf(InfoOf(Field::kOutputFile));

const SetupKey* FindKey(std::string_view name) {
  for (const SetupKey& key : kKeys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

std::string KeyList() {
  std::string list;
  for (const SetupKey& key : kKeys) list += (list.empty() ? "" : ", ") + std::string(key.name);
  return list;
}

// The same checks for a set-up being read and one about to be written, so that
// a written file always reads back. `where` names the file (and line) and key.

Result<> CheckNumber(std::string_view text, const FieldInfo& entry, const std::string& where) {
  // As the command line: an empty text would read as 0, and is far more likely
  // a value that was never filled in; a longer one than the dialog's box holds
  // is refused whole rather than cut.
  if (text.empty()) return Failure(where + ": no number was given (write 0 for zero)");
  if (text.size() > entry.length) {
    return Failure(where + ": " + Quoted(text) + " is longer than the " + std::to_string(entry.length) +
                   " characters a number may have");
  }
  const Result<double> read = ReadNumericField(text, where);
  if (!read.ok()) return Failure(read.error);
  return {};
}

Result<> CheckFileName(std::string_view text, const std::string& where) {
  if (text.empty()) return Failure(where + ": is empty; name a file");
  // The system would end the name at the NUL and open some other file.
  if (text.find('\0') != std::string_view::npos) {
    return Failure(where + ": " + Quoted(text) + " holds a NUL character, which no file name can");
  }
  return {};
}

Result<> CheckSize(std::string_view text, const std::string& where) {
  const auto size = ParseHologramSize(text, where);  // only whether it is one matters here
  if (!size.ok()) return Failure(size.error);
  return {};
}

// As the command line reads --threshold: decimal digits only, so that 010 or
// 1e2 is not taken for something the user did not write.
Result<> CheckThreshold(std::string_view text, const std::string& where) {
  if (text.empty()) return Failure(where + ": no number was given");
  if (text.find_first_not_of("0123456789") != std::string_view::npos) {
    return Failure(where + ": " + Quoted(text) + " is not a whole number in decimal digits (0-9 only)");
  }
  int value = 0;
  for (const char digit : text) {
    value = value * 10 + (digit - '0');
    if (value > kMostThreshold) break;
  }
  if (value > kMostThreshold) {
    return Failure(where + ": " + Quoted(text) + " is outside 0 to " + std::to_string(kMostThreshold));
  }
  return {};
}

Result<> CheckRandomPhase(std::string_view text, const std::string& where) {
  const Result<std::uint64_t> seed = ReadRandomPhaseSeed(text, where);
  if (!seed.ok()) return Failure(seed.error);
  return {};
}

Result<> CheckLevels(std::string_view text, const std::string& where) {
  const Result<int> levels = ReadLevelsText(text, where);
  if (!levels.ok()) return levels.failure();
  return {};
}

Failure BothTemplateAndSize(const std::string& where, std::string_view other, std::string_view otherLine) {
  return Failure(where + ": cannot be given with " + Quoted(other) + std::string(otherLine) +
                 ": the template gives the hologram its size, so a set-up has one or the other");
}

std::string_view TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// A number's text exactly as the file spells it. The parsed value will not do:
// printing a double back need not give the digits that were read (0.00066 is
// read by the field reader one unit in the last place below the nearest
// double), and it would turn 1e-3, +5 or 0x10 into decimals the field reader
// never sees.
std::optional<std::string_view> SourceText(std::string_view document, const toml::source_region& region) {
  if (region.begin.line != region.end.line) return std::nullopt;
  const std::optional<std::size_t> begin = detail::ByteOffsetOf(document, region.begin.line, region.begin.column);
  const std::optional<std::size_t> end = detail::ByteOffsetOf(document, region.end.line, region.end.column);
  if (!begin || !end || *end <= *begin) return std::nullopt;
  return document.substr(*begin, *end - *begin);
}

Result<std::string> NumberText(const toml::node& node, std::string_view document, const std::string& where) {
  if (const toml::value<std::string>* text = node.as_string()) return text->get();
  if (node.is_integer() || node.is_floating_point()) {
    const std::optional<std::string_view> text = SourceText(document, node.source());
    if (!text) return Failure(where + ": the number's text could not be found in the file");
    return std::string(*text);
  }
  return Failure(where + ": must be a number, bare (2500) or in quotes (\"2500\"), not " + std::string(TypeName(node)));
}

Result<std::string> StringValue(const toml::node& node, const std::string& where, std::string_view what) {
  if (const toml::value<std::string>* text = node.as_string()) return text->get();
  return Failure(where + ": must be " + std::string(what) + ", not " + std::string(TypeName(node)));
}

// Reads one key's value into the set-up.
Result<> ReadEntry(const SetupKey& key, const toml::node& node, std::string_view document, const std::string& where,
                   Setup& setup) {
  switch (key.kind) {
    case KeyKind::kNumber: {
      Result<std::string> text = NumberText(node, document, where);
      if (!text.ok()) return Failure(text.error);
      if (Result<> checked = CheckNumber(text.value, *key.field, where); !checked.ok()) return checked;
      setup.texts[key.field->field] = std::move(text.value);
      return {};
    }
    case KeyKind::kInput:
    case KeyKind::kTemplate:
    case KeyKind::kGrayMap: {
      Result<std::string> name = StringValue(node, where, "a file name in quotes");
      if (!name.ok()) return Failure(name.error);
      if (Result<> checked = CheckFileName(name.value, where); !checked.ok()) return checked;
      if (key.kind == KeyKind::kInput) {
        setup.texts[Field::kInputFile] = std::move(name.value);
      } else if (key.kind == KeyKind::kGrayMap) {
        setup.grayMapFileName = std::move(name.value);
      } else {
        setup.templateFileName = std::move(name.value);
      }
      return {};
    }
    case KeyKind::kLevels: {
      if (!node.is_integer() && !node.is_string()) {
        return Failure(where + ": must be a whole number 2 to 256, bare (16) or in quotes (\"16\"), not " +
                       std::string(TypeName(node)));
      }
      Result<std::string> text = NumberText(node, document, where);
      if (!text.ok()) return Failure(text.error);
      if (Result<> checked = CheckLevels(text.value, where); !checked.ok()) return checked;
      setup.levels = std::move(text.value);
      return {};
    }
    case KeyKind::kModel: {
      const Result<std::string> word = StringValue(node, where, "\"pixels\" or \"rectangle\"");
      if (!word.ok()) return Failure(word.error);
      if (const std::optional<SynthesisMode> mode = ModelNamed(word.value)) {
        setup.mode = *mode;
        return {};
      }
      return Failure(where + ": " + Quoted(word.value) + " is not a model: write \"pixels\" or \"rectangle\"");
    }
    case KeyKind::kSize: {
      Result<std::string> size = StringValue(node, where, "a size in quotes, e.g. \"1000x1000\" or \"grid\"");
      if (!size.ok()) return Failure(size.error);
      if (Result<> checked = CheckSize(size.value, where); !checked.ok()) return checked;
      setup.size = std::move(size.value);
      return {};
    }
    case KeyKind::kThreshold: {
      if (!node.is_integer() && !node.is_string()) {
        return Failure(where + ": must be a whole number 0 to " + std::to_string(kMostThreshold) +
                       ", bare (100) or in quotes (\"100\"), not " + std::string(TypeName(node)));
      }
      Result<std::string> text = NumberText(node, document, where);
      if (!text.ok()) return Failure(text.error);
      if (Result<> checked = CheckThreshold(text.value, where); !checked.ok()) return checked;
      setup.threshold = std::move(text.value);
      return {};
    }
    case KeyKind::kObject: {
      const Result<std::string> word = StringValue(node, where, "\"binary\" or \"gray\"");
      if (!word.ok()) return Failure(word.error);
      if (const std::optional<ObjectKind> kind = ObjectKindNamed(word.value)) {
        setup.object = *kind;
        return {};
      }
      return Failure(where + ": " + Quoted(word.value) + " is not an object: write \"binary\" or \"gray\"");
    }
    case KeyKind::kRandomPhase: {
      // A seed above TOML's largest integer, 2^63 - 1, can only be written in quotes.
      if (!node.is_integer() && !node.is_string()) {
        return Failure(where + ": must be a seed, a whole number bare (7) or in quotes (\"7\"), not " +
                       std::string(TypeName(node)));
      }
      Result<std::string> text = NumberText(node, document, where);
      if (!text.ok()) return Failure(text.error);
      if (Result<> checked = CheckRandomPhase(text.value, where); !checked.ok()) return checked;
      setup.randomPhase = std::move(text.value);
      return {};
    }
  }
  return Failure(where + ": is not a set-up key");
}

Result<Setup> ReadDocument(const toml::table& root, std::string_view document, std::string_view name) {
  // The table keeps its keys sorted; a user fixes a file from the top, so the
  // first fault in the file's own order is the one reported.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : root) entries.emplace_back(&key, &node);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position& pa = a.first->source().begin;
    const toml::source_position& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });

  Setup setup;
  std::optional<std::uint32_t> templateLine, sizeLine;
  for (const auto& [key, node] : entries) {
    const std::uint32_t line = key->source().begin.line;
    const std::string where = Quoted(name) + " line " + std::to_string(line) + ": key " + Quoted(key->str());
    if (key->str() == kOutputKey) {
      return Failure(where +
                     ": a set-up file never names the output, so that opening one can never write or "
                     "replace a file; name it with " +
                     std::string(InfoOf(Field::kOutputFile).option) + " or in the dialog's " +
                     Quoted(InfoOf(Field::kOutputFile).caption) + " box");
    }
    if (node->is_table()) {
      return Failure(where + ": is a table; a set-up file has none: write every key at the top, as key = value");
    }
    const SetupKey* known = FindKey(key->str());
    if (known == nullptr) return Failure(where + ": is not a set-up key; the keys are " + KeyList());
    if (Result<> read = ReadEntry(*known, *node, document, where, setup); !read.ok()) return Failure(read.error);
    if (known->kind == KeyKind::kTemplate) templateLine = line;
    if (known->kind == KeyKind::kSize) sizeLine = line;
    if (templateLine && sizeLine) {
      const bool sizeLast = known->kind == KeyKind::kSize;
      return BothTemplateAndSize(where, sizeLast ? "template" : "size",
                                 " (line " + std::to_string(sizeLast ? *templateLine : *sizeLine) + ")");
    }
  }
  return setup;
}

// The set-up file's folder as a prefix of its names: all up to its last '/',
// which is "" for a file in the working folder.
std::string_view FolderPrefix(std::string_view setupFileName) {
  const std::size_t slash = setupFileName.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : setupFileName.substr(0, slash + 1);
}

bool Exists(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0;
}

bool Missing(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The body of a TOML basic string: quotes, backslashes and the control
// characters TOML forbids there (all but tab, which is escaped too so that it
// shows) are escaped; everything else, UTF-8 included, is written as it is.
std::string TomlString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// toml++ names a key given twice from its own record of the line, which for a
// quoted key comes out garbled ('"fofocus" ' for "focus"). When the error's
// line holds one valid key = value (or [header]) whose key the lines before it
// already define at the top, that is the fault, and the key is named here
// instead. After a table header the line belongs to that table, and toml++'s
// own words stand.
struct RepeatedKey {
  std::string key;
  std::uint32_t firstLine;
};
std::optional<RepeatedKey> FindRepeatedKey(std::string_view document, std::uint32_t line) {
  const std::optional<std::size_t> start = detail::ByteOffsetOf(document, line, 1);
  if (!start) return std::nullopt;
  const std::string_view rest = document.substr(*start);
  try {
    const toml::table before = toml::parse(document.substr(0, *start));
    std::string_view lineText = rest.substr(0, rest.find('\n'));
    if (lineText.ends_with('\r')) lineText.remove_suffix(1);
    const toml::table here = toml::parse(lineText);
    if (here.size() != 1) return std::nullopt;
    for (const auto& [earlierKey, earlier] : before) {
      if (earlier.is_table() || earlier.is_array_of_tables()) return std::nullopt;
    }
    const toml::key& key = here.begin()->first;
    const auto first = before.find(key.str());
    if (first == before.end()) return std::nullopt;
    return RepeatedKey{std::string(key.str()), first->first.source().begin.line};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool IsTomlValue(std::string_view value) {
  try {
    (void)toml::parse("x = " + std::string(value));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A value TOML does not know bare (1000x1000, pixels, letter.bmp, .5, 007) is
// the likeliest slip in a hand-written set-up. When the error's line is
// `key = value` with such a value, and the value in quotes is one the key
// takes, the message says so; a line whose value is valid TOML (a duplicate
// key) gets no such advice.
std::string QuotingHint(std::string_view document, std::uint32_t line) {
  const std::optional<std::size_t> start = detail::ByteOffsetOf(document, line, 1);
  if (!start) return {};
  std::string_view text = document.substr(*start);
  text = text.substr(0, text.find('\n'));
  text = Trim(text.substr(0, text.find('#')));
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view keyName = Trim(text.substr(0, equals));
  const std::string_view value = Trim(text.substr(equals + 1));
  const SetupKey* key = FindKey(keyName);
  if (key == nullptr || value.empty() || std::string_view("\"'[{").find(value.front()) != std::string_view::npos ||
      IsTomlValue(value)) {
    return {};
  }
  const std::string where;
  bool fits = false;
  switch (key->kind) {
    case KeyKind::kNumber:
      fits = CheckNumber(value, *key->field, where).ok();
      break;
    case KeyKind::kInput:
    case KeyKind::kTemplate:
      fits = CheckFileName(value, where).ok();
      break;
    case KeyKind::kModel:
      fits = ModelNamed(value).has_value();
      break;
    case KeyKind::kSize:
      fits = CheckSize(value, where).ok();
      break;
    case KeyKind::kThreshold:
      fits = CheckThreshold(value, where).ok();
      break;
    case KeyKind::kObject:
      fits = ObjectKindNamed(value).has_value();
      break;
    case KeyKind::kRandomPhase:
      fits = CheckRandomPhase(value, where).ok();
      break;

    case KeyKind::kLevels:
      fits = CheckLevels(value, where).ok();
      break;
    case KeyKind::kGrayMap:
      fits = CheckFileName(value, where).ok();
      break;
  }
  if (!fits) return {};
  return "; write the value in quotes: " + std::string(keyName) + " = " + TomlString(value);
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?: the decimals that are TOML integers or floats
// as they stand and that the field reader takes too. TOML has no 007, .5 or
// 5., which the field reader does take; those go in quotes.
bool IsBareNumber(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  const auto digits = [&rest] {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    return n;
  };
  const std::size_t whole = digits();
  if (whole == 0 || (whole > 1 && rest.front() == '0')) return false;
  rest.remove_prefix(whole);
  if (!rest.empty()) {
    if (rest.front() != '.') return false;
    rest.remove_prefix(1);
    const std::size_t fraction = digits();
    if (fraction == 0 || fraction != rest.size()) return false;
  }
  // A whole part beyond 2147483647 is refused by the field reader; in quotes
  // it is at least refused with the field reader's message.
  return ReadNumericField(text, "").ok();
}

}  // namespace

Result<> CheckSetup(const Setup& setup, const std::string& fileName) {
  const auto where = [&fileName](std::string_view key) { return Quoted(fileName) + ": key " + Quoted(key); };
  const auto utf8 = [](std::string_view text, const std::string& at) -> Result<> {
    if (IsWellFormedUtf8(text)) return {};
    return Failure(at + ": " + Quoted(text) + " is not UTF-8 text, which a TOML file cannot hold");
  };
  for (const SetupKey& key : kKeys) {
    const std::optional<std::string>* text = nullptr;
    if (key.field != nullptr) text = &setup.texts[key.field->field];
    if (key.kind == KeyKind::kTemplate) text = &setup.templateFileName;
    if (key.kind == KeyKind::kSize) text = &setup.size;
    if (key.kind == KeyKind::kThreshold) text = &setup.threshold;
    if (key.kind == KeyKind::kRandomPhase) text = &setup.randomPhase;
    if (key.kind == KeyKind::kLevels) text = &setup.levels;
    if (key.kind == KeyKind::kGrayMap) text = &setup.grayMapFileName;
    if (text == nullptr || !text->has_value()) continue;
    const std::string at = where(key.name);
    Result<> checked = utf8(**text, at);
    if (checked.ok()) {
      switch (key.kind) {
        case KeyKind::kNumber:
          checked = CheckNumber(**text, *key.field, at);
          break;
        case KeyKind::kInput:
        case KeyKind::kTemplate:
        case KeyKind::kGrayMap:
          checked = CheckFileName(**text, at);
          break;
        case KeyKind::kLevels:
          checked = CheckLevels(**text, at);
          break;
        case KeyKind::kSize:
          checked = CheckSize(**text, at);
          break;
        case KeyKind::kThreshold:
          checked = CheckThreshold(**text, at);
          break;
        case KeyKind::kRandomPhase:
          checked = CheckRandomPhase(**text, at);
          break;
        case KeyKind::kModel:
        case KeyKind::kObject:
          break;
      }
    }
    if (!checked.ok()) return checked;
  }
  if (setup.templateFileName && setup.size) return BothTemplateAndSize(where("size"), "template", "");
  return {};
}

bool operator==(const Setup& a, const Setup& b) {
  for (const FieldInfo& entry : kFields) {
    if (a.texts[entry.field] != b.texts[entry.field]) return false;
  }
  return a.mode == b.mode && a.templateFileName == b.templateFileName && a.size == b.size &&
      a.threshold == b.threshold && a.object == b.object && a.randomPhase == b.randomPhase && a.levels == b.levels &&
      a.grayMapFileName == b.grayMapFileName;
}

namespace detail {

std::optional<std::size_t> ByteOffsetOf(std::string_view document, std::uint32_t line, std::uint32_t column) {
  if (line == 0 || column == 0) return std::nullopt;
  // toml++ skips a byte order mark before it counts anything.
  std::size_t at = document.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (std::uint32_t l = 1; l < line; ++l) {
    const std::size_t newline = document.find('\n', at);
    if (newline == std::string_view::npos) return std::nullopt;
    at = newline + 1;
  }
  // A code point is its lead byte and the continuation bytes (10xxxxxx) after it.
  for (std::uint32_t c = 1; c < column; ++c) {
    if (at >= document.size() || document[at] == '\n') return std::nullopt;
    ++at;
    while (at < document.size() && (static_cast<unsigned char>(document[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace detail

Result<Setup> ParseSetup(std::string_view document, std::string_view name) {
  try {
    const toml::table root = toml::parse(document);
    return ReadDocument(root, document, name);
  } catch (const toml::parse_error& error) {
    const toml::source_position& at = error.source().begin;
    if (const std::optional<RepeatedKey> repeated = FindRepeatedKey(document, at.line)) {
      return Failure(Quoted(name) + " line " + std::to_string(at.line) + ": key " + Quoted(repeated->key) +
                     ": is given twice; it was first given on line " + std::to_string(repeated->firstLine));
    }
    return Failure(Quoted(name) + " line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
                   std::string(error.description()) + QuotingHint(document, at.line));
  } catch (const std::exception& error) {  // out of memory, in toml++ or here
    return Failure(Quoted(name) + ": cannot be read: " + error.what(), FailureKind::kResources);
  }
}

Result<Setup> ReadSetupFile(const std::string& fileName) {
  Result<std::unique_ptr<detail::ByteSource>> source = detail::OpenFileSource(fileName, "set-up");
  if (!source.ok()) return source.failure();
  const std::uint64_t size = source.value->size();
  if (size > kSetupFileMaxBytes) {
    return Failure(Quoted(fileName) + ": holds " + std::to_string(size) + " bytes, more than the " +
                   std::to_string(kSetupFileMaxBytes) + " a set-up file may have");
  }
  std::string document(static_cast<std::size_t>(size), '\0');
  if (size > 0) {
    const Result<> read =
        source.value->Read(0, reinterpret_cast<std::uint8_t*>(document.data()), static_cast<std::size_t>(size));
    if (!read.ok()) return read.failure(Quoted(fileName) + ": cannot be read: ");
  }
  return ParseSetup(document, fileName);
}

Result<> ResolveSetupNames(Setup& setup, const std::string& setupFileName) {
  const std::string prefix(FolderPrefix(setupFileName));
  if (prefix.empty()) return {};
  const auto resolve = [&](std::optional<std::string>& name, std::string_view key) -> Result<> {
    if (!name || name->empty() || name->front() == '/') return {};
    std::string resolved = prefix + *name;
    if (Missing(resolved) && Exists(*name)) {
      return Failure(Quoted(setupFileName) + ": key " + Quoted(key) + ": " + Quoted(resolved) +
                     " does not exist; there is a " + Quoted(*name) +
                     " in the working folder, but a set-up file's names are read from its own folder: move the "
                     "file beside the set-up, or name it from there or by its absolute path");
    }
    name = std::move(resolved);
    return {};
  };
  if (Result<> input = resolve(setup.texts[Field::kInputFile], KeyOf(InfoOf(Field::kInputFile))); !input.ok()) {
    return input;
  }
  if (Result<> grayMap = resolve(setup.grayMapFileName, "gray-map"); !grayMap.ok()) return grayMap;
  return resolve(setup.templateFileName, "template");
}

Result<Setup> OpenSetupFile(const std::string& fileName) {
  Result<Setup> setup = ReadSetupFile(fileName);
  if (!setup.ok()) return setup;
  if (Result<> resolved = ResolveSetupNames(setup.value, fileName); !resolved.ok()) return resolved.failure();
  return setup;
}

std::string NameForSetupFile(const std::string& name, const std::string& setupFileName) {
  const std::string prefix(FolderPrefix(setupFileName));
  if (prefix.empty() || name.empty() || name.front() == '/') return name;
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path here = fs::current_path(error);
  if (error) return name;
  const fs::path target = (here / name).lexically_normal();
  const fs::path relative = target.lexically_relative((here / prefix).lexically_normal());
  // Lexically, "link/.." is the folder the link lies in; the system takes it
  // to the folder above the link's target. Where the file is there to ask,
  // the relative name must reach it, else it is named absolutely.
  if (!relative.empty() && (Missing(name) || SameFile(prefix + relative.string(), name))) return relative.string();
  const fs::path absolute = fs::weakly_canonical(here / name, error);
  return error ? target.string() : absolute.string();
}

std::string FormatSetup(const Setup& setup) {
  std::string out = std::string("# A tessarine set-up, written by tessarine ") + kVersion + "\n";
  const auto line = [&out](std::string_view key, const std::string& value) {
    out.append(key).append(" = ").append(value).append("\n");
  };
  for (const SetupKey& key : kKeys) {
    switch (key.kind) {
      case KeyKind::kNumber:
      case KeyKind::kInput:
        if (const std::optional<std::string>& text = setup.texts[key.field->field]) {
          line(key.name, key.kind == KeyKind::kNumber && IsBareNumber(*text) ? *text : TomlString(*text));
        }
        break;
      case KeyKind::kModel:
        if (setup.mode) line(key.name, TomlString(ModelName(*setup.mode)));
        break;
      case KeyKind::kTemplate:
        if (setup.templateFileName) line(key.name, TomlString(*setup.templateFileName));
        break;
      case KeyKind::kSize:
        if (setup.size) line(key.name, TomlString(*setup.size));
        break;
      case KeyKind::kThreshold:
        // Digits only, by CheckThreshold; 007 is no TOML integer, so it goes in quotes.
        if (setup.threshold) {
          const bool bare = setup.threshold->size() == 1 || setup.threshold->front() != '0';
          line(key.name, bare ? *setup.threshold : TomlString(*setup.threshold));
        }
        break;
      case KeyKind::kObject:
        if (setup.object) line(key.name, TomlString(ObjectKindName(*setup.object)));
        break;
      case KeyKind::kRandomPhase:
        // Bare where TOML holds it as the same integer (no leading zero, at
        // most 2^63 - 1), else in quotes.
        if (setup.randomPhase) {
          const std::string& seed = *setup.randomPhase;
          const bool bare = (seed.size() == 1 || seed.front() != '0') &&
              (seed.size() < 19 || (seed.size() == 19 && seed <= "9223372036854775807"));
          line(key.name, bare ? seed : TomlString(seed));
        }
        break;

      case KeyKind::kLevels:
        // Digits only, by CheckLevels; 016 is no TOML integer, so it goes in quotes.
        if (setup.levels) line(key.name, setup.levels->front() != '0' ? *setup.levels : TomlString(*setup.levels));
        break;
      case KeyKind::kGrayMap:
        if (setup.grayMapFileName) line(key.name, TomlString(*setup.grayMapFileName));
        break;
    }
  }
  return out;
}

Result<> WriteSetupFile(const Setup& setup, const std::string& fileName, std::string_view comments) {
  if (Result<> checked = CheckSetup(setup, fileName); !checked.ok()) return checked;
  const std::string document = FormatSetup(setup) + std::string(comments);
  // What is written must open again as this very set-up (less the output,
  // which a set-up file never holds); the checks above make it so, and this
  // keeps a slip in the writer from ever reaching a file.
  Setup expected = setup;
  expected.texts[Field::kOutputFile].reset();
  const Result<Setup> back = ParseSetup(document, fileName);
  if (!back.ok() || !(back.value == expected)) {
    return Failure(Quoted(fileName) + ": not written, as it would not read back as the same set-up" +
                   (back.ok() ? std::string() : ": " + back.error));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(document.data());
  return WriteFileAtomically(fileName, std::span<const std::uint8_t>(bytes, document.size()));
}

}  // namespace tessarine
