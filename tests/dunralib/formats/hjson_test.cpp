/*
 * Tests the Hjson reader, parse_hjson and read_hjson_file. The shared suite under DUNRA_SHARED_DIR
 * checks that every pass case and its "_result.hjson" rewrite read to the expected JSON, and that
 * every fail case throws HjsonError. Case tables pin down values the suite leaves open, float
 * edges, the line, column and text of errors, and the nesting limit. A fixture with a temporary
 * folder per test covers the byte order mark, the file name in syntax errors, and unreadable files
 * raising a plain Error. same_value is the single comparison throughout.
 */
#include "dunralib/formats/hjson.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace dunra::hjson_test {
namespace {

namespace fs = std::filesystem;

// dump() that cannot throw on the invalid UTF-8 a broken reader might let through.
std::string text_of(const Value& v) {
  // Compact output, with invalid UTF-8 bytes replaced instead of making dump throw, so a failure
  // message can always be built.
  return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Equality of values as the reader must produce them: object keys in the
// same order, integers and floats not mixed, integers exact, floats within a
// relative 1e-12 (one suite result is written with only 15 digits).
testing::AssertionResult same_value(const Value& got, const Value& want,
                                    const std::string& path = "$") {
  auto differ = [&](const std::string& why) {
    return testing::AssertionFailure()
           << path << ": " << why << " (got " << text_of(got) << ", want " << text_of(want) << ")";
  };
  // Numbers are compared before the type check: signed and unsigned integers are different types
  // in the value model but compare equal here through got == want.
  if (want.is_number() && got.is_number()) {
    if (want.is_number_float() != got.is_number_float())
      return differ("integer and float mixed up");
    if (want.is_number_float()) {
      const double g = got.get<double>(), w = want.get<double>();
      // g == w covers infinities and zero, where the relative bound would be zero or not a number;
      // example: want 0.1 and got 0.1 + 1e-14 differ by 1e-14, within 1e-13.
      if (g == w || std::fabs(g - w) <= 1e-12 * std::fabs(w)) return testing::AssertionSuccess();
      return differ("different number");
    }
    return got == want ? testing::AssertionSuccess() : differ("different integer");
  }
  if (got.type() != want.type()) return differ("different type");
  if (want.is_object()) {
    if (got.size() != want.size()) return differ("different member count");
    auto g = got.begin();
    // Both are walked in their stored order after the counts have matched, so g never runs past
    // got's end and a reader that sorted keys fails.
    for (auto w = want.begin(); w != want.end(); ++w, ++g) {
      if (g.key() != w.key())
        return differ("member \"" + g.key() + "\" where \"" + w.key() + "\" belongs");
      // The path grows as it descends, giving messages such as "$.a[2].b: different type".
      if (auto r = same_value(*g, *w, path + "." + w.key()); !r) return r;
    }
    return testing::AssertionSuccess();
  }
  if (want.is_array()) {
    if (got.size() != want.size()) return differ("different length");
    for (std::size_t i = 0; i < want.size(); ++i)
      if (auto r = same_value(got[i], want[i], path + "[" + std::to_string(i) + "]"); !r) return r;
    return testing::AssertionSuccess();
  }
  // Strings, booleans and null compare directly.
  return got == want ? testing::AssertionSuccess() : differ("different value");
}

std::string slurp(const fs::path& file) {
  // A missing file gives empty text, which the suite loop reports as "missing or empty input".
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The shared Hjson suite: every pass case (and the writer's output for it)
// must give the expected value; every fail case must be rejected.
TEST(HjsonSuite, OfficialCases) {
  const fs::path dir = fs::path(DUNRA_SHARED_DIR) / "hjson-tests";
  // Skipped rather than failed when the suite is not installed.
  if (!fs::exists(dir / "testlist.txt"))
    GTEST_SKIP() << "the Hjson test suite is not there: " << dir;
  std::ifstream list(dir / "testlist.txt");
  int listed = 0, passed = 0, rejected = 0;
  for (std::string name; std::getline(list, name);) {
    // A list with CRLF line ends reads the same as one with LF.
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (name.empty()) continue;
    ++listed;
    SCOPED_TRACE(name);
    // Example: "foo_test.hjson" gives the base "foo", from which the result files are named.
    const std::string base = name.substr(0, name.find("_test."));
    const std::string input = slurp(dir / name);
    ASSERT_FALSE(input.empty()) << "missing or empty input";
    // rfind with position 0 is a starts-with test: fail cases are told by the base beginning with
    // "fail".
    if (base.rfind("fail", 0) == 0) {
      try {
        const Value v = parse_hjson(input);
        ADD_FAILURE() << "accepted, gave " << text_of(v);
      } catch (const HjsonError&) {
        ++rejected;
      }
      continue;
    }
    const Value want = Value::parse(slurp(dir / (base + "_result.json")));
    bool ok = true;
    // Each pass case is read twice, from its own input and from the writer's output for it, and
    // both must give the expected value.
    for (const std::string& file : {name, base + "_result.hjson"}) {
      try {
        const auto r = same_value(parse_hjson(slurp(dir / file)), want);
        EXPECT_TRUE(r) << file;
        ok = ok && r;
      } catch (const HjsonError& e) {
        ADD_FAILURE() << file << ": " << e.what();
        ok = false;
      }
    }
    // A case counts as passed only when both readings matched without an exception.
    if (ok) ++passed;
  }
  EXPECT_GT(listed, 0);
  // Every listed case must be passed or rejected, so any failing case leaves the sum short.
  EXPECT_EQ(passed + rejected, listed);
  std::cout << "Hjson suite: " << passed << " pass cases passed, " << rejected
            << " fail cases rejected, of " << listed << " listed\n";
}

// Behaviour the suite does not pin down.
TEST(HjsonParse, Values) {
  // want is read by Value::parse, so its integer or float kind follows plain JSON: "1.0" is a
  // float and "0" an integer.
  struct Case {
    const char* name;
    std::string input;
    const char* want;  // JSON
  } cases[] = {
      {"quoteless value that starts like a number", "a: 3 apples", R"({"a": "3 apples"})"},
      {"number then comment", "a: 3 # apples", R"({"a": 3})"},
      {"minus zero stays an integer", "[-0]", "[0]"},
      {"keys keep the written order", "{zeta: 1, alpha: 2, 'mid': 3}",
       R"({"zeta": 1, "alpha": 2, "mid": 3})"},
      {"a repeated key keeps its place, takes the last value", "a: 1\nb: 2\na: 3",
       R"({"a": 3, "b": 2})"},
      {"surrogate pair escape", R"(["\uD83D\uDE00", '\ud83d\ude00x'])",
       R"(["\ud83d\ude00", "\ud83d\ude00x"])"},
      {"raw NUL byte in a quoted string", std::string("[\"x\0y\"]", 7), R"(["x\u0000y"])"},
      {"int64 limits stay exact", "[9223372036854775807, -9223372036854775808]",
       "[9223372036854775807, -9223372036854775808]"},
      {"above int64: uint64", "[18446744073709551615]", "[18446744073709551615]"},
      {"beyond 64 bits: double", "[18446744073709551616, -9223372036854775809]",
       "[1.8446744073709552e19, -9.223372036854776e18]"},
      {"decimal point or exponent: float", "[1.0, 1e2, 2E-1]", "[1.0, 100.0, 0.2]"},
      {"trailing commas", "{a: [1, 2,], b: 3,}", R"({"a": [1, 2], "b": 3})"},
      {"empty text is an empty object", "", "{}"},
      {"comments only is an empty object", "# one\n// two\n/* three */\n", "{}"},
      {"''' line indented less than its quotes", "a:\n    '''\n  x\n      y\n    '''",
       R"({"a": "x\n  y"})"},
      {"CRLF inside a ''' string becomes LF", "a: '''\r\n  x\r\n  y\r\n  '''\r\n",
       R"({"a": "x\ny"})"},
      {"quoteless value and key with non-ASCII text", "Čerpadlo: voda 20 °C",
       R"({"Čerpadlo": "voda 20 °C"})"},
  };
  // The NUL case builds its std::string with a length of 7, so the NUL byte reaches the reader
  // instead of ending the literal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_TRUE(same_value(parse_hjson(c.input), Value::parse(c.want)));
    } catch (const HjsonError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(HjsonParse, FloatEdges) {
  // Overflow gives infinities and underflow 0.0, both as floats and not as errors; "-0.0" keeps
  // its sign bit, unlike the integer "[-0]".
  const Value v = parse_hjson("[-0.0, 1e400, -1e400, 1e-400]");
  ASSERT_TRUE(v[0].is_number_float());
  EXPECT_TRUE(std::signbit(v[0].get<double>()));
  EXPECT_EQ(v[1].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v[2].get<double>(), -std::numeric_limits<double>::infinity());
  ASSERT_TRUE(v[3].is_number_float());
  EXPECT_EQ(v[3].get<double>(), 0.0);
}

TEST(HjsonParse, ErrorsCarryLineAndColumn) {
  // Columns count characters: in "č: \"ž\\q\"" the characters č, ":", space, quote and ž take
  // columns 1 to 5, so the bad escape starts at column 6.
  struct Case {
    const char* name;
    std::string input;
    int line, column;
    const char* reason;  // part of the message
  } cases[] = {
      {"key with a blank", "{\n  a: 1\n  b c: 2\n}", 3, 5, "expected ':'"},
      {"lines counted over CRLF", "a: 1\r\nb: 2\r\nc d: 3\r\n", 3, 3, "expected ':'"},
      {"columns count characters, not bytes", "č: \"ž\\q\"", 1, 6, "invalid escape"},
      {"invalid UTF-8", "a: ok\nb: \xC3(", 2, 4, "invalid UTF-8"},
      {"overlong UTF-8", "a: \xC0\xAF", 1, 4, "invalid UTF-8"},
      {"UTF-8 encoded surrogate", "a: \xED\xA0\x80", 1, 4, "invalid UTF-8"},
      {"high surrogate alone", "a: \"\\uD800x\"", 1, 5, "surrogate"},
      {"low surrogate alone", "[\"\\uDC00\"]", 1, 3, "surrogate"},
      {"unterminated ''' string, at its opening", "a: 1\nb: '''\n  text", 2, 4, "'''"},
      {"unterminated comment, at its opening", "a: 1\n/* never closed", 2, 1, "comment"},
      {"unclosed bracket, at its opening", "a: 1\nb: [\n  2\n", 2, 4, "'[' is not closed"},
      {"unclosed brace taken by a quoteless value", "a: { b: x }\nc: 1", 1, 4,
       "quoteless value on line 1"},
      {"stray closing brace after a root without braces", "a: 1\n}", 2, 1, "'}'"},
      {"value missing at the end", "a:", 1, 3, "end of input"},
      {"nesting without bound", std::string(600, '['), 1, 513, "nesting"},
      {"a root without braces is a level too", "a: " + std::string(600, '['), 1, 515, "nesting"},
  };
  // In the nesting cases the 513th "[" fails at column 513; after "a: " the 512th "[" fails at
  // column 515, because the brace-less root is a level too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Value v = parse_hjson(c.input);
      ADD_FAILURE() << "accepted, gave " << text_of(v);
    } catch (const HjsonError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.column(), c.column) << e.what();
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
      // Without a file, what() is exactly the reason followed by " at line L column C".
      EXPECT_EQ(std::string(e.what()), e.reason() + " at line " + std::to_string(c.line) +
                                           " column " + std::to_string(c.column));
    }
  }
}

// The reader stops where the value model does, so whatever it gives can be
// written as JSON and read back.
TEST(HjsonParse, NestsAsDeepAsAValueMay) {
  // With "a: " or one more "[" around it, this makes kMaxNesting levels and reads; "{a: [...]}" is
  // one level more and must throw.
  const std::string deepest = std::string(kMaxNesting - 1, '[') + std::string(kMaxNesting - 1, ']');
  EXPECT_NO_THROW(parse_hjson("a: " + deepest));
  EXPECT_NO_THROW(parse_hjson("[" + deepest + "]"));
  EXPECT_THROW(parse_hjson("{a: [" + deepest + "]}"), HjsonError);
}

class HjsonFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and separate tests out of each other's
    // folders; TearDown removes the folder.
    dir_ = fs::path(testing::TempDir()) /
           ("hjson_test_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned and read.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

TEST_F(HjsonFile, SkipsByteOrderMark) {
  const Value v = read_hjson_file(write("bom.hjson",
                                        "\xEF\xBB\xBF"
                                        "a: 1\r\nb: x\r\n"));
  EXPECT_TRUE(same_value(v, Value::parse(R"({"a": 1, "b": "x"})")));
}

TEST_F(HjsonFile, SyntaxErrorNamesTheFile) {
  const fs::path p = write("broken.hjson",
                           "\xEF\xBB\xBF"
                           "a: 1\nb c: 2\n");
  try {
    read_hjson_file(p);
    ADD_FAILURE() << "accepted";
  } catch (const HjsonError& e) {
    EXPECT_EQ(e.file(), p.string());
    EXPECT_EQ(e.line(), 2);
    // Column 3 is the "c" in "b c: 2", where a colon is expected.
    EXPECT_EQ(e.column(), 3);
    // With a file, what() begins with its path and ": " before the reason.
    EXPECT_EQ(std::string(e.what()).rfind(p.string() + ": expected ':'", 0), 0u) << e.what();
  }
}

TEST_F(HjsonFile, UnreadableFileIsAPlainError) {
  // A missing file and a folder must both fail; handlers are tried in order, so an HjsonError is
  // caught and reported as a failure before the Error handler can see it.
  for (const fs::path& p : {dir_ / "missing.hjson", dir_}) {
    SCOPED_TRACE(p.string());
    try {
      read_hjson_file(p);
      ADD_FAILURE() << "accepted";
    } catch (const HjsonError& e) {
      ADD_FAILURE() << "reported as a syntax error: " << e.what();
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace dunra::hjson_test
