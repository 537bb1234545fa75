/*
 * Renders numbers as text. format_float takes the shortest round-trip digits from std::to_chars
 * and lays them out in positional or exponent form, and the integer forms defer to std::to_string.
 * Every fmt_decimal overload ends in the optional<double> one, which checks the pattern's shape
 * with is_number_pattern before apply_pattern hands it to snprintf. The Value overload turns any
 * non-number into an absent value.
 */
#include "dunralib/formats/number_format.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "dunralib/formats/error.hpp"

namespace dunra {

std::string format_float(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";

  // to_chars in scientific form without a precision yields the shortest
  // round-trip digits; we only re-lay them out.
  char buf[64];
  // Scientific output has one digit before the point, so the exponent is the decimal position of
  // the first digit: 1234.5 gives "1.2345e+03", digits "12345" and exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  // atoi accepts the sign that to_chars writes, as in "+03" or "-05".
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int a = std::abs(exponent);
    // Pads to two exponent digits, so 1e-5 renders as "1e-05".
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  const int n = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    // For 0.0001, digits "1" and exponent -4 give "0." followed by three zeros and then "1".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
    out += ".0";
  } else {
    // For 1234.5, the first exponent+1 digits "1234" go before the point and "5" goes after it.
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1), std::string::npos);
  }
  return out;
}

std::string format_int(std::int64_t x) { return std::to_string(x); }
std::string format_uint(std::uint64_t x) { return std::to_string(x); }

namespace {

// True for "text%[flags][width][.precision]<f|e|E|g|G>text" with "%%" allowed
// anywhere: the only patterns that are safe to hand to snprintf with one
// double.
bool is_number_pattern(const std::string& p) {
  int conversions = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') continue;
    if (i + 1 < p.size() && p[i + 1] == '%') {
      ++i;
      continue;
    }
    ++i;
    while (i < p.size() && std::string_view("-+ #0").find(p[i]) != std::string_view::npos) ++i;
    while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
    if (i < p.size() && p[i] == '.') {
      ++i;
      while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
    }
    // After the flags, width and precision, the next character must be one of f, e, E, g or G; a
    // length modifier, a '*' or a trailing '%' makes the pattern refused.
    if (i >= p.size() || std::string_view("feEgG").find(p[i]) == std::string_view::npos)
      return false;
    ++conversions;
  }
  // Exactly one conversion, so snprintf reads exactly the one double it is given.
  return conversions == 1;
}

std::string apply_pattern(const std::string& pattern, double x) {
  char buf[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(buf, sizeof buf, pattern.c_str(), x);
  // snprintf returns the full length even when it truncates, so a result of 128 characters or more
  // is formatted again into n+1 bytes, and resize drops the terminator.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf)
    return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), pattern.c_str(), x);
#pragma GCC diagnostic pop
  big.resize(static_cast<std::size_t>(n));
  return big;
}

}  // namespace

std::string fmt_decimal(const std::string& pattern, const Value& value) {
  if (!value.is_number()) return fmt_decimal(pattern, std::optional<double>());
  return fmt_decimal(pattern, std::optional(value.get<double>()));
}

std::string fmt_decimal(const std::string& pattern, std::optional<double> value) {
  if (!is_number_pattern(pattern)) throw Error("fmt_decimal: not a number pattern: " + pattern);
  // The pattern is checked first, so a bad pattern throws even when there is no value.
  if (!value) return {};
  std::string s = apply_pattern(pattern, *value);
  // Comparing with the pattern's own rendering of -0.0 catches any value that rounds to zero at
  // that precision. For example, "%0.1f" of -0.04 gives "-0.0" and is replaced by "0.0".
  if (s == apply_pattern(pattern, -0.0)) s = apply_pattern(pattern, 0.0);
  return s;
}

std::string fmt_decimal(const std::string& pattern, double value) {
  return fmt_decimal(pattern, std::optional(value));
}

}  // namespace dunra
