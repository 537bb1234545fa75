// The manager's command line: exit codes of help, version and misfits, and
// the options as the start-up sees them.
#include <gtest/gtest.h>

#include <sstream>

#include "dunramanager/command_line.hpp"

namespace dunra::command_line_test {
namespace {

// The parser answers either with the parsed options or with an exit code when it stops early; out
// and err hold what it printed to each stream, so a test can check which stream got the text.
struct Parsed {
  std::variant<CommandLine, int> result;
  std::string out, err;
};

// Runs the parser with string streams in place of the real ones, so nothing reaches the terminal
// and both texts can be searched.
Parsed parse(std::vector<std::string> args) {
  std::ostringstream out, err;
  auto r = parse_command_line(args, out, err);
  return {std::move(r), out.str(), err.str()};
}

TEST(CommandLine, EndsEarlyWithTheRightExitCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out_has;
    const char* err_has;
  };
  // Help and version end with code 0 and print on out; an unknown option, a value option without
  // its value and a stray word end with code 1 and print the usage on err. An empty expected text
  // always matches, since find of an empty string returns 0.
  const Case cases[] = {
      {{"--version"}, 0, "18.5\n", ""},
      {{"-h"}, 0, "--structure-hjson=<file>", ""},
      {{"--help"}, 0, "Usage:", ""},
      {{"--frobnicate"}, 1, "", "Usage:"},
      {{"--placement-ini"}, 1, "", "Usage:"},
      {{"stray"}, 1, "", "Usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Parsed p = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<int>(p.result));
    EXPECT_EQ(std::get<int>(p.result), c.code);
    EXPECT_NE(p.out.find(c.out_has), std::string::npos) << p.out;
    EXPECT_NE(p.err.find(c.err_has), std::string::npos) << p.err;
    if (c.code == 1) {
      EXPECT_EQ(p.err.find("Options:"), std::string::npos);  // usage lines only
    }
  }
}

TEST(CommandLine, OptionsAsGiven) {
  // --control may repeat and keeps each value in order, -c and --dis-man take the next word as
  // their value, -4 sets ipv4, and --gui and --no-gui are kept apart rather than one cancelling
  // the other.
  const Parsed p = parse({"--control=a,t1,f1", "--no-gui", "--gui", "-c", "m.ini", "--control=b,t2,f2",
                          "--structure-hjson=s.hjson", "--dis-man", "dm", "-4",
                          "--quirk-water-density", "--placement-ini=p.ini"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(p.result)) << p.err;
  const auto& cl = std::get<CommandLine>(p.result);
  EXPECT_EQ(cl.control, (std::vector<std::string>{"a,t1,f1", "b,t2,f2"}));
  EXPECT_TRUE(cl.gui);
  EXPECT_TRUE(cl.no_gui);  // both given: the start-up lets --gui win
  EXPECT_EQ(cl.config, "m.ini");
  EXPECT_EQ(cl.structure_hjson, "s.hjson");
  EXPECT_EQ(cl.dis_man, "dm");
  EXPECT_EQ(cl.placement_ini, "p.ini");
  EXPECT_FALSE(cl.base_ini);
  EXPECT_TRUE(cl.ipv4);
  EXPECT_TRUE(cl.quirk_water_density);
  EXPECT_FALSE(cl.quirk_nanofiler_delay);

  // With no arguments the result is a CommandLine with no control channels and gui unset.
  const Parsed none = parse({});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(none.result));
  EXPECT_TRUE(std::get<CommandLine>(none.result).control.empty());
  EXPECT_FALSE(std::get<CommandLine>(none.result).gui);
}

}  // namespace
}  // namespace dunra::command_line_test
