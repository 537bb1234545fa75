// The configuration file in its INI and Hjson forms, and the channel search
// the INI form falls back on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/hjson.hpp"
#include "dunramanager/config.hpp"
#include "test_util.hpp"

namespace dunra::config_test {
namespace {

// A scratch DUNRA_ROOT with the default channel's directories in
// /dunra300/comm, so that the INI form's channel search finds them.
class ConfigFile : public ::testing::Test {
 protected:
  // The default channel's two directories must both exist under the scratch root for the channel
  // search to succeed. The old DUNRA_ROOT is saved first so that TearDown can put it back.
  void SetUp() override {
    std::filesystem::create_directories(root_ / "dunra300/comm/man_ctr");
    std::filesystem::create_directories(root_ / "dunra300/comm/ctr_man");
    std::filesystem::create_directories(root_ / "extra");
    const char* old = ::getenv("DUNRA_ROOT");
    if (old) old_root_ = old;
    ::setenv("DUNRA_ROOT", root_.path().c_str(), 1);
  }
  // Restores DUNRA_ROOT, or removes it if it was unset, so later tests see the environment as it
  // was before this one.
  void TearDown() override {
    if (old_root_) {
      ::setenv("DUNRA_ROOT", old_root_->c_str(), 1);
    } else {
      ::unsetenv("DUNRA_ROOT");
    }
  }
  // Writes the given lines under a [General] header to the same file each time and reads them over
  // a default Configuration, so each case starts from the defaults.
  Configuration read_ini(const std::string& general) {
    const auto file = root_ / "manager.ini";
    testing::write_bytes(file, "[General]\n" + general);
    return update_cfg_from_ini(Configuration{}, file);
  }
  // Absolute path under the scratch root; ExtraCopyTo entries are checked against the real file
  // system.
  std::string dir(const char* name) { return (root_ / name).string(); }

