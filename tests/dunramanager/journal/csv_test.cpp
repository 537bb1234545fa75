// The one CSV field writer behind every CSV download: quoting, and the guard
// against texts that a spreadsheet would run as formulas.
#include "dunramanager/journal/csv.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dunra::csv_test {
namespace {

// A text starting with =, +, -, @ or a tab gets a leading apostrophe. Quotes are added for a
// comma, a quote, a line break, a carriage return or a blank at either end, and inner quotes are
// doubled. An empty text stays empty.
TEST(Csv, TextFields) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"plain", "CEM I 42,5 R", "\"CEM I 42,5 R\""},
      {"formula", "=1+2", "'=1+2"},
      {"plus", "+420", "'+420"},
      {"minus text", "-5", "'-5"},
      {"at", "@SUM(A1)", "'@SUM(A1)"},
      {"tab", "\t=1", "'\t=1"},
      {"carriage return", "\r=1", "\"'\r=1\""},
      {"guarded and quoted", "=\"a,b\"", "\"'=\"\"a,b\"\"\""},
      {"inner sign stays", "C 25/30-XC2", "C 25/30-XC2"},
      {"apostrophe stays", "'x", "'x"},
      {"blank at an end", " x", "\" x\""},
      {"line break", "a\nb", "\"a\nb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_text(c.text), c.want) << c.name;
}

// Numbers are written bare, including negative ones and the largest unsigned 64-bit value. A
// string that only looks like a number is still guarded.
TEST(Csv, ValueFieldsKeepNumbersAsNumbers) {
  EXPECT_EQ(csv_field(Value(-1.5)), "-1.5");
  EXPECT_EQ(csv_field(Value(-3)), "-3");
  EXPECT_EQ(csv_field(Value(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(csv_field(Value(nullptr)), "");
  EXPECT_EQ(csv_field(Value("-1.5")), "'-1.5");
  // Array items are joined with "; ", and only the first item's sign is guarded. The comma in
  // "b,c" makes the whole field quoted.
  EXPECT_EQ(csv_field(Value::array({"-a", 2, "b,c"})), "\"'-a; 2; b,c\"");
  // Row fields are joined with commas and the row ends in CRLF. "'=b" already starts with an
  // apostrophe, so it is not guarded again.
  EXPECT_EQ(csv_row({"a", "'=b", ""}), "a,'=b,\r\n");
}

}  // namespace
}  // namespace dunra::csv_test
