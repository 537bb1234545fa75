// Batch evidence coming back: dosed and completed batches, statistics and
// weighing errors, the consistency history, the channel freed, every file
// archived, passed on and deleted, and the files that cannot be read.
#include "dunramanager/channels/evidence.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "channel_plant.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/channels/file_fixups.hpp"
#include "dunramanager/channels/send.hpp"
#include "dunramanager/journal/batch_lines.hpp"
#include "dunramanager/outbox.hpp"
#include "log_capture.hpp"

namespace dunra::evidence_test {
namespace {

namespace fs = std::filesystem;
using testing::ChannelPlant;

// A fixed start time, so the one-second wait before a file is taken in is counted from a known
// value and each scan advances it by whole seconds.
constexpr double kNow = 1797400000.0;

// A one-channel plant driven by hand. Unlike a real tick, it has no journal and no state saver, so
// each commit only runs the outbox.
struct Production : ChannelPlant {
  double t = kNow;
  Production() : ChannelPlant(1) {}

  void send() {
    static const MemoryShmMap no_shm(Value::object());
    // Sends with an empty shared-memory map, so the send depends only on the order state and the
    // channel.
    state = manager_try_send_batch_requests(std::move(state), no_shm, t);
  }
  // Scans the return directory twice, 1 s apart, so every file is taken.
  void scan() {
    // Two passes, because a file found at time t is taken in only on a look at least one second
    // later. The first pass notes the file and the second takes it.
    for (int i = 0; i < 2; ++i) {
      ChannelControl c = state.channels_control.at("Mixer1");
      // A null journal means no batch lines are written, so these tests check only the state and
      // the files.
      std::tie(state, c) = manager_check_channel_control(std::move(state), "Mixer1", c, t, nullptr);
      state.channels_control["Mixer1"] = c;
      // Runs the copies and deletions the check staged. Without it, the evidence would stay in the
      // return directory and the archive and dispatch copies would never appear.
      run_outbox(state);  // the tick's commit, without a state file
      t += 1.0;
    }
  }
  // For example, sequence 2 gives to1/A1_02.brq, the request that write_evidence copies its
  // sections from.
  fs::path request(int seq) const { return to(1) / fmt::format("A1_{:02}.brq", seq); }
  // Writes the evidence beside the request's sequence. Only the "be2" extension adds the second
  // evidence section, with evidence2 as its body.
  void answer(int seq, const std::string& ext, const std::string& evidence2 = "Consistency=42.0\n") {
    testing::write_evidence(request(seq), from(1) / fmt::format("A1_{:02}.{}", seq, ext),
                            ext == "be2", evidence2);
  }
  const OrderParameters& order() const { return state.order_params.at("A1"); }
  // The channel counts as busy while producing_fn is set, which happens from a send until a first
  // evidence frees it.
  bool busy() const { return state.channels_control.at("Mixer1").producing_fn.has_value(); }
};

using Seq = std::vector<std::int64_t>;

// A two-batch order. be1 marks batch 1 dosed and frees the channel, and be2 completes it. Each
// file then leaves the return directory for both the archive and the dispatch directory.
TEST(Evidence, FirstFreesChannelSecondCompletesAndBothArePassedOn) {
  Production p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  p.send();
  ASSERT_TRUE(p.busy());
  p.answer(1, "be1");
  p.scan();
  EXPECT_FALSE(p.busy());
  EXPECT_EQ(p.order().batches_dosed, Seq{1});
  EXPECT_TRUE(p.order().batches_completed.empty());
  p.answer(1, "be2");
  p.scan();
  EXPECT_EQ(p.order().batches_completed, Seq{1});
  EXPECT_EQ(p.order().consistency_history.size(), 1u);
  for (const char* f : {"A1_01.be1", "A1_01.be2"}) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(fs::exists(p.from(1) / f));
    EXPECT_TRUE(fs::exists(p.from(1) / "archive" / f));
    EXPECT_TRUE(fs::exists(p.man / f));
  }
  // Stats: every dosed weight, here as requested, so no error.
  EXPECT_NEAR(p.order().stats->at("Cement1").value(), 600.0, 1e-9);
  // The total error is zero because the evidence was written with exactly the requested weights.
  EXPECT_EQ(p.order().total_error->at("Cement1").value(), 0.0);
}

// Calls the check directly, without scan's two passes, to show each look on its own.
TEST(Evidence, FileIsTakenOnlyAfterOneSecond) {
  Production p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  p.send();
  p.answer(1, "be1");
  ChannelControl c = p.state.channels_control.at("Mixer1");
  std::tie(p.state, c) =
      manager_check_channel_control(std::move(p.state), "Mixer1", c, kNow, nullptr);
  // On the first look the file is only noted: the channel stays busy and the file is left in
  // place.
  EXPECT_TRUE(c.producing_fn);
  EXPECT_TRUE(fs::exists(p.from(1) / "A1_01.be1"));
  // One second later the same file is taken in and producing_fn is cleared.
  std::tie(p.state, c) =
      manager_check_channel_control(std::move(p.state), "Mixer1", c, kNow + 1, nullptr);
  EXPECT_FALSE(c.producing_fn);
}

// Calls the stats update with no files. Total error gains correction plus measured error: Cement1
// gets 3 + (-1) = 2. Aggregate1 has no error, so it gets only its correction of -2.
TEST(Evidence, CorrectionPlusErrorGoesToTotalError) {
  OrderParameters o;
  o.total_error.reset();  // absent maps start empty
  o.stats.reset();
  const Value evidence = Value{{"materials", Value::array({Value{{"_k_orig", "Cement1"},
                                                                 {"Weight", 599.0}}})}};
  NumberMap error;
  error["Cement1"] = -1.0;
  NumberMap correction;
  correction["Cement1"] = 3.0;
  correction["Aggregate1"] = -2.0;
  o = update_order_params_stats(std::move(o), evidence, error, correction);
  EXPECT_EQ(o.total_error->at("Cement1").value(), 2.0);
  EXPECT_EQ(o.total_error->at("Aggregate1").value(), -2.0);
  // The last error holds only the measured error, not the correction. The stats hold the dosed
  // 599.
  EXPECT_EQ(o.last_error->at("Cement1").value(), -1.0);
  EXPECT_EQ(o.stats->at("Cement1").value(), 599.0);
}

TEST(Evidence, MeasuredErrorOfTheFileAndTheSameFileTwice) {
  Production p;
  p.add_ready_order("A1", "N1", 3, 2.0);
  p.send();
  p.answer(1, "be1");
  p.scan();
  p.send();
  // Batch 2 was sent with a correction of 3.0 kg cement; 1 kg less was dosed.
  auto& o = p.state.order_params.at("A1");
  // Clearing total_error here makes the expected 2.0 below come from batch 2 alone: its 3.0
  // correction plus its -1.0 error.
  o.error_cor[2]["Cement1"] = 3.0;
  o.total_error = NumberMap{};
  DunraConfigParser req(p.request(2), "cp1250");
  // Reads the weight the request asked for, so the evidence can report exactly 1 kg less.
  const double asked = std::stod(req.get("Batch_Request", "Cement1_Weight"));
  const std::string file = (p.from(1) / "A1_02.be1").string();
  // Writes only the first evidence (second is false), with no extra keys.
  testing::write_evidence(p.request(2), file, false, "", "");
  DunraConfigParser ev(file, "cp1250");
  ev.set_text("Batch_Evidence1", "Cement1_Weight", fmt::format("{}", asked - 1.0));
  ev.write_file(file, "cp1250");
  // Keeps a copy outside the return directory, because the scan deletes the original after taking
  // it in.
  const fs::path copy = p.root / "A1_02.be1";
  fs::copy_file(file, copy);

  p.scan();
  EXPECT_EQ(p.order().batches_dosed, (Seq{1, 2}));
  EXPECT_NEAR(p.order().total_error->at("Cement1").value(), 2.0, 1e-9);
  EXPECT_NEAR(p.order().last_error->at("Cement1").value(), -1.0, 1e-9);
  const OrderParameters before = p.order();

  testing::LogCapture log;
  // Putting the identical file back must only log the known batch. The stats and total error stay
  // as they were before.
  fs::copy_file(copy, file);
  p.scan();
  EXPECT_TRUE(log.has("info: i already have batch 2")) << log.text();
  EXPECT_EQ(p.order().batches_dosed, (Seq{1, 2}));
  EXPECT_EQ(p.order().stats->at("Cement1").value(), before.stats->at("Cement1").value());
  EXPECT_EQ(p.order().total_error->at("Cement1").value(),
            before.total_error->at("Cement1").value());
}

// A be2 with no be1 before it counts as both dosed and completed, and frees the channel as a be1
// would.
TEST(Evidence, SecondBeforeFirstCountsAsBothAndFreesTheChannel) {
  Production p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  p.send();
  testing::LogCapture log;
  p.answer(1, "be2");
  p.scan();
  EXPECT_TRUE(log.has("got be2 before be1, treating as be1 as well"));
  EXPECT_EQ(p.order().batches_dosed, Seq{1});
  EXPECT_EQ(p.order().batches_completed, Seq{1});
  EXPECT_FALSE(p.busy());
}

TEST(Evidence, HistoryKeepsTheLastTenPairsUnderTheEvidenceVolume) {
  Production p;
  p.add_ready_order("A1", "N1", 12, 2.0);
  // Eleven batches with consistencies 31 to 41. Keeping ten drops 31, which leaves 32 at the front
  // and 41 at the back, while the order's own history keeps all eleven.
  for (int i = 1; i <= 11; ++i) {
    p.send();
    p.answer(i, "be2", fmt::format("Consistency={}\nVolume=2.5\n", 30 + i));
    p.scan();
  }
  const auto& h = p.state.consistency_history_by_recipe_and_volume.at("R1");
  EXPECT_FALSE(h.contains("2.00"));
  const auto& list = h.at("2.50");
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().consistency->value(), 32.0);
  EXPECT_EQ(list.back().consistency->value(), 41.0);
  EXPECT_EQ(p.order().consistency_history.size(), 11u);
}

