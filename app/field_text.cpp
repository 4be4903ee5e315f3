/*
 * Turns field text into a double in two layers: a bare positional reader, and in front of it a
 * check that lets through only plain decimals. ReadNumericField trims and validates first, then
 * hands ParseDecimal the digits and point alone and applies the sign itself. No state is kept
 * between calls.
 */
#include "app/field_text.h"

#include <cstdint>

#include "synthesis/quoted.h"

namespace tessarine {

std::size_t TextLength(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

double ParseDecimal(const char* text, std::size_t length) {
  std::size_t end = 0;
  while (end < length && text[end] != '\0') ++end;
  std::size_t point = 0;
  while (point < end && text[point] != '.') ++point;

  // Each character is worth its code as a signed byte, minus '0'.
  auto value = [&](std::size_t at) { return static_cast<std::int32_t>(static_cast<signed char>(text[at])) - 48; };
  // Unsigned arithmetic gives the 32-bit wrap-around without undefined behaviour.
  std::uint32_t integer = 0;
  for (std::size_t at = 0; at < point; ++at) {
    // The sum wraps modulo 2^32, so "4294967295" comes out as -1 after the signed cast below.
    integer = integer * 10u + static_cast<std::uint32_t>(value(at));
  }
  double fraction = 0.0;
  if (point < end) {
    // Runs from the last digit down to the one after the point: for ".25", 5, then 5 / 10 + 2 =
    // 2.5, which the final division makes 0.25. Another order could round differently. With "5."
    // the body never runs.
    for (std::size_t at = end; at-- > point + 1;) fraction = fraction / 10.0 + value(at);
  }
  return static_cast<double>(static_cast<std::int32_t>(integer)) + fraction / 10.0;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

Result<double> ReadNumericField(std::string_view text, std::string_view fieldName) {
  const std::string_view trimmed = TrimBlanks(text);
  if (trimmed.empty()) return 0.0;

  // The sign must come off here, because ParseDecimal would count '-' as a digit worth 45 - 48 =
  // -3.
  const bool negative = trimmed.front() == '-';
  const std::string_view number = negative ? trimmed.substr(1) : trimmed;
  std::size_t integerDigits = 0, fractionDigits = 0, points = 0;
  bool wellFormed = !number.empty();
  for (const char c : number) {
    if (IsDigit(c)) {
      (points == 0 ? integerDigits : fractionDigits) += 1;
    } else if (c == '.' && points == 0) {
      ++points;
    } else {
      wellFormed = false;
    }
  }
  // A lone "." passes the character loop, so the missing digits are caught here.
  if (integerDigits + fractionDigits == 0) wellFormed = false;
  if (!wellFormed) {
    return Failure(std::string(fieldName) + ": " + Quoted(text) + " is not a decimal number");
  }

  std::uint64_t integer = 0;
  for (const char c : number) {
    if (c == '.') break;
    integer = integer * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after every digit keeps the sum below 21474836480, so 64 bits suffice however long
    // the text is.
    if (integer > 2147483647u) {
      return Failure(std::string(fieldName) + ": " + Quoted(text) +
                     " is too large: the whole part may be at most 2147483647");
    }
  }
  const double magnitude = ParseDecimal(number.data(), number.size());
  return negative ? -magnitude : magnitude;
}

}  // namespace tessarine
