// Order intake with chosen times: which files of the dispatch directory are
// taken in and when, the answers, working copies and archive copies, refused
// and broken files, starting parameters, returns and deletes with their
// notices, the queue order, the completion in the tick, and the start-up
// clean-ups.
#include "dunramanager/intake.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <sstream>

#include "dunralib/formats/ini.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/order_lifecycle.hpp"
#include "dunramanager/order_lookup.hpp"
#include "dunramanager/outbox.hpp"
#include "log_capture.hpp"
#include "saved_text.hpp"
#include "test_util.hpp"

namespace dunra::intake_test {
namespace {

namespace fs = std::filesystem;

using testing::from_saved_text;
using testing::LogCapture;

// Builds a minimal order file: an [Order] section with the given number and a [Recipe] section
// with one aggregate and one admixture. recipe_extra is appended at the very end, so keys such as
// Warm_Water or Batch_Moisture land inside [Recipe]. Only the number varies, so tests compare
// copies byte for byte against order_text(number) to show they are verbatim.
std::string order_text(const std::string& number, const std::string& recipe_extra = "") {
  return "[Order]\nNumber=" + number +
         "\nVolume=6.0\n\n[Recipe]\nNumber=R1\nConsistency_Class=S3\n"
         "Aggregate1_Name=sand\nAggregate1_Weight=800\n"
         "Admixture1_Name=nanofiler\nAdmixture1_Weight=1.5\nAdmixture1_Delay=0\n" +
         recipe_extra;
}

// A dispatch directory with its archive, an answer directory and one channel.
struct Plant {
  // Members are initialised in declaration order, so root must stay declared before dis, man and
  // ctr, which are built from it.
  testing::TempDir root;
  // dis is the dispatch directory the scan reads, man the answer directory where .acc, .dnc, .int
  // and .ddm notices appear, and ctr serves as both directories of the single channel.
  fs::path dis = root / "dis";
  fs::path man = root / "man";
  fs::path ctr = root / "ctr";
  ManagerState state;