TEST(Evidence, BadFilesAreLoggedPassedOnAndDeleted) {
  struct Case {
    std::string name;  // file name in the return directory
    std::string text;
    bool frees;        // a first evidence frees the channel
    std::string log;   // part of the error line
  };
  // This text has Order, Recipe and a first evidence section, but no Batch_Request section.
  const std::string request_only =
      "[Order]\nNumber=N1\n[Recipe]\nNumber=R1\n[Batch_Evidence1]\nDate=16.12.2026\nTime=10:00\n";
  // Only the .be1 cases free the channel, even when their file is bad. The .be2 and .txt cases
  // leave it busy, and the .txt case logs nothing.
  const std::vector<Case> cases = {
      {"X_01.be1", "this is not\x01 an ini file [[[\n", true, "cannot take in evidence file"},
      {"X_02.be1", request_only, true, "no \"Batch_Request\" section"},
      {"X_03.be1", "[Batch_Request]\nSequence=1\n", true, "failed to load order from"},
      {"X_04.be1", "[Order]\nNumber=N99\n[Batch_Request]\nSequence=1\n", true,
       "unable to match batch evidence with any order"},
      {"X_05.be1", "[Order]\nNumber=N1\n[Batch_Request]\nSequence=x\n[Batch_Evidence1]\n", true,
       "cannot take in evidence file"},
      // Byte 0x98 is not cp1250; the rest would count batch 1 as dosed.
      {"X_06.be1",
       "[Order]\nNumber=N1\nComment=\x98\n[Batch_Request]\nSequence=1\n[Batch_Evidence1]\n", true,
       "cannot take in evidence file"},
      {"X_07.be2", "[Order]\nNumber=N1\n[Batch_Request]\nSequence=1\n", false,
       "no \"Batch_Evidence2\" section"},
      {"X_08.txt", "anything", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Production p;
    p.add_ready_order("A1", "N1", 2, 2.0);
    p.send();
    testing::write_bytes(p.from(1) / c.name, c.text);
    testing::LogCapture log;
    p.scan();
    // The channel is still busy exactly when the case does not free it.
    EXPECT_EQ(p.busy(), !c.frees);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.has(c.log)) << log.text();
      EXPECT_TRUE(log.has(c.name)) << log.text();
    }
    EXPECT_TRUE(p.order().batches_dosed.empty());
    EXPECT_TRUE(p.order().batches_completed.empty());
    // Every file, good or bad, leaves the return directory. Its archive and dispatch copies hold
    // the same bytes.
    EXPECT_FALSE(fs::exists(p.from(1) / c.name));
    EXPECT_EQ(testing::read_bytes(p.from(1) / "archive" / c.name), c.text);
    EXPECT_EQ(testing::read_bytes(p.man / c.name), c.text);
  }
}

