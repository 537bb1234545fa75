// The one UTF-8 check every reader shares, ASCII lower case and trimming.
#include "dunralib/formats/text.hpp"

#include <gtest/gtest.h>

namespace dunra::text_test {
namespace {

// Each case gives the offset where find_invalid_utf8 should report the first bad sequence, or npos
// when all of it is valid; in the "lone continuation byte" case the leading a is valid, so the
// report is at 1.
TEST(Text, FindInvalidUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t want;  // npos: valid
  };
  constexpr auto kOk = std::string_view::npos;
  const Case cases[] = {
      {"empty", "", kOk},
      {"ascii", "Voda čistá", kOk},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", kOk},
      {"last code point", "\xF4\x8F\xBF\xBF", kOk},
      {"lone continuation byte", "a\x80", 1},
      {"overlong slash", "\xC0\xAF", 0},
      {"overlong three bytes", "\xE0\x80\xAF", 0},
      {"surrogate", "ab\xED\xA0\x80", 2},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"cut short", "x\xE2\x82", 1},
      {"cp1250 byte", "Vod\xE8", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_invalid_utf8(c.text), c.want) << c.name;
    // is_valid_utf8 must agree with find_invalid_utf8 on every case: valid exactly when the offset
    // is npos.
    EXPECT_EQ(is_valid_utf8(c.text), c.want == kOk) << c.name;
  }
}

TEST(Text, LowerAndTrim) {
  EXPECT_EQ(to_lower_ascii("A12.ORD \xC4\x8C"), "a12.ord \xC4\x8C");  // non-ASCII untouched
  // Every whitespace kind shown is stripped from both ends while the inner space stays; an
  // all-blank input trims to empty.
  EXPECT_EQ(trim(" \t\r\n x y \f\v"), "x y");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("x"), "x");
}

}  // namespace
}  // namespace dunra::text_test
