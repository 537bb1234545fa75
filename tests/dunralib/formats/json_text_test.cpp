// The JSON reader's bound on nesting and the writer's answer to values deeper
// than it: what one writes the other reads, and a log line shows anything.
#include "dunralib/formats/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "dunralib/formats/error.hpp"

namespace dunra::json_text_test {
namespace {

std::string brackets(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Arrays nested `depth` deep, with a map at the bottom when `map_inside`;
// built without recursion.
Value nested(int depth, bool map_inside = false) {
  Value v = Value::array();
  Value* inner = &v;
  for (int i = 1; i < depth; ++i)
    inner = &inner->emplace_back(map_inside && i + 1 == depth ? Value::object() : Value::array());
  return v;
}

TEST(JsonText, ReadersRefuseNestingDeeperThanAValueMay) {
  const std::string quoted_brackets = "\"" + std::string(600, '[') + "\"";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"as deep as may be", brackets(kMaxNesting), true},
      {"one level more", brackets(kMaxNesting + 1), false},
      {"maps count too", R"({"a": )" + brackets(kMaxNesting) + "}", false},
      {"a hostile body", R"({"display_mode": )" + brackets(25000) + "}", false},
      {"brackets in a string do not count", "[" + quoted_brackets + "]", true},
      {"nor after an escaped quote", R"(["\")" + std::string(600, '{') + R"("])", true},
      {"nor after an escaped backslash", R"(["\\", )" + brackets(kMaxNesting - 1) + "]", true},
      {"deep but cut short", std::string(100000, '['), false},
      {"not JSON", "{a: 1}", false},
      {"byte order mark", "\xEF\xBB\xBF{\"a\": [1]}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = try_parse_json(c.text);
    EXPECT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(parse_json(c.text), *got);
    } else {
      EXPECT_THROW(parse_json(c.text), Error);
    }
  }
  EXPECT_EQ(parse_json(brackets(kMaxNesting)), nested(kMaxNesting));
}

TEST(JsonText, WriterRefusesOrCutsWhatNoReaderTakes) {
  // As deep as may be: written whole, and read back.
  for (const bool map_inside : {false, true}) {
    const Value v = nested(kMaxNesting, map_inside);
    EXPECT_EQ(parse_json(to_json_text(v)), v);
    EXPECT_EQ(log_json_text(v), to_json_text(v, JsonStyle{.indent = -1}));
  }
  // Deeper: refused where it must be read back, cut in a log line.
  const std::string open(kMaxNesting, '['), close(kMaxNesting, ']');
  for (const int depth : {kMaxNesting + 1, 100000}) {
    SCOPED_TRACE(depth);
    EXPECT_THROW(to_json_text(nested(depth)), Error);
    EXPECT_EQ(log_json_text(nested(depth)), open + "[...]" + close);
  }
  EXPECT_EQ(log_json_text(nested(kMaxNesting + 1, true)), open + "{...}" + close);
  EXPECT_EQ(log_json_text(Value{{"a", nested(kMaxNesting)}, {"b", 1}}),
            R"({"a": )" + std::string(kMaxNesting - 1, '[') + "[...]" +
                std::string(kMaxNesting - 1, ']') + R"(, "b": 1})");
}

}  // namespace
}  // namespace dunra::json_text_test