  // The archive subdirectory must exist because every accepted or refused order file is copied
  // there before it leaves the dispatch directory.
  Plant() {
    fs::create_directories(dis / "archive");
    fs::create_directories(man);
    fs::create_directories(ctr);
    state = new_manager_state(dis.string(), man.string());
    // Interruption files for Mixer1, such as A1.int in the production delete tests, therefore show
    // up in ctr.
    state.channels_control["Mixer1"] = new_channel_control(ctr.string(), ctr.string());
    // 12.5 is the fallback the "plain" load case expects as the order's water temperature when the
    // recipe gives none.
    state.water_temperature_last = 12.5;
  }
  // Writes straight into the dispatch directory; writing an existing name replaces its content,
  // which the rename test relies on.
  void drop(const std::string& name, const std::string& text) {
    testing::write_bytes(dis / name, text);
  }
  // A scan and its commit, as the tick makes them (no state file here).
  void scan(double t) {
    // The scan only stages its file writes; run_outbox carries them out, so without it the
    // answers, working copies and archive copies checked below would not exist yet.
    state = manager_check_dir_dispatch(std::move(state), t, dis.string());
    run_outbox(state);
  }
  // Drops the file and takes it in: seen at t, taken at t + 1.
  void take(const std::string& name, const std::string& text, double t = 100.0) {
    drop(name, text);
    scan(t);
    scan(t + 1.0);
  }
  // Queues an order through the scan, as the dispatch program would.
  void queue_order(const std::string& id, const std::string& number, double t = 100.0) {
    take(id + ".ord", order_text(number), t);
    // ASSERT_TRUE in a void helper returns only from the helper, so the calling test goes on and
    // fails later on its own checks.
    ASSERT_TRUE(state.order_params.contains(id)) << id;
  }
};

// The first scan records 100.0 as the time A1.ord was seen. At 100.999 only 0.999 s have passed
// and nothing moves; at exactly 101.0 the one-second limit is met and the file is taken, so the
// boundary counts as reached.
TEST(DispatchScan, TakesAFileOnlyAfterItWasListedForOneSecond) {
  Plant p;
  p.drop("A1.ord", order_text("N1"));
  p.scan(100.0);
  p.scan(100.999);
  EXPECT_TRUE(p.state.queue.empty());
  EXPECT_TRUE(fs::exists(p.dis / "A1.ord"));
  EXPECT_EQ(p.state.dispatch_files_seen.at("A1.ord").value(), 100.0);

  p.scan(101.0);
  EXPECT_EQ(p.state.queue, (std::vector<std::string>{"A1"}));
  // Taking an order leaves exactly these traces: the working copy A1.que, the answer A1.acc, and
  // the archive copy, all identical to the dropped text. The .ord is gone and no temporary .ac_
  // answer remains.
  const fs::path que = p.dis / "A1.que";
  EXPECT_EQ(p.state.order_params.at("A1").ffn, que.string());
  EXPECT_EQ(testing::read_bytes(que), order_text("N1"));
  EXPECT_EQ(testing::read_bytes(p.man / "A1.acc"), order_text("N1"));
  EXPECT_EQ(testing::read_bytes(p.dis / "archive" / "A1.ord"), order_text("N1"));
  EXPECT_FALSE(fs::exists(p.dis / "A1.ord"));
  EXPECT_FALSE(fs::exists(p.man / "A1.ac_"));

  // The taken file drops out of the listing; the working copy, made after
  // the listing, is first seen by the next scan and is never taken in.
  p.scan(105.0);
  // The seen time is dropped with the file, so a later file with the same name would start a fresh
  // one-second count.
  EXPECT_FALSE(p.state.dispatch_files_seen.contains("A1.ord"));
  EXPECT_EQ(p.state.dispatch_files_seen.at("A1.que").value(), 105.0);
  // Five seconds after it was first seen the .que is still there and the queue still holds one
  // entry, so working copies never count as new orders.
  p.scan(110.0);
  EXPECT_TRUE(fs::exists(que));
  EXPECT_EQ(p.state.queue.size(), 1u);
}

// A file with the temporary .ord_ extension is never taken however long it waits. After the rename
// the clock starts at the first scan that lists A1.ord (106), so it is taken at 107; the time seen
// under the old name does not carry over.
TEST(DispatchScan, RenamedTemporaryFileCountsFromTheRename) {
  Plant p;
  // The truncated content stands for a file still being written.
  p.drop("A1.ord_", "[Order]\nNumber=");  // still being written
  p.scan(100.0);
  p.scan(105.0);
  EXPECT_TRUE(fs::exists(p.dis / "A1.ord_"));
  // The temporary file is completed before the rename so the taken order is whole.
  p.drop("A1.ord_", order_text("N1"));
  fs::rename(p.dis / "A1.ord_", p.dis / "A1.ord");
  p.scan(106.0);
  EXPECT_TRUE(p.state.queue.empty());
  p.scan(107.0);
  EXPECT_EQ(p.state.queue, (std::vector<std::string>{"A1"}));
}

// Each row says what one scan pair does to a name. .ord and .ddd are matched without regard to
// case and are archived and answered. A lower-case .que stays, while an upper-case .QUE is taken
// without archive or answer. Temporary extensions stay put. Any other name, like X1.txt, is taken
// with no archive copy. Every taken file is also copied to each extra_copy_to target.
TEST(DispatchScan, NamesAndCases) {
  Plant p;
  const fs::path extra = p.root / "extra";
  fs::create_directories(extra);
  // One existing and one missing target. The missing one's failure is logged as an error but does
  // not keep the files from being taken.
  p.state.settings.extra_copy_to = {extra.string(), (p.root / "missing").string()};
  struct Case {
    std::string name;
    bool taken;          // gone from the dispatch directory
    bool archived;       // copied into "archive"
    std::string answer;  // file in man_dis_dir, or empty
  };
  const std::vector<Case> cases = {
      {"C1.ORD", true, true, "C1.acc"}, {"C2.Ord", true, true, "C2.acc"},
      {"D1.DDD", true, true, "D1.dnc"}, {"D2.dDd", true, true, "D2.dnc"},
      {"Q1.que", false, false, ""},     {"Q2.QUE", true, false, ""},
      {"T1.ord_", false, false, ""},    {"T2._x", false, false, ""},
      {"T3.tmp", false, false, ""},     {"T4.wrk", false, false, ""},
      {"T5.wrd", false, false, ""},     {"X1.txt", true, false, ""},
  };
  // The delete requests carry the number "none", which matches no queued order, so both are
  // answered .dnc. The orders use their own file name as the number.
  for (const auto& c : cases)
    p.drop(c.name,
           c.name.find("DDD") != std::string::npos || c.name.find("dDd") != std::string::npos
               ? "[Order]\nNumber=none\n"
               : order_text(c.name));
  LogCapture log;
  // This one take drives both scans for every file dropped above, and unused.txt is itself handled
  // like X1.txt.
  p.take("unused.txt", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!fs::exists(p.dis / c.name), c.taken);
    EXPECT_EQ(fs::exists(p.dis / "archive" / c.name), c.archived);
    EXPECT_EQ(fs::exists(extra / c.name), c.taken);
    if (!c.answer.empty()) {
      EXPECT_TRUE(fs::exists(p.man / c.answer));
    }
  }
  // Taken in listing order, which the directory decides.
  std::vector<std::string> queued = p.state.queue;
  // Sorted before comparing because the scan follows the directory listing, whose order is not
  // fixed.
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(p.state.order_params.at("C1").ffn, (p.dis / "C1.que").string());
  // The one file in the answer directory for each kind: nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(p.man), fs::directory_iterator()), 4);
  EXPECT_TRUE(log.has("debug: extra copy of X1.txt to " + extra.string()));
  EXPECT_TRUE(log.has("error: extra copy failed"));  // the missing directory
  EXPECT_TRUE(log.has("info: found file " + (p.dis / "Q2.QUE").string()));
}

// Each case starts a fresh plant with A1 already queued. The bad file is archived verbatim and
// removed with no answer, whether it is a duplicate, lacks a section, is not INI, or fails while
// the order or recipe is read.
TEST(DispatchScan, RefusedAndBrokenOrdersAreArchivedAndRemovedWithoutAnswer) {
  struct Case {
    std::string name;
    std::string file;  // A1 is queued already
    std::string text;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"dup", "A1.ord", order_text("N9"), "error: A1 already in queue, not accepting"},
      {"no order", "X1.ord", "[Recipe]\nNumber=R1\n", "error: failed to read order"},
      {"no recipe", "X1.ord", "[Order]\nNumber=N2\n", "error: failed to read recipe"},
      {"not ini", "X1.ord", "Number=N2\n[Order]\n", "error: exception while loading order from "},
      {"undefined byte", "X1.ord", "[Order]\nNumber=\x98\n[Recipe]\n",
       "error: exception while loading order from "},
      {"bad recipe", "X1.ord", "[Order]\nNumber=N2\n[Recipe]\nAggregate1=5\n",
       "error: exception while loading recipe from "},
      {"empty", "X1.ord", "", "error: failed to read order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant p;
    p.queue_order("A1", "N1");
    LogCapture log;
    // A good order in the same scan is not lost with the bad one.
    p.drop(c.file, c.text);
    // B1 is dropped in the same scan after the bad file and must still be queued behind A1.
    p.drop("B1.ord", order_text("N3"));
    p.scan(200.0);
    p.scan(201.0);
    EXPECT_TRUE(log.has(c.log)) << log.text();
    EXPECT_EQ(p.state.queue, (std::vector<std::string>{"A1", "B1"}));
    EXPECT_EQ(p.state.order_params.at("A1")._order.record()["Number"], "N1");
    EXPECT_EQ(testing::read_bytes(p.dis / "archive" / c.file), c.text);
    EXPECT_FALSE(fs::exists(p.dis / c.file));
    EXPECT_FALSE(fs::exists(p.man / "X1.acc"));
    EXPECT_FALSE(fs::exists(p.dis / "X1.que"));
    // The queued order's answer and working copy are untouched.
    EXPECT_EQ(testing::read_bytes(p.man / "A1.acc"), order_text("N1"));
    EXPECT_EQ(testing::read_bytes(p.dis / "A1.que"), order_text("N1"));
    EXPECT_TRUE(fs::exists(p.man / "B1.acc"));
  }
}

// An order read fine whose working copy or answer cannot be written is
// refused, and the scan neither throws (which would stop the loop) nor
// leaves it queued without its working copy.
TEST(DispatchScan, OrderWhoseCopiesFailIsRefusedWithoutThrowing) {
  // breaks damages the plant after A1 is queued and before X1 is dropped, so only the new order's
  // copies fail.
  struct Case {
    std::string name;
    std::function<void(Plant&)> breaks;
    std::string log;
  };
  // A directory named X1.que, with a child so it is not empty, blocks the working copy. Removing
  // man makes the answer unwritable.
  const std::vector<Case> cases = {
      {"working copy blocked", [](Plant& p) { fs::create_directories(p.dis / "X1.que" / "d"); },
       "error: cannot accept order "},
      {"answer directory gone", [](Plant& p) { fs::remove_all(p.man); },
       "error: cannot accept order "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant p;
    p.queue_order("A1", "N1");
    c.breaks(p);
    LogCapture log;
    p.drop("X1.ord", order_text("N2"));
    p.scan(200.0);
    // The second scan is the one that takes X1, so a throw there would come from the failed copy.
    ASSERT_NO_THROW(p.scan(201.0));
    EXPECT_TRUE(log.has(c.log)) << log.text();
    EXPECT_EQ(p.state.queue, (std::vector<std::string>{"A1"}));
    EXPECT_FALSE(p.state.order_params.contains("X1"));
    // is_regular_file rather than exists, because the blocked case leaves the directory X1.que
    // behind.
    EXPECT_FALSE(fs::is_regular_file(p.dis / "X1.que"));
    EXPECT_FALSE(fs::exists(p.dis / "X1.ord"));
    // Even a refused order is archived and removed from the dispatch directory.
    EXPECT_EQ(testing::read_bytes(p.dis / "archive" / "X1.ord"), order_text("N2"));
  }
}

// A delete request is answered .dac only when its number matches a queued order that gets the
// delete flag. Every other case, from an unknown number to unreadable text, gets .dnc. The answer
// always repeats the request's text, and the request is archived and removed.
TEST(DispatchScan, DeleteRequests) {
  struct Case {
    std::string name;
    std::string text;
    std::string answer;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"known", "[Order]\nNumber=N1\n", "dac", "info: setting delete flag on A1"},
      {"unknown", "[Order]\nNumber=N7\n", "dnc", ""},
      {"empty number", "[Order]\nNumber=\n", "dnc", "error: no order number found in "},
      {"no section", "[Other]\nNumber=N1\n", "dnc", "error: no order number found in "},
      {"not ini", "Number=N1\n", "dnc", "error: cannot read delete request "},
      {"undefined byte", "[Order]\nNumber=N1\x98\n", "dnc", "error: cannot read delete request "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant p;
    p.queue_order("A1", "N1");
    p.queue_order("A2", "N2");
    LogCapture log;
    // Taken at 300 so its scans come after the two queue_order scans at 100 and 101.
    p.take("R.ddd", c.text, 300.0);
    EXPECT_TRUE(log.has(c.log)) << log.text();
    EXPECT_EQ(testing::read_bytes(p.man / ("R." + c.answer)), c.text);
    EXPECT_FALSE(fs::exists(p.man / (c.answer == "dac" ? "R.dnc" : "R.dac")));
    EXPECT_EQ(testing::read_bytes(p.dis / "archive" / "R.ddd"), c.text);
    EXPECT_FALSE(fs::exists(p.dis / "R.ddd"));
    // Only the order with the matching number N1 is flagged. A2, with N2, keeps no state at all.
    EXPECT_EQ(p.state.order_params.at("A1").state == OrderState::kDelete, c.answer == "dac");
    EXPECT_FALSE(p.state.order_params.at("A2").state.has_value());
    // Deleted before any batch was sent: ".ddm", a copy of the working file.
    EXPECT_EQ(fs::exists(p.man / "A1.ddm"), c.answer == "dac");
  }
}

// A delete request from the dispatch directory for an order in production is answered .dnc. The
// order keeps its state, the channel keeps producing it, and no interruption file is written to
// the channel directory.
TEST(DispatchScan, DeleteRequestForAnOrderInProductionIsRefused) {
  Plant p;
  p.queue_order("A1", "N1");
  p.state.order_params.at("A1").state = OrderState::kProduction;
  p.state.channels_control.at("Mixer1").producing_fn = "A1";
  LogCapture log;
  p.take("R.ddd", "[Order]\nNumber=N1\n", 300.0);
  EXPECT_TRUE(fs::exists(p.man / "R.dnc"));
  EXPECT_TRUE(log.has("info: not deleting order in production by external command"));
  EXPECT_EQ(p.state.order_params.at("A1").state, OrderState::kProduction);
  EXPECT_EQ(p.state.channels_control.at("Mixer1").producing_fn, "A1");
  EXPECT_FALSE(fs::exists(p.ctr / "A1.int"));
}

// manager_load_order is called directly, without the scan, so ffn is the dropped .ord path itself
// rather than a .que working copy.
TEST(LoadOrder, StartingParameters) {
  struct Case {
    std::string name;
    std::string recipe_extra;
    std::function<void(ManagerState&)> setup;
    std::function<void(const OrderParameters&)> check;
  };
  const std::vector<Case> cases = {
      {"plain", "", [](ManagerState&) {},
       [](const OrderParameters& o) {
         EXPECT_EQ(o.batch_correction, CorrectionMode::kRemaining);
         EXPECT_EQ(o.continuous_mode, false);
         EXPECT_EQ(o.water_temperature->value(), 12.5);  // water_temperature_last
         EXPECT_FALSE(o.banned_waters);
         EXPECT_FALSE(o.water_correction);
         EXPECT_FALSE(o.state);
       }},
      {"correction disabled beats the recipe default", "",
       [](ManagerState& s) {
         // S3 is the recipe's Consistency_Class, so its presence in disable_corrections forces
         // kNone even though the recipe default asks for "next".
         s.settings.disable_corrections = {"S1", "S3"};
         s.defaults_by_recipe["R1"]["batch_correction"] = "next";
       },
       [](const OrderParameters& o) { EXPECT_EQ(o.batch_correction, CorrectionMode::kNone); }},
      {"recipe defaults", "",
       [](ManagerState& s) {
         // defaults_by_recipe is keyed by the recipe Number, R1 here, and each of its keys sets
         // one starting parameter.
         s.defaults_by_recipe["R1"] = Value::parse(
             R"({"batch_correction": "next", "continuous_mode": true, "banned_waters": ["W2"]})");
       },
       [](const OrderParameters& o) {
         EXPECT_EQ(o.batch_correction, CorrectionMode::kNext);
         EXPECT_EQ(o.continuous_mode, true);
         EXPECT_EQ(o.banned_waters, (std::vector<std::string>{"W2"}));
       }},
      // Kept as written: the order then waits with a problem naming it.
      {"correction mode default this version does not know", "",
       [](ManagerState& s) { s.defaults_by_recipe["R1"]["batch_correction"] = "previous"; },
       [](const OrderParameters& o) {
         // An unknown mode is kept as its text with known() false, not replaced by a default.
         ASSERT_TRUE(o.batch_correction);
         EXPECT_FALSE(o.batch_correction->known());
         EXPECT_EQ(o.batch_correction->text(), "previous");
       }},
      {"correction mode default that is no text", "",
       [](ManagerState& s) { s.defaults_by_recipe["R1"]["batch_correction"] = 1; },
       [](const OrderParameters& o) { EXPECT_EQ(o.batch_correction, CorrectionMode::kRemaining); }},
      {"continuous mode from the configuration", "",
       [](ManagerState& s) { s.settings.continuous_mode_enabled = true; },
       [](const OrderParameters& o) { EXPECT_EQ(o.continuous_mode, true); }},
      {"no warm water", "Warm_Water=0\nWater_Temperature=40\n", [](ManagerState&) {},
       [](const OrderParameters& o) { EXPECT_FALSE(o.water_temperature); }},
      {"recipe water temperature", "Warm_Water=1\nWater_Temperature=40\n", [](ManagerState&) {},
       [](const OrderParameters& o) { EXPECT_EQ(o.water_temperature->value(), 40.0); }},
      {"no water temperature known", "Water_Temperature=\n",
       [](ManagerState& s) { s.water_temperature_last.reset(); },
       [](const OrderParameters& o) { EXPECT_FALSE(o.water_temperature); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant p;
    c.setup(p.state);
    p.drop("A1.ord", order_text("N1", c.recipe_extra));
    LogCapture log;
    // The result pairs the new state with whether the order was accepted; the old state is moved
    // in.
    auto [s, accepted] = manager_load_order(std::move(p.state), (p.dis / "A1.ord").string());
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(log.has("info: loading order file from " + (p.dis / "A1.ord").string()));
    EXPECT_EQ(log.has("warning: unable to determine water temperature"),
              c.name == "no water temperature known");
    EXPECT_EQ(s.order_params.at("A1").ffn, (p.dis / "A1.ord").string());
    c.check(s.order_params.at("A1"));
  }
}

TEST(LoadOrder, BatchMoistureDefaultIsStoredOnce) {
  Plant p;
  p.take("A1.ord", order_text("N1", "Batch_Moisture=4.5\n"));
  EXPECT_EQ(p.state.defaults_by_recipe["R1"]["batch_moisture"], 4.5);
  p.take("A2.ord", order_text("N2", "Batch_Moisture=6.0\n"), 200.0);
  EXPECT_EQ(p.state.defaults_by_recipe["R1"]["batch_moisture"], 4.5);
  p.take("A3.ord", order_text("N3"), 300.0);  // no Batch_Moisture: nothing stored
  EXPECT_EQ(p.state.defaults_by_recipe.size(), 1u);
}

// The admixture and aggregate end up in one "materials" list of two. With the quirk the
// nanofiler's Delay becomes the integer 2 and a debug line says so. Without it the Delay keeps the
// parsed 0.0, and the sand never gets a Delay key.
TEST(LoadOrder, NanofilerDelayOnlyWithTheQuirk) {
  for (const bool quirk : {false, true}) {
    SCOPED_TRACE(quirk);
    Plant p;
    p.state.settings.quirk_nanofiler_delay = quirk;
    LogCapture log;
    p.take("A1.ord", order_text("N1"));
    const Value& materials = p.state.order_params.at("A1")._recipe.record()["materials"];
    ASSERT_EQ(materials.size(), 2u);
    for (const auto& m : materials) {
      if (m["Name"] == "nanofiler")
        EXPECT_EQ(m["Delay"], quirk ? Value(2) : Value(0.0));
      else
        EXPECT_FALSE(m.contains("Delay"));
    }
    EXPECT_EQ(log.has("debug: overriding delay of nanofiler (Admixture1) to 2"), quirk);
  }
  // hack_nanofiler_delay also matches a material by Long_Name and overwrites an existing Delay (5
  // becomes 2), leaving other entries as they are.
  const Value long_name =
      Value::parse(R"([{"Long_Name": "nanofiler", "Delay": 5}, {"Name": "x"}])");
  EXPECT_EQ(hack_nanofiler_delay(long_name),
            Value::parse(R"([{"Long_Name": "nanofiler", "Delay": 2}, {"Name": "x"}])"));
}

// Builds bare order parameters for the queue tests: the state comes from saved text, where an
// empty optional gives no state, and the order record holds a Number only when one is given.
OrderParameters with_state(std::optional<std::string> state, std::string number = "") {
  OrderParameters o;
  o.state = from_saved_text<OrderState>(state);
  o._order = number.empty() ? Value::object() : Value{{"Number", number}};
  return o;
}

// In these rows ready orders move ahead of waiting ones and keep their own order, as r2,w1,r1
// becomes r2,r1,w1. A production or delete order, or an id with no order, stays where it is and
// nothing before it moves: w1,d,w2,r1 gives w1,d,r1,w2.
TEST(Queue, ReorderedQueue) {
  Dict<OrderParameters> orders;
  for (const auto& [id, st] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{"w1", {}},
                                                                       {"w2", {}},
                                                                       {"w3", {}},
                                                                       {"r1", "ready"},
                                                                       {"r2", "ready"},
                                                                       {"p", "production"},
                                                                       {"d", "delete"}})
    orders[id] = with_state(st);
  struct Case {
    std::vector<std::string> in, want;
  };
  const std::vector<Case> cases = {
      {{"w1", "w2", "r1", "w3", "r2"}, {"r1", "r2", "w1", "w2", "w3"}},
      {{"w1", "p", "r1", "w2"}, {"w1", "p", "r1", "w2"}},
      {{"w1", "d", "w2", "r1"}, {"w1", "d", "r1", "w2"}},
      {{"w1", "x", "r1"}, {"w1", "x", "r1"}},  // x has no order
      {{"r2", "w1", "r1"}, {"r2", "r1", "w1"}},
      {{}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reordered_queue(c.in, orders), c.want) << ::testing::PrintToString(c.in);
}

// Numbers are compared as text, so the numeric 17 stored for C matches "17". B and A both carry N1
// and B, inserted first, is returned, so the search follows insertion order, not key order. An
// empty number matches nothing.
TEST(Queue, FindOrderByNumberComparesTextFirstMatchWins) {
  Dict<OrderParameters> orders;
  orders["B"] = with_state({}, "N1");
  orders["A"] = with_state({}, "N1");
  orders["C"] = with_state({});
  orders["C"]._order = Value{{"Number", 17}};
  EXPECT_EQ(find_order_by_number(orders, "N1"), "B");
  EXPECT_EQ(find_order_by_number(orders, "17"), "C");
  EXPECT_EQ(find_order_by_number(orders, "N2"), std::nullopt);
  EXPECT_EQ(find_order_by_number(orders, ""), std::nullopt);
}

TEST(ReturnOrder, OnlyReadyOrProductionOrdersReturn) {
  Plant p;
  // Each order's number equals its id. C is made ready and moved to the front before it gets a
  // sent batch and the channel.
  for (const char* id : {"A", "B", "C"}) p.queue_order(id, id);
  p.state.order_params.at("C").state = OrderState::kReady;
  p.state.queue = reordered_queue(p.state.queue, p.state.order_params);
  ASSERT_EQ(p.state.queue, (std::vector<std::string>{"C", "A", "B"}));
  p.state.order_params.at("C").batches_sent = {1};
  p.state.channels_control.at("Mixer1").producing_fn = "C";

  LogCapture log;
  // Returning the ready order C clears its state but keeps its sent batches and leaves the channel
  // still naming it.
  ManagerState s = manager_return_order(p.state, "C");
  EXPECT_FALSE(s.order_params.at("C").state);
  EXPECT_EQ(s.order_params.at("C").batches_sent, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(s.channels_control.at("Mixer1").producing_fn, "C");
  EXPECT_TRUE(log.has("debug: will return C"));

  // A waiting order and an unknown id get the same "non-existent" error, and the queue stays as it
  // was.
  for (const char* id : {"A", "nope"}) {
    const ManagerState before = s;
    s = manager_return_order(std::move(s), id);
    EXPECT_TRUE(log.has(std::string("error: trying to return non-existent order ") + id));
    EXPECT_EQ(s.queue, before.queue);
  }
}

DunraConfigParser read_ini(const fs::path& f) {
  return DunraConfigParser(f);
}

// A2 is ready with two of three batches sent, one dosed and none completed, and the evidence-file
// quirk is on.
TEST(DeleteOrder, NoticesForTheDispatchProgram) {
  Plant p;
  p.queue_order("A1", "N1");
  p.queue_order("A2", "N2");
  p.state.order_params.at("A2").state = OrderState::kReady;
  p.state.order_params.at("A2").batches_sent = {2, 1};
  p.state.order_params.at("A2").batches_dosed = {1};
  p.state.order_params.at("A2").batch_count = 3;
  p.state.settings.quirk_rvn_fake_evidence_files = true;
  LogCapture log;

  // The arguments are from_outside, no_file and the time, as the logged line confirms. With
  // batches sent the notice is A2.int in the answer directory: the working file's own sections
  // plus an [Interruption] section with the time, the batch count and the batch lists, sorted and
  // comma-joined ("1,2"). No .ddm and no temporary .int_ remain.
  auto [s, deleted] = manager_delete_order(p.state, "A2", false, false, 1234.5);
  run_outbox(s);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(s.order_params.at("A2").state, OrderState::kDelete);
  EXPECT_TRUE(log.has("debug: will try to delete A2 from_outside=False no_file=False"));
  EXPECT_TRUE(log.has("info: setting delete flag on A2"));
  EXPECT_FALSE(fs::exists(p.man / "A2.int_"));
  EXPECT_FALSE(fs::exists(p.man / "A2.ddm"));
  const auto notice = read_ini(p.man / "A2.int");
  EXPECT_EQ(notice.get("Order", "Number"), "N2");  // the working file's sections stay
  EXPECT_EQ(notice.getfloat("Interruption", "t"), 1234.5);
  EXPECT_EQ(notice.get("Interruption", "batch_count"), "3");
  EXPECT_EQ(notice.get("Interruption", "batches_sent"), "1,2");
  EXPECT_EQ(notice.get("Interruption", "batches_dosed"), "1");
  EXPECT_EQ(notice.get("Interruption", "batches_completed"), "");
  // The quirk: a zeroed evidence pair for each of the three unfinished batches.
  for (const char* f : {"A2_01.be1", "A2_01.be2", "A2_02.be1", "A2_02.be2", "A2_03.be1",
                        "A2_03.be2"})
    EXPECT_TRUE(fs::exists(p.man / f)) << f;

  // Nothing sent: ".ddm", a plain copy of the working file.
  std::tie(s, deleted) = manager_delete_order(std::move(s), "A1");
  run_outbox(s);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(testing::read_bytes(p.man / "A1.ddm"), order_text("N1"));
  EXPECT_FALSE(fs::exists(p.man / "A1.int"));

  // The queue pass removes both with their working files.
  s.plant = edited(*s.plant, [&](PlantLayout& l) {
    l.structure = Value::parse(R"({"Mixer1": {}})");
  });  // no plant files to load in this test
  MemoryShmMap shm(Value::object());
  s = manager_tick(std::move(s), 400.0, shm);
  EXPECT_TRUE(s.queue.empty());
  EXPECT_FALSE(fs::exists(p.dis / "A1.que"));
  EXPECT_FALSE(fs::exists(p.dis / "A2.que"));
}

TEST(DeleteOrder, ByTheOperatorDuringProduction) {
  Plant p;
  p.queue_order("A1", "N1");
  p.state.order_params.at("A1").state = OrderState::kProduction;
  p.state.channels_control.at("Mixer1").producing_fn = "A1";
  // from_outside=true: the operator's delete of an order in production is refused.
  auto [s, deleted] = manager_delete_order(p.state, "A1", true);
  run_outbox(s);
  EXPECT_FALSE(deleted);

  // The same order deleted with from_outside=false succeeds. The channel gets A1.int, a copy of
  // the working file, and is freed, and the notice reports batch_count 1 with no batches sent.
  std::tie(s, deleted) = manager_delete_order(std::move(s), "A1", false, false, 10.0);
  run_outbox(s);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(testing::read_bytes(p.ctr / "A1.int"), order_text("N1"));
  EXPECT_FALSE(s.channels_control.at("Mixer1").producing_fn);
  const auto notice = read_ini(p.man / "A1.int");
  EXPECT_EQ(notice.get("Interruption", "batch_count"), "1");  // none fixed yet
  EXPECT_EQ(notice.get("Interruption", "batches_sent"), "");
}

TEST(DeleteOrder, WithoutNoticeUnknownIdAndMissingWorkingFile) {
  Plant p;
  p.queue_order("A1", "N1");
  p.queue_order("A2", "N2");
  p.state.order_params.at("A1").batches_sent = {1};
  LogCapture log;
  // no_file=true: A1 is deleted with neither .int nor .ddm even though a batch was sent.
  auto [s, deleted] = manager_delete_order(p.state, "A1", false, true);
  run_outbox(s);
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(fs::exists(p.man / "A1.int"));
  EXPECT_FALSE(fs::exists(p.man / "A1.ddm"));

  const ManagerState before = s;
  std::tie(s, deleted) = manager_delete_order(std::move(s), "nope");
  run_outbox(s);
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(log.has("error: trying to delete non-existent order, doing nothing"));
  EXPECT_EQ(s.queue, before.queue);

  // A working file removed by hand: logged, and the order still goes.
  fs::remove(p.dis / "A2.que");
  std::tie(s, deleted) = manager_delete_order(std::move(s), "A2");
  run_outbox(s);
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(log.has("error: dispatch notice for A2 failed"));
  EXPECT_EQ(s.order_params.at("A2").state, OrderState::kDelete);
  EXPECT_FALSE(fs::exists(p.man / "A2.ddm_"));

  // The same in production: the channel is still freed, no half notice stays.
  p.queue_order("A3", "N3", 600.0);
  s.queue.push_back("A3");
  s.order_params["A3"] = p.state.order_params.at("A3");
  s.order_params.at("A3").state = OrderState::kProduction;
  s.order_params.at("A3").batches_sent = {1};
  s.channels_control.at("Mixer1").producing_fn = "A3";
  fs::remove(p.dis / "A3.que");
  std::tie(s, deleted) = manager_delete_order(std::move(s), "A3");
  run_outbox(s);
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(log.has("error: interruption notice for channel Mixer1 failed"));
  EXPECT_TRUE(log.has("error: dispatch notice for A3 failed"));
  EXPECT_FALSE(s.channels_control.at("Mixer1").producing_fn);
  EXPECT_FALSE(fs::exists(p.man / "A3.int_"));
  EXPECT_FALSE(fs::exists(p.ctr / "A3.int_"));
}

// A1 has all 2 of its batches completed, so the tick logs it completed and removes it with its
// working file. A2 has 1 of 2 completed and stays. Mixer1 is sent A1.int and freed, but the answer
// directory gets neither .int nor .ddm.
TEST(QueuePass, CompletedOrderIsRemovedInTheSameTickWithoutNotice) {
  Plant p;
  p.queue_order("A1", "N1");
  p.queue_order("A2", "N2");
  auto& o = p.state.order_params.at("A1");
  o.state = OrderState::kProduction;
  o.batch_count = 2;
  o.batches_sent = o.batches_dosed = {1, 2};
  o.batches_completed = {2, 1};
  p.state.order_params.at("A2").batch_count = 2;
  p.state.order_params.at("A2").batches_completed = {1};
  p.state.channels_control.at("Mixer1").producing_fn = "A1";
  p.state.plant = edited(*p.state.plant,
                         [&](PlantLayout& l) { l.structure = Value::parse(R"({"Mixer1": {}})"); });
  LogCapture log;
  MemoryShmMap shm(Value::object());
  ManagerState s = manager_tick(p.state, 500.0, shm);
  EXPECT_TRUE(log.has("info: A1 is completed"));
  EXPECT_TRUE(log.has("info: removing A1"));
  EXPECT_EQ(s.queue, (std::vector<std::string>{"A2"}));
  EXPECT_FALSE(fs::exists(p.dis / "A1.que"));
  EXPECT_TRUE(fs::exists(p.dis / "A2.que"));
  // The channel still learns that its order is gone; the dispatch program
  // gets no notice.
  EXPECT_EQ(testing::read_bytes(p.ctr / "A1.int"), order_text("N1"));
  EXPECT_FALSE(s.channels_control.at("Mixer1").producing_fn);
  for (const char* notice : {"A1.int", "A1.ddm"})
    EXPECT_FALSE(fs::exists(p.man / notice)) << notice;
}

TEST(Messages, ReturnAndDeleteByTheOperator) {
  Plant p;
  p.queue_order("A1", "N1");
  p.state.order_params.at("A1").state = OrderState::kReady;
  // The three messages are handled in posting order: the return clears A1's ready state, the
  // delete then flags it, and the delete for an unknown id changes nothing else.
  const MessageHandler handler = manager_message_handler(nullptr);
  MsgQueue q;
  q.post(OrderReturn{.id = "A1"});
  q.post(OrderDelete{.id = "A1"});
  q.post(OrderDelete{.id = "gone"});
  ManagerState s = manager_do_msgs(handler, p.state, q);
  EXPECT_EQ(s.order_params.at("A1").state, OrderState::kDelete);
  // The notice is staged: the dispatch program sees it once the loop's
  // commit has saved the state that says "delete".
  EXPECT_FALSE(fs::exists(p.man / "A1.ddm"));
  run_outbox(s);
  EXPECT_TRUE(fs::exists(p.man / "A1.ddm"));
}

TEST(StartupCleanups, AfterARestart) {
  Plant p;
  // Four orders, each numbered as its id. A was in production with 2 of 3 batches sent and 1
  // dosed, B has all of its 2 batches sent, C is ready, and D's working file is deleted.
  for (const char* id : {"A", "B", "C", "D"}) p.queue_order(id, id);
  auto& a = p.state.order_params.at("A");  // was in production
  a.state = OrderState::kProduction;
  a.batch_count = 3;
  a.batches_sent = {1, 2};
  a.batches_dosed = {1};
  a.problems = {"{x}"};
  auto& b = p.state.order_params.at("B");  // every batch sent
  b.batch_count = 2;
  b.batches_sent = {2, 1};
  p.state.order_params.at("C").state = OrderState::kReady;
  fs::remove(p.dis / "D.que");  // working file gone
  p.state.channels_control.at("Mixer1").producing_fn = "A";
  LogCapture log;

  // The four start-up passes: D goes for its missing file, and B goes with its working file
  // because no batch is left to send. A and C lose their states, A's dosed list is set to its sent
  // list and its problems are cleared, and the channel's producing order is reset.
  ManagerState s = manager_remove_orders_with_non_existent_files(p.state);
  s = manager_remove_orders_with_no_more_batches_to_send(std::move(s));
  s = manager_reset_order_states(std::move(s));
  s = manager_reset_channels(std::move(s));
  run_outbox(s);

  EXPECT_EQ(s.queue, (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(s.order_params.contains("B"));
  EXPECT_FALSE(s.order_params.contains("D"));
  EXPECT_FALSE(fs::exists(p.dis / "B.que"));
  EXPECT_TRUE(fs::exists(p.dis / "A.que"));
  EXPECT_FALSE(s.order_params.at("A").state);
  EXPECT_FALSE(s.order_params.at("C").state);
  EXPECT_EQ(s.order_params.at("A").batches_dosed, (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(s.order_params.at("A").problems.empty());
  EXPECT_FALSE(s.channels_control.at("Mixer1").producing_fn);
  for (const std::string& line :
       {"info: file " + (p.dis / "D.que").string() + " does not exist anymore, removing",
        std::string("info: no more batches to send for B, removing"),
        "info: removing " + (p.dis / "B.que").string(), std::string("info: reseting state of A"),
        std::string("info: setting batches_dosed to batches_sent for A"),
        std::string("info: reseting state of channel Mixer1")})
    EXPECT_TRUE(log.has(line)) << line;
}

}  // namespace
}  // namespace dunra::intake_test
