#include "gui/options.hpp"

#include <gtest/gtest.h>

namespace dunra::gui::options_test {
namespace {

TEST(GuiOptions, ArgumentsToUrl) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want_url;
    std::vector<std::string> want_unknown;
  };
  // A port is digits with an optional plus and may have leading zeros, from 0 to 65535; any other
  // value keeps the earlier port, so "81" then "x" gives 81. The argument after --port is always
  // used as its value, so "-4" there is a bad port, not the IPv4 switch.
  const Case cases[] = {
      {"no arguments", {}, "http://[::1]:7779/300", {}},
      {"port and -4", {"--port", "8080", "-4"}, "http://127.0.0.1:8080/300", {}},
      {"--ipv4 first", {"--ipv4", "--port", "1"}, "http://127.0.0.1:1/300", {}},
      {"plus sign", {"--port", "+8081"}, "http://[::1]:8081/300", {}},
      {"leading zeros", {"--port", "0080"}, "http://[::1]:80/300", {}},
      {"zero", {"--port", "0"}, "http://[::1]:0/300", {}},
      {"highest", {"--port", "65535"}, "http://[::1]:65535/300", {}},
      {"too high", {"--port", "65536"}, "http://[::1]:7779/300", {}},
      {"70000", {"--port", "70000"}, "http://[::1]:7779/300", {}},
      {"many digits", {"--port", "99999999999999999999999"}, "http://[::1]:7779/300", {}},
      {"letters", {"--port", "abc"}, "http://[::1]:7779/300", {}},
      {"negative", {"--port", "-80"}, "http://[::1]:7779/300", {}},
      {"sign alone", {"--port", "+"}, "http://[::1]:7779/300", {}},
      {"empty value", {"--port", ""}, "http://[::1]:7779/300", {}},
      {"bad value keeps earlier", {"--port", "81", "--port", "x"}, "http://[::1]:81/300", {}},
      {"value is taken even if an option", {"--port", "-4"}, "http://[::1]:7779/300", {}},
      {"joined form", {"--port=8080"}, "http://[::1]:7779/300", {"--port=8080"}},
      {"trailing --port ends parsing", {"--port"}, "http://[::1]:7779/300", {}},
      {"case matters", {"--IPV4", "-4x"}, "http://[::1]:7779/300", {"--IPV4", "-4x"}},
      {"unknown in order", {"a", "-4", "b"}, "http://127.0.0.1:7779/300", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Options o = parse_command_line(c.args);
    EXPECT_EQ(main_url(o), c.want_url);
    EXPECT_EQ(o.unknown, c.want_unknown);
  }
}

// The manager decodes the segment back into the id the queue page named.
TEST(GuiOptions, DialogUrlEncodesTheId) {
  // Letters, digits and -_.~ stay as they are; %, #, /, space, ?, & and = are escaped, and
  // non-ASCII characters are escaped byte by byte in UTF-8, so ž becomes %C5%BE.
  const struct {
    const char* id;
    const char* want;
  } cases[] = {
      {"A12", "A12"},
      {"P%41#1", "P%2541%231"},
      {"A 12/ž", "A%2012%2F%C5%BE"},
      {"a?b&c=d", "a%3Fb%26c%3Dd"},
      {"x-y_z.1~", "x-y_z.1~"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dialog_url("http://[::1]:7779", c.id),
              std::string("http://[::1]:7779/order_dialog/") + c.want)
        << c.id;
}

}  // namespace
}  // namespace dunra::gui::options_test
