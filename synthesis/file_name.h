#pragma once

#include <string>
#include <string_view>

namespace tessarine {

// A file name as every message shows it: in double quotes, with quotes,
// backslashes and control characters escaped so that a message stays one line
// whatever bytes the name holds.
inline std::string QuoteFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      quoted += '\\';
      quoted += ch;
    } else if (byte < 0x20 || byte == 0x7f) {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0xF];
    } else {
      quoted += ch;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace tessarine
