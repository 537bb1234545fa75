/*
 * Tests that control channels are read from the manager's configuration file in its INI form or
 * its HJSON form, and that channels given on the command line replace those from the file. In the
 * INI form, the "Control" key under [General] holds channels separated by ';', each with the
 * fields "name,to,from". In the HJSON form, channels_control maps each name to its path_to and
 * path_from.
 */
#include "tools/plantsim/directories.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace dunra::plantsim::directories_test {
namespace {

using dunra::testing::TempDir;
using dunra::testing::write_bytes;

TEST(Directories, ChannelsFromTheManagersConfigurationFile) {
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    std::vector<std::string> want;  // "name to from" per channel
  };
  // A trailing ';' gives no channels at all, not just the one before it. An HJSON channel that
  // lacks path_from is skipped, while its complete sibling m1 is kept.
  const Case cases[] = {
      {"ini, two channels",
       "manager.ini",
       "[General]\nControl=a,to1,from1;b,to2,from2\n",
       {"a to1 from1", "b to2 from2"}},
      {"ini, trailing ;", "manager.ini", "[General]\nControl=a,to1,from1;\n", {}},
      {"ini, no Control", "manager.ini", "[General]\nLegacyWater=1\n", {}},
      {"hjson",
       "manager.hjson",
       "{channels_control: {m1: {path_to: \"t\", path_from: \"f\"}, bad: {path_to: \"x\"}}}",
       {"m1 t f"}},
      {"hjson without channels", "manager.hjson", "{check_capacities: false}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / c.file, c.content);
    std::vector<std::string> got;
    for (const auto& ch : channels_from_config((dir / c.file).string()))
      got.push_back(ch.name + " " + ch.path_to + " " + ch.path_from);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Directories, CommandLineChannelsComeFirst) {
  TempDir dir;
  write_bytes(dir / "manager.ini", "[General]\nControl=a,to1,from1\n");
  Options opts;
  opts.config_file = (dir / "manager.ini").string();
  EXPECT_EQ(resolve_channels(opts).at(0).name, "a");
  // Once opts.channels is not empty, resolve_channels returns only those channels, so the "a"
  // channel from the file no longer appears and the size drops to 1.
  opts.channels = {{"cli", "t", "f"}};
  auto got = resolve_channels(opts);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "cli");
  // An exchange directory passed in explicitly is returned as it is, ahead of the default name
  // passed second.
  EXPECT_EQ(resolve_exchange_dir(std::string("given"), "dis_man"), "given");
}

}  // namespace
}  // namespace dunra::plantsim::directories_test
