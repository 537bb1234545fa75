// The one rendering of numbers as text, used by the INI writer, the state file,
// the JSON writer and every log line that shows a number. Pure functions; any
// thread may call them.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace dunra