// A file gone before it is taken in, a directory in its place, and a file
// that is not INI: the fix-up, the journal lines and the loaders share one
// reading of it, and each reports the failure as its own reading did.
TEST(Evidence, UnreadableFileFailsEachReaderItsOwnWay) {
  // Three cases: nothing at the path, a directory in its place, and a file that is not INI.
  enum class Make { kNothing, kDirectory, kNotIni };
  for (const Make make : {Make::kNothing, Make::kDirectory, Make::kNotIni}) {
    SCOPED_TRACE(static_cast<int>(make));
    Production p;
    p.add_ready_order("A1", "N1", 2, 2.0);
    const fs::path f = p.from(1) / "A1_01.be1";
    if (make == Make::kDirectory) fs::create_directory(f);
    if (make == Make::kNotIni) testing::write_bytes(f, "this is not\x01 an ini file [[[\n");
    // The file is read once here, and the fix-up, both journal lines and both loaders all get this
    // one reading.
    EvidenceFile file = read_evidence_file(f.string());
    std::string fix_error;
    try {
      hack_be1_water_correction(file);
    } catch (const std::exception& e) {
      fix_error = e.what();
    }
    const Value dosed = dosed_batch_line(p.state, file, default_batch_tolerances("EN"), kNow);
    const Value completed = completed_batch_line(p.state, file, kNow);
    // Capturing starts after the lines are built, so the count below sees only the loaders' log
    // lines.
    testing::LogCapture log;
    if (make == Make::kNotIni) {
      // For a file that is not INI, each journal line quotes the fix-up's message, and both
      // loaders throw that same message.
      ASSERT_NE(fix_error, "");
      for (const Value& line : {dosed, completed})
        EXPECT_EQ(line["problems"], Value::array({"file not readable: " + fix_error}));
      for (int be : {1, 2}) {
        try {
          if (be == 1) manager_load_be1(p.state, file);
          if (be == 2) manager_load_be2(p.state, file, kNow);
          ADD_FAILURE() << "be" << be << " took in a file that is not INI";
        } catch (const std::exception& e) {
          EXPECT_EQ(e.what(), fix_error) << "be" << be;
        }
      }
    } else {
      // For a missing file or a directory, the fix-up names the file. The lines report no Order
      // section, and each loader logs once and changes nothing.
      EXPECT_EQ(fix_error, f.string() + ": no such batch evidence file");
      for (const Value& line : {dosed, completed})
        EXPECT_EQ(line["problems"][0], "no \"Order\" section") << line.dump();
      EXPECT_TRUE(manager_load_be1(p.state, file).order_params.at("A1").batches_dosed.empty());
      const auto [after, first] = manager_load_be2(p.state, file, kNow);
      EXPECT_EQ(first, 0);
      EXPECT_TRUE(after.consistency_history_by_recipe_and_volume.empty());
      EXPECT_EQ(log.count("error: failed to load order from " + f.string()), 2) << log.text();
    }
  }
}

