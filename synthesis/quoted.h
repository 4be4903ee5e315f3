#pragma once

#include <string>
#include <string_view>

namespace tessarine {

// A name or a typed text as every message shows it: in double quotes, with
// quotes and backslashes escaped by a backslash, and control characters (C0,
// DEL and the C1 controls U+0080 to U+009F, the latter as their two bytes) and
// bytes that are not part of a well-formed UTF-8 sequence shown as \xNN, so
// that a message stays one line of valid text whatever bytes it quotes.
std::string Quoted(std::string_view text);

// Whether the text is well-formed UTF-8 throughout (no overlong forms, no
// surrogates, nothing above U+10FFFF): what Quoted shows without escapes.
bool IsWellFormedUtf8(std::string_view text);

}  // namespace tessarine
