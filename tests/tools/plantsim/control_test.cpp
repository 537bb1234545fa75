/*
 * Tests the simulated plant's ControlChannel. The channel takes batch request files (.brq) from
 * the manager-to-control directory, and after the dosing and then the mixing time writes the
 * evidence files .be1 and .be2 into the other directory. Along the way it records each order's
 * progress in the shared Summary. step is driven with a time in seconds as its first argument, and
 * each test steps to exact moments to see when files appear. Further tests cover malformed
 * requests moved into rejected/, request name matching, fault rates that lose, duplicate or swap
 * evidence files, interruption notices, and evidence written only by renaming a complete file.
 */
#include "tools/plantsim/control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "dunralib/formats/records.hpp"
#include "test_util.hpp"
#include "tools/plantsim/faults.hpp"

namespace fs = std::filesystem;

namespace dunra::plantsim::control_test {
namespace {

using dunra::testing::TempDir;
using dunra::testing::write_bytes;

// A batch request as the manager writes it: the order file with a
// "Batch_Request" section added.
void write_request(const fs::path& file, long sequence, long total) {
  // The request starts from a fixture order file, so the answers carry that file's Order and
  // Recipe sections.
  DunraConfigParser p(fs::path(DUNRA_FIXTURES_DIR) / "records/order_A12.ord");
  Value req = Value::parse(R"({
    "Date": "01.02.2024", "Time": "09:10:00", "Volume": 1.5, "Water_Correction": 0,
    "materials": [
      {"_k_orig": "Aggregate1", "Silo_Major": 1, "Weight": 1404.0, "Humidity": 4.0},
      {"_k_orig": "Cement1", "Silo_Major": 1, "Weight": 480.0},
      {"_k_orig": "Water1", "Silo_Major": 1, "Weight": 150.0}
    ]})");
  req["Sequence"] = sequence;
  req["Total"] = total;
  // Adds the JSON as a "Batch_Request" section of the same INI file, next to the fixture's
  // sections.
  generic_to_ini(req, p, "Batch_Request");
  p.write_file(file);
}

// A scratch plant, with its two directories created inside a temporary directory that removes
// itself.
struct Plant {
  TempDir dir;
  fs::path to = dir / "man_ctr";
  fs::path from = dir / "ctr_man";
  Summary summary;
  Options opts;
  Plant() {
    fs::create_directories(to);
    fs::create_directories(from);
    opts.dosing_time = 10;
    opts.mixing_time = 20;
    // Zero spreads keep the durations and the consistency exactly repeatable, so the tests can
    // compare exact times and values.
    opts.spreads = {0, 0};
    opts.consistency_spread = 0;
  }
  // Every channel built from the same Plant writes into the same summary, which the tests then
  // read.
  ControlChannel channel() { return ControlChannel({"default", to, from}, opts, summary); }
};

// The names are sorted so the comparison does not depend on directory order.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Control, RequestIsAnsweredWithBothEvidenceFilesInTime) {
  Plant plant;
  auto ch = plant.channel();
  write_request(plant.to / "A12_02.brq", 2, 5);
  // Names still being written are never taken.
  write_bytes(plant.to / "A12_03.brq_", "[Order]\n");
  write_bytes(plant.to / "A12_03.br_", "[Order]\n");

  ch.step(0, 1700000000);
  // The request is taken off the directory at the first step; the two unfinished names stay
  // untouched.
  EXPECT_EQ(names(plant.to), (std::vector<std::string>{"A12_03.br_", "A12_03.brq_"}));
  EXPECT_TRUE(names(plant.from).empty());

