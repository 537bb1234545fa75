// Zeroed evidence for a deleted order: which batches get files, the names and
// the order of the steps, and the records' keys.
#include "dunramanager/channels/fake_evidence.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "channel_plant.hpp"
#include "dunralib/formats/ini.hpp"
#include "log_capture.hpp"

namespace dunra::fake_evidence_test {
namespace {

namespace fs = std::filesystem;

// Passed as the current time to every staging call, so the records' time fields do not depend on
// the clock.
constexpr double kNow = 1797400000.0;

// Returns the file names sorted, because directory_iterator gives no fixed order and the tests
// compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  return files;
}

// The order has 4 batches and 1 and 2 are done, so only 3 and 4 get files. Each gets a be1 and a
// be2 file, and the steps make them appear one at a time.
TEST(FakeEvidence, UnfinishedBatchesGetAZeroedPairOneSecondApart) {
  testing::ChannelPlant p;
  // Marking batches 1 and 2 completed is what makes the first staged sequence 3, as the log line
  // checked below shows.
  p.add_ready_order("A1", "N1", 4, 2.0).batches_completed = {1, 2};
  // Maps Cement silo 1 to bin 4 and gives Aggregate no entry, so the records' bin keys can be told
  // apart further down.
  p.state.plant = edited(*p.state.plant, [&](PlantLayout& l) { l.silo_to_bin[{"Cement", 1}] = 4; });
  testing::LogCapture log;
  // Staging only writes the files under a name with a trailing underscore. The returned steps do
  // the rest.
  const std::vector<OutboxStep> steps = stage_fake_evidence_files(p.state, "A1", 4, kNow);
  // Staged only: the dispatch program sees nothing before the steps run.
  EXPECT_EQ(names_in(p.man),
            (std::vector<std::string>{"A1_03.be1_", "A1_03.be2_", "A1_04.be1_", "A1_04.be2_"}));
  // The test plays the runner of the steps: it records each step as op plus target name and
  // carries out each rename itself. A wait step is only recorded, through its seconds value.
  std::vector<std::string> order;
  for (const auto& step : steps) {
    order.push_back(step.op == "wait" ? fmt::format("wait {}", step.seconds->value())
                                      : step.op + " " + fs::path(step.to).filename().string());
    if (step.op == "rename") fs::rename(step.from, step.to);
  }
  // Each rename is followed by a one-second wait, including the last, so no two final files appear
  // in the same second.
  EXPECT_EQ(order,
            (std::vector<std::string>{"rename A1_03.be1", "wait 1", "rename A1_03.be2", "wait 1",
                                      "rename A1_04.be1", "wait 1", "rename A1_04.be2", "wait 1"}));
  EXPECT_TRUE(log.has("debug: creating fake evidences for order A1 with sequence 3"));

  // With every rename done, the underscored names are gone and only the final names remain.
  EXPECT_EQ(names_in(p.man),
            (std::vector<std::string>{"A1_03.be1", "A1_03.be2", "A1_04.be1", "A1_04.be2"}));

  // A be1 file holds one evidence section and a be2 file holds two, after the Order, Recipe and
  // Batch_Request sections copied into both.
  DunraConfigParser be1(p.man / "A1_03.be1", "cp1250");
  EXPECT_EQ(be1.sections(),
            (std::vector<std::string>{"Order", "Recipe", "Batch_Request", "Batch_Evidence1"}));
  DunraConfigParser be2(p.man / "A1_04.be2", "cp1250");
  EXPECT_EQ(be2.sections(), (std::vector<std::string>{"Order", "Recipe", "Batch_Request",
                                                      "Batch_Evidence1", "Batch_Evidence2"}));
  // Only this leading run of Batch_Request keys is checked in order. The keys for the other
  // materials follow it.
  const std::vector<std::string> request_keys = {
      "Date", "Time", "t", "Sequence", "Total", "Volume",
      "Aggregate1_Name", "Aggregate1_Long_Name", "Aggregate1_Delay", "Aggregate1_Bin",
      "Aggregate1_Silo_Major", "Aggregate1_Silo_Minor", "Aggregate1_Weight"};
  const auto keys = be2.section("Batch_Request").keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + request_keys.size()),
            request_keys);
  // Sequence and Total keep the order's real numbers, while Volume and the weights are zeroed as
  // "0.0".
  EXPECT_EQ(be2.get("Batch_Request", "Sequence"), "4");
  EXPECT_EQ(be2.get("Batch_Request", "Total"), "4");
  EXPECT_EQ(be2.get("Batch_Request", "Volume"), "0.0");
  EXPECT_EQ(be2.get("Batch_Request", "Cement1_Weight"), "0.0");
  EXPECT_EQ(be2.get("Batch_Request", "Cement1_Bin"), "4");
  EXPECT_EQ(be2.get("Batch_Request", "Aggregate1_Bin"), "");  // not in the map
  // Silo numbers still come from the plant even when the silo has no bin entry.
  EXPECT_EQ(be2.get("Batch_Request", "Water1_Silo_Major"), "1");
  // Each evidence section starts with t, Date and Time, and only the first carries a weight for
  // each material. Its zero is written as "0", not "0.0".
  EXPECT_EQ(be2.section("Batch_Evidence1").keys(),
            (std::vector<std::string>{"t", "Date", "Time", "Aggregate1_Weight", "Cement1_Weight",
                                      "Water1_Weight"}));
  EXPECT_EQ(be2.get("Batch_Evidence1", "Water1_Weight"), "0");
  EXPECT_EQ(be2.section("Batch_Evidence2").keys(), (std::vector<std::string>{"t", "Date", "Time"}));
}

// The working file is replaced by one with no Recipe section. Staging must then throw before it
// writes anything into the man directory.
TEST(FakeEvidence, WorkingFileWithoutRecipeFails) {
  testing::ChannelPlant p;
  p.add_ready_order("A1", "N1", 1, 2.0);
  testing::write_bytes(p.dis / "A1.que", "[Order]\nNumber=N1\n");
  EXPECT_THROW(stage_fake_evidence_files(p.state, "A1", 1, kNow), Error);
  EXPECT_TRUE(fs::is_empty(p.man));
}

// The result follows the map's own order, not the key list's. Listed keys with null values are
// kept, and anything but a map gives an empty object rather than an error.
TEST(FilterByKey, KeepsListedKeysInMapOrder) {
  struct Case {
    std::string name;
    Value map;
    std::vector<std::string> keys;
    Value want;
  };
  const std::vector<Case> cases = {
      {"order of the map", Value{{"b", 1}, {"a", 2}, {"c", 3}}, {"a", "b"},
       Value{{"b", 1}, {"a", 2}}},
      {"absent kept", Value{{"a", nullptr}}, {"a"}, Value{{"a", nullptr}}},
      {"nothing listed", Value{{"a", 1}}, {}, Value::object()},
      {"not a map", Value::array({1}), {"a"}, Value::object()},
  };
  // The case name labels any failing comparison.
  for (const auto& c : cases) EXPECT_EQ(filter_by_key(c.map, c.keys), c.want) << c.name;
}

}  // namespace
}  // namespace dunra::fake_evidence_test
