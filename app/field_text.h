#pragma once

// Turning the text of a numeric field into a double.

#include <cstddef>
#include <string>
#include <string_view>

#include "synthesis/result.h"

namespace tessarine {

// The positional reader that every field text has always gone through, bit for
// bit: the integer part accumulates in 32-bit two's complement, the fraction
// from its last digit inward, and every character counts as its signed byte
// value minus '0', digit or not. It reads at most `length` characters and stops
// at a NUL. It checks nothing and never fails.
double ParseDecimal(const char* text, std::size_t length);

// Characters before the terminating NUL.
std::size_t TextLength(const char* text);

// The text without the spaces and tabs around it, as the field texts are
// read.
std::string_view TrimBlanks(std::string_view text);

// How front ends read a numeric field. Surrounding spaces and tabs are trimmed;
// an empty field is 0; "[-]digits[.digits]", "[-].digits" and "[-]digits." are
// read with ParseDecimal (a leading '-' negates the value); any other text, and
// an integer part above 2147483647, which ParseDecimal would wrap around, is
// refused with a message naming `fieldName` and quoting the text.
Result<double> ReadNumericField(std::string_view text, std::string_view fieldName);

}  // namespace tessarine