  ch.step(10, 1700000010);
  // The first evidence appears after the 10 s dosing time.
  ASSERT_EQ(names(plant.from), std::vector<std::string>{"A12_02.be1"});
  const fs::path be1 = plant.from / "A12_02.be1";
  DunraConfigParser p1(be1);
  EXPECT_EQ(p1.sections(),
            (std::vector<std::string>{"Order", "Recipe", "Batch_Request", "Batch_Evidence1"}));
  auto ev1 = batch_evidence1_from_ini_f(be1);
  ASSERT_EQ(ev1["materials"].size(), 3u);
  EXPECT_EQ(ev1["materials"][0]["Weight"].get<double>(), 1404.0);
  EXPECT_EQ(ev1["materials"][0]["Humidity"].get<double>(), 4.0);
  // The evidence file keeps the request section, so the sequence number can be read back from it.
  EXPECT_EQ(batch_request_from_ini_f(be1)["Sequence"], 2);

  // The fixture's recipe mixes for 30 s.
  ch.step(39.9, 1700000039);
  EXPECT_EQ(names(plant.from).size(), 1u);
  // The second evidence is due at 10 s dosing plus 30 s mixing, that is at 40 s; 39.9 s is still
  // too early.
  ch.step(40, 1700000040);
  ASSERT_EQ(names(plant.from), (std::vector<std::string>{"A12_02.be1", "A12_02.be2"}));
  auto ev2 = batch_evidence2_from_ini_f(plant.from / "A12_02.be2");
  EXPECT_EQ(ev2["Consistency"].get<double>(), 125.0);  // the fixture's recipe is S3
  // The second evidence also carries the first evidence section.
  EXPECT_FALSE(batch_evidence1_from_ini_f(plant.from / "A12_02.be2").is_null());
  EXPECT_TRUE(ch.idle());

  const auto& o = plant.summary.orders().at("A12");
  EXPECT_EQ(o.completed, std::set<long>{2});
  EXPECT_EQ(o.be1_written.at(2), 1);
  EXPECT_EQ(o.be2_written.at(2), 1);
}

TEST(Control, SpeedShortensEveryDuration) {
  Plant plant;
  plant.opts.speed = 10;
  auto ch = plant.channel();
  write_request(plant.to / "A12_01.brq", 1, 1);
  ch.step(0, 0);
  ch.step(1.0, 0);
  EXPECT_EQ(names(plant.from), std::vector<std::string>{"A12_01.be1"});
  ch.step(3.9, 0);
  EXPECT_EQ(names(plant.from).size(), 1u);
  // A speed of 10 divides each duration by 10: the first evidence comes at 10/10 = 1 s and the
  // second at (10+30)/10 = 4 s.
  ch.step(4.0, 0);  // (10 + 30) / 10
  EXPECT_EQ(names(plant.from).size(), 2u);
}

TEST(Control, MalformedRequestsAreMovedAsideAndNeverAnswered) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"not INI", "this is not an ini file\n"},
      {"no Batch_Request", "[Order]\nNumber=A1\n\n[Recipe]\nNumber=R\n"},
      {"no Order", "[Recipe]\nNumber=R\n\n[Batch_Request]\nSequence=1\n"},
      {"Sequence not an integer",
       "[Order]\nNumber=A1\n\n[Recipe]\nNumber=R\n\n[Batch_Request]\nSequence=1.5\n"},
      {"undefined byte", std::string("[Order]\nNumber=A\x98\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant plant;
    auto ch = plant.channel();
    write_bytes(plant.to / "BAD_01.brq", c.content);
    ch.step(0, 0);
    // Even after a long run a rejected request yields no evidence, and the channel ends idle.
    ch.step(1000, 0);
    // The bad request ends up in a "rejected" subdirectory, with nothing else left behind.
    EXPECT_EQ(names(plant.to), std::vector<std::string>{"rejected"});
    EXPECT_EQ(names(plant.to / "rejected"), std::vector<std::string>{"BAD_01.brq"});
    EXPECT_TRUE(names(plant.from).empty());
    EXPECT_TRUE(ch.idle());
  }
}