  testing::TempDir root_;
  std::optional<std::string> old_root_;
};

TEST_F(ConfigFile, IniValues) {
  struct Case {
    const char* name;
    std::string general;
    std::function<void(const Configuration&)> check;
  };
  // Each case writes its own [General] section; the cases show that a LegacyWater value other than
  // the default counts as false, that CheckCapacities is false only for 0 and keeps its default
  // for a non-number, and that list values are split on commas and trimmed.
  const Case cases[] = {
      {"empty section: every default", "",
       [](const Configuration& c) {
         EXPECT_TRUE(c.legacy_water);
         EXPECT_TRUE(c.check_capacities);
         EXPECT_FALSE(c.continuous_mode_enabled);
         EXPECT_TRUE(c.disable_corrections.empty());
         EXPECT_TRUE(c.extra_copy_to.empty());
         // With nothing given, the moisture adjustment limit is 0.05.
         EXPECT_EQ(c.batch_moisture_adjustment_limit_ratio.value(), 0.05);
         EXPECT_FALSE(c.quirk_water_density);
       }},
      {"LegacyWater 2 is false", "LegacyWater = 2\n",
       [](const Configuration& c) { EXPECT_FALSE(c.legacy_water); }},
      {"LegacyWater 0 is false", "LegacyWater = 0\n",
       [](const Configuration& c) { EXPECT_FALSE(c.legacy_water); }},
      {"CheckCapacities 2 is true", "CheckCapacities = 2\n",
       [](const Configuration& c) { EXPECT_TRUE(c.check_capacities); }},
      {"CheckCapacities 0 is false", "CheckCapacities = 0\n",
       [](const Configuration& c) { EXPECT_FALSE(c.check_capacities); }},
      {"CheckCapacities word takes the default", "CheckCapacities = no\n",
       [](const Configuration& c) { EXPECT_TRUE(c.check_capacities); }},
      {"DisableCorrections trimmed, empty entries kept", "DisableCorrections = S3, S4,\n",
       [](const Configuration& c) {
         // The trailing comma makes a third, empty entry, which is kept.
         EXPECT_EQ(c.disable_corrections, (std::vector<std::string>{"S3", "S4", ""}));
       }},
      {"ratio and quirks",
       "BatchMoistureAdjustmentLimitRatio = 0.1\nQuirkWaterDensity = 1\nQuirkRVNFakeEvidenceFiles = 3\n"
       "ContinuousMode = 1\n",
       [](const Configuration& c) {
         EXPECT_EQ(c.batch_moisture_adjustment_limit_ratio.value(), 0.1);
         EXPECT_TRUE(c.quirk_water_density);
         EXPECT_TRUE(c.quirk_rvn_fake_evidence_files);
         EXPECT_FALSE(c.quirk_nanofiler_delay);
         EXPECT_TRUE(c.continuous_mode_enabled);
       }},
      {"ExtraCopyTo keeps existing directories only",
       "ExtraCopyTo = " + dir("extra") + " , ," + dir("missing") + "\n",
       [this](const Configuration& c) {
         // Captures this because dir() needs the scratch root; the blank entry and the directory
         // that does not exist are both dropped.
         EXPECT_EQ(c.extra_copy_to, std::vector<std::string>{dir("extra")});
       }},
      {"Control channels in order, later names replace earlier",
       "Control = b,bt,bf;a,at,af;b,bt2,bf2\n",
       [](const Configuration& c) {
         // Channels are separated by ';' and their fields by ','; the second "b" replaces the
         // first one's paths but keeps its first place, so only two channels remain and "b" still
         // comes first.
         ASSERT_EQ(c.channels_control.size(), 2u);
         EXPECT_EQ(c.channels_control.begin()->first, "b");
         EXPECT_EQ(c.channels_control.at("b").path_to, "bt2");
         EXPECT_EQ(c.channels_control.at("a").path_from, "af");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(read_ini(c.general));
  }
}

// An empty value, a value with an empty entry after ';', and a channel of only two fields all
// leave no usable channel. The search then adds one channel named "default" whose to-path is
// dunra300/comm/man_ctr under DUNRA_ROOT.
TEST_F(ConfigFile, IniWithoutUsableChannelsSearchesTheDefault) {
  const std::string want_to = (root_ / "dunra300/comm/man_ctr").string();
  for (const char* general : {"", "Control = a,at,af;\n", "Control = a,at\n"}) {
    SCOPED_TRACE(general);
    const Configuration c = read_ini(general);
    ASSERT_EQ(c.channels_control.size(), 1u);
    EXPECT_EQ(c.channels_control.at("default").path_to, want_to);
  }
  // A missing file reads as empty.
  EXPECT_EQ(update_cfg_from_ini(Configuration{}, root_ / "none.ini").channels_control.size(), 1u);
  // No directories to find: the start-up cannot go on.
  std::filesystem::remove_all(root_ / "dunra300/comm/ctr_man");
  // man_ctr still exists here, so both directories are needed; with one of them gone the search
  // throws Error instead of returning an empty channel map.
  EXPECT_THROW(read_ini(""), Error);
}

// Fields the INI form does not read keep the value they had in the Configuration passed in.
TEST_F(ConfigFile, IniLeavesOtherFieldsAlone) {
  Configuration before;
  before.dis_man_dir = "d";
  before.quirk_internal_moisture = true;
  const auto file = root_ / "manager.ini";
  testing::write_bytes(file, "[General]\nQuirkInternalMoisture = 0\n");
  const Configuration after = update_cfg_from_ini(before, file);
  EXPECT_EQ(after.dis_man_dir, "d");
  EXPECT_FALSE(after.quirk_internal_moisture);  // one of the twelve: set from the file
}

// Each member whose name matches a field replaces that field. An unknown member is ignored, null
// clears an optional field, and the integer 1 stays an integer in the ratio's number.
TEST(ConfigHjson, MembersReplaceFieldsAsGiven) {
  Configuration cfg;
  cfg = _merge_config_from_dict(cfg, parse_hjson(R"(
    check_capacities: false
    extra_copy_to: ["/nowhere"]      # taken as it is, no directory check
    batch_moisture_adjustment_limit_ratio: 1
    dis_man_dir: ../x/dis_man
    structure_hjson_fn: null
    not_a_field: 12
  )"));
  EXPECT_FALSE(cfg.check_capacities);
  EXPECT_EQ(cfg.extra_copy_to, std::vector<std::string>{"/nowhere"});
  EXPECT_TRUE(cfg.batch_moisture_adjustment_limit_ratio.is_integer());
  EXPECT_EQ(cfg.dis_man_dir, "../x/dis_man");
  EXPECT_FALSE(cfg.structure_hjson_fn);
}

// A text for a flag, a single text for a list, a number for the legacy_water flag, null for a
// required path, and a top-level array instead of an object all throw Error.
TEST(ConfigHjson, WrongKindsAreRefused) {
  for (const char* text : {"check_capacities: yes", "extra_copy_to: /one/dir", "legacy_water: 1",
                           "dis_man_dir: null", "[1, 2]"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(_merge_config_from_dict(Configuration{}, parse_hjson(text)), Error);
  }
}

}  // namespace
}  // namespace dunra::config_test