// An evidence the fix-up must correct but cannot rewrite is taken in all the
// same and passed on as the plant wrote it; one it can rewrite goes on
// corrected.
TEST(Evidence, FileThatCannotBeRewrittenIsPassedOnAsThePlantWroteIt) {
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "rewritten" : "cannot be rewritten");
    Production p;
    // A nonzero water correction makes the fix-up rewrite the first evidence.
    p.add_ready_order("A1", "N1", 2, 2.0).water_correction = 5;
    p.send();
    p.answer(1, "be1");
    const std::string plant = testing::read_bytes(p.from(1) / "A1_01.be1");
    // The rewrite goes through a file beside it, which a directory blocks.
    if (!writable) fs::create_directory(p.from(1) / "A1_01.be1.tmp");
    testing::LogCapture log;
    p.scan();
    EXPECT_EQ(p.order().batches_dosed, Seq{1});
    // The fix-up is attempted once either way. Only the blocked case logs that it could not
    // correct the file.
    EXPECT_EQ(log.count("fixing water correction in"), 1) << log.text();
    EXPECT_EQ(log.count("cannot correct the water correction in"), writable ? 0 : 1);
    for (const fs::path& copy : {p.from(1) / "archive" / "A1_01.be1", p.man / "A1_01.be1"}) {
      SCOPED_TRACE(copy);
      const std::string passed_on = testing::read_bytes(copy);
      // Both passed-on copies keep the plant's bytes only when the rewrite was blocked. Otherwise
      // they carry the corrected Water_Correction.
      EXPECT_EQ(passed_on == plant, !writable);
      EXPECT_EQ(DunraConfigParser(copy).get("Batch_Evidence1", "Water_Correction", std::nullopt),
                writable ? std::optional<std::string>("10.0") : std::nullopt);
    }
  }
}

// With the return directory removed, scan's two passes both fail to list it, and the failure must
// be logged once and not thrown.
TEST(Evidence, VanishedReturnDirectoryIsLoggedOnce) {
  Production p;
  fs::remove_all(p.from(1));
  testing::LogCapture log;
  EXPECT_NO_THROW(p.scan());
  const std::string text = log.text();
  const auto first = text.find("cannot list return directory");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching again after the first match proves there is no second "cannot list" line.
  EXPECT_EQ(text.find("cannot list return directory", first + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace dunra::evidence_test
