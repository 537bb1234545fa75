/*
 * Checks format_float two ways. A table fixes its exact output text, and 200000 random bit
 * patterns check that every finite double prints to text parsing back to the identical bits. Text
 * without an exponent must always contain a point.
 */
#include "dunralib/formats/number_format.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace dunra::number_format_test {
namespace {

// Fixed notation covers 0.0001 up to 1e15. For example, 1e15 prints all its digits plus '.0',
// while 1e16 becomes 1e+16 and 1e-05 keeps a two-digit exponent. Infinity and NaN print as inf,
// -inf and nan.
TEST(FormatFloat, Table) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {100.0, "100.0"},
      {0.25, "0.25"},
      {7.5, "7.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"},
      {2.5e-07, "2.5e-07"},
      {1e16, "1e+16"},
      {1.2345e16, "1.2345e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {5.0, "5.0"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"},
      {-1e-300, "-1e-300"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.x), c.want) << c.want;
}

// Whatever the layout, the text must read back as the same double.
TEST(FormatFloat, RoundTripsRandomBitPatterns) {
  // The fixed seed gives the same patterns on every run. Non-finite patterns are skipped here and
  // covered by the table.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x)) continue;
    const std::string s = format_float(x);
    double back = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << s;
    ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
    // Comparing bytes instead of values tells -0.0 from 0.0.
    ASSERT_EQ(std::memcmp(&back, &x, sizeof x), 0) << s;
    const bool exp_form = s.find('e') != std::string::npos;
    if (!exp_form) {
      ASSERT_NE(s.find('.'), std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace dunra::number_format_test
