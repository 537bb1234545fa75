/*
 * Tests parse_options, which turns the simulator's arguments into Options, sets the help flag on
 * --help and throws UsageError on anything it cannot accept. Each accepted case checks only its
 * own fields through a predicate.
 */
#include "tools/plantsim/options.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace dunra::plantsim::options_test {
namespace {

TEST(Options, Accepted) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<bool(const Options&)> want;
  };
  // Rates and spreads must be given exactly as written, since fields like spreads and faults are
  // compared with ==.
  const Case cases[] = {
      {"defaults",
       {},
       [](const Options& o) {
         // Defaults: all three sides are on, speed is 1, the spreads are 1.5 % and 0.5 % stored as
         // fractions, and there is no duration and no command-line channel.
         return o.control && o.dispatch && o.plant && o.speed == 1 &&
                o.spreads.aggregate == 0.015 && o.spreads.other == 0.005 && !o.duration &&
                o.channels.empty();
       }},
      {"sides off",
       {"--no-control", "--no-dispatch", "--no-plant"},
       [](const Options& o) { return !o.control && !o.dispatch && !o.plant; }},
      {"value after =",
       {"--speed=60", "--duration=5"},
       [](const Options& o) { return o.speed == 60 && o.duration == 5.0; }},
      {"channels repeat",
       {"--control", "a,to1,from1", "--control=b,to2,from2"},
       [](const Options& o) {
         // --control may repeat in the separate or "=" form, and each "name,to,from" value appends
         // one channel in order. Spreads are given in percent, so "2" becomes 0.02.
         return o.channels.size() == 2 && o.channels[1].name == "b" &&
                o.channels[1].path_to == "to2" && o.channels[1].path_from == "from2";
       }},
      {"spreads in percent",
       {"--spread-aggregate", "2", "--spread-other", "0"},
       [](const Options& o) { return o.spreads.aggregate == 0.02 && o.spreads.other == 0; }},
      {"faults",
       {"--late", "0.1", "--lose", "0.2", "--duplicate", "1", "--swap", "0"},
       [](const Options& o) {
         // Rates are probabilities from 0 to 1; --lose fills the field named lost.
         return o.faults.late == 0.1 && o.faults.lost == 0.2 && o.faults.duplicate == 1 &&
                o.faults.swap == 0;
       }},
      {"consistency per recipe",
       {"--consistency", "C25-S3=140"},
       [](const Options& o) { return o.consistency_by_recipe.at("C25-S3") == 140; }},
      {"modes",
       {"--pause", "--stop-after-batch", "--exit-when-done", "--delete", "B1"},
       [](const Options& o) {
         // --delete takes one order number and combines with the mode switches.
         return o.pause && o.stop_after_batch && o.exit_when_done && o.delete_numbers.size() == 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // help starts true, so the test shows that parse_options clears it when --help is absent.
    bool help = true;
    auto o = parse_options(c.args, help);
    EXPECT_FALSE(help);
    EXPECT_TRUE(c.want(o));
  }
  bool help = false;
  parse_options({"--help"}, help);
  EXPECT_TRUE(help);
}

TEST(Options, Rejected) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Rejected inputs include a value on a switch, rates outside 0..1, speed 0, a control value
  // without exactly three non-empty parts, and a non-integer seed. So are order numbers or
  // prefixes that are empty or contain a path separator.
  const Case cases[] = {
      {"unknown", {"--frobnicate"}},
      {"missing value", {"--speed"}},
      {"not a number", {"--speed", "fast"}},
      {"zero speed", {"--speed", "0"}},
      {"rate above 1", {"--lose", "1.5"}},
      {"negative rate", {"--late", "-0.1"}},
      {"two-part control", {"--control", "a,b"}},
      {"empty control part", {"--control", "a,,c"}},
      {"switch with value", {"--pause=1"}},
      {"consistency without value", {"--consistency", "C25"}},
      {"fractional seed", {"--seed", "1.5"}},
      {"delete number with a separator", {"--delete", "../B1"}},
      {"prefix with a separator", {"--number-prefix", "a/b"}},
      {"empty delete number", {"--delete", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool help = false;
    // Each case must fail with UsageError specifically, not with any other exception.
    EXPECT_THROW(parse_options(c.args, help), UsageError);
  }
}

}  // namespace
}  // namespace dunra::plantsim::options_test