TEST(Control, EvidenceAppearsOnlyByRenameOfACompleteFile) {
  TempDir dir;
  DunraConfigParser p;
  p.add_section("Order");
  p.set_text("Order", "Number", "A1");
  // Something in the way of the temporary name: the write must fail without
  // the final name ever appearing.
  fs::create_directories(dir / "A1_01.be_");
  EXPECT_THROW(write_evidence_file(p, dir / "A1_01.be1"), Error);
  // The final name is reached only by renaming a complete temporary file, so a failed write leaves
  // no final file.
  EXPECT_FALSE(fs::exists(dir / "A1_01.be1"));
  fs::remove(dir / "A1_01.be_");

  write_evidence_file(p, dir / "A1_01.be1");
  // After a good write only the final name remains; the temporary name is gone.
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"A1_01.be1"});
}

TEST(Control, RequestNames) {
  struct Case {
    const char* name;
    bool want;
  };
  const Case cases[] = {{"A12_01.brq", true},  {"A12_01.BRQ", true},  {"A12_01.brq_", false},
                        {"A12_01.br_", false}, {"A12_01.int", false}, {"A12_01.brq.tmp", false},
                        {"brq", false}};
  for (const auto& c : cases) EXPECT_EQ(is_batch_request_name(c.name), c.want) << c.name;
}

TEST(Control, FaultSwitchesChangeWhatIsWritten) {
  struct Case {
    const char* name;
    FaultRates rates;
    int want_total;  // evidence files written for the batch
    bool want_both;  // at least one of each kind
  };
  const Case cases[] = {
      {"none", {}, 2, true},
      {"lost", {0, 1, 0, 0}, 1, false},
      {"duplicated", {0, 0, 1, 0}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant plant;
    plant.opts.faults = c.rates;
    auto ch = plant.channel();
    write_request(plant.to / "A12_01.brq", 1, 1);
    ch.step(0, 0);
    // Stepping for 99 s covers the whole 40 s cycle.
    for (double t = 1; t < 100; t += 1) ch.step(t, 0);
    const auto& o = plant.summary.orders().at("A12");
    // count is checked first because at() throws for a sequence that has no entry.
    int be1 = o.be1_written.count(1) ? o.be1_written.at(1) : 0;
    int be2 = o.be2_written.count(1) ? o.be2_written.at(1) : 0;
    EXPECT_EQ(be1 + be2, c.want_total);
    EXPECT_EQ(be1 >= 1 && be2 >= 1, c.want_both);
    // Physically the batch is dosed and completed whatever the files do.
    EXPECT_EQ(o.completed, std::set<long>{1});
  }
}

TEST(Control, InterruptionNoticeIsTakenAndNoted) {
  Plant plant;
  auto ch = plant.channel();
  write_request(plant.to / "A12_01.brq", 1, 3);
  ch.step(0, 0);
  // The ".int" file is a copy of the order file, which names order A12.
  fs::copy_file(fs::path(DUNRA_FIXTURES_DIR) / "records/order_A12.ord", plant.to / "A12.int");
  ch.step(1, 0);
  // The notice is consumed and its file removed, and the order is marked interrupted in the
  // summary.
  EXPECT_TRUE(names(plant.to).empty());
  EXPECT_TRUE(plant.summary.orders().at("A12").interrupted);
  // A batch already in the mixer is still finished and answered.
  ch.step(100, 0);
  // The batch taken at step 0 still receives both evidence files.
  EXPECT_EQ(names(plant.from).size(), 2u);
}

TEST(Control, SecondEvidenceFirstWhenSwapped) {
  Plant plant;
  plant.opts.faults.swap = 1;
  auto ch = plant.channel();
  write_request(plant.to / "A12_01.brq", 1, 1);
  ch.step(0, 0);
  ch.step(40, 0);
  EXPECT_EQ(names(plant.from), std::vector<std::string>{"A12_01.be2"});
  // With swap on, the .be2 comes first at 40 s and the .be1 follows kPeerGap seconds later.
  ch.step(40 + kPeerGap, 0);
  EXPECT_EQ(names(plant.from), (std::vector<std::string>{"A12_01.be1", "A12_01.be2"}));
}

}  // namespace
}  // namespace dunra::plantsim::control_test
