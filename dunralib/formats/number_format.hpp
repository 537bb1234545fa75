// The one rendering of numbers as text, used by the INI writer, the state file,
// the JSON writer and every log line that shows a number, and the fixed-point
// texts of the pages (fmt_decimal). Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dunralib/formats/value.hpp"

namespace dunra {

// The shortest decimal text that reads back as exactly `x`.
// Positional form always has a digit after the point; the exponent form is used
// when the decimal exponent is below -4 or at least 16, with a sign and at least
// two exponent digits. Non-finite values render as "inf", "-inf" and "nan".
//   format_float(100.0)   == "100.0"     format_float(0.1 + 0.2) == "0.30000000000000004"
//   format_float(1e-05)   == "1e-05"     format_float(1e16)      == "1e+16"
//   format_float(1234.5e13) == "1.2345e+16"   format_float(-0.0) == "-0.0"
std::string format_float(double x);

// Decimal digits with a leading minus for negatives.
std::string format_int(std::int64_t x);
std::string format_uint(std::uint64_t x);

// `value` formatted with the printf pattern `pattern` (one conversion of
// kind f, e, E, g or G, with optional flags, width and precision, and any
// surrounding text; "%%" for a percent sign). The empty text for an absent
// value or one that is not a number (booleans included). A result equal to
// the pattern applied to -0.0 ("-0.00") is replaced by the pattern applied
// to 0.0, so a negative zero is never shown. Throws dunra::Error for a
// pattern of another shape (patterns are the program's own, never input).
//   fmt_decimal("%0.2f", 8)       == "8.00"
//   fmt_decimal("%0.2f", -0.001)  == "0.00"
//   fmt_decimal(" (%0.2f)", 2.0)  == " (2.00)"
std::string fmt_decimal(const std::string& pattern, const Value& value);
std::string fmt_decimal(const std::string& pattern, std::optional<double> value);
std::string fmt_decimal(const std::string& pattern, double value);

}  // namespace dunra
