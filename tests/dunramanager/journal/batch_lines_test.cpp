// The journal lines of evidence files taken in through the channel: requested
// against dosed weights with the correction applied, the verdicts, the mark
// on the order, the bad files that still leave a line, and a journal that
// cannot be written, which never stops the evidence being taken in.
#include "dunramanager/journal/batch_lines.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/channels/channel_plant.hpp"
#include "dunramanager/channels/evidence.hpp"
#include "dunramanager/channels/send.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/journal/report.hpp"
#include "dunramanager/order_lifecycle.hpp"
#include "dunramanager/outbox.hpp"
#include "log_capture.hpp"

namespace dunra::batch_lines_test {
namespace {

namespace fs = std::filesystem;

// Fixed start of the simulated clock, so every run of send and scan sees the same times; scan
// moves it on by one second per pass.
constexpr double kNow = 1797400000.0;

// A one-channel plant wired to a batch journal. A test calls add_ready_order, then send to write
// the batch requests, then answer to put the plant's evidence files in place, then scan to let the
// manager take them in, and finally lines to read back what the journal got.
struct Production : testing::ChannelPlant {
  // Current simulated time, handed to the send and to each channel check.
  double t = kNow;
  // lines() always reads this directory, even when the constructor was given another one for the
  // journal to write to.
  fs::path journal_dir = root / "log";
  // Members are initialised in declaration order. journal_dir is declared above this line, so it
  // is already set when the constructor's initializer for journal reads it.
  const BatchJournal journal;

  // An empty dir means the default journal_dir. Any other path lets a test point the journal
  // somewhere that cannot be written.
  explicit Production(const fs::path& dir = {})
      : ChannelPlant(1), journal(dir.empty() ? journal_dir : dir, default_batch_tolerances("EN")) {}

  // Replaces state with the manager's result. That is why state is moved in and assigned back. The
  // journal pointer lets the send record into this plant's journal.
  void send() {
    // Built once and kept for every send: a shared-memory map over an empty object, so the send
    // reads no plant memory.
    static const MemoryShmMap no_shm(Value::object());
    state = manager_try_send_batch_requests(std::move(state), no_shm, t, {.journal = &journal});
  }
  // Two passes. Each pass checks Mixer1's control, stores the control it returns, commits the
  // outbox, then advances the clock by one second.
  void scan() {
    for (int i = 0; i < 2; ++i) {
      // Copied out by value because the check takes a control and returns a new one. at() throws
      // if the plant has no Mixer1 channel.
      ChannelControl c = state.channels_control.at("Mixer1");
      // The call returns a (state, control) pair. std::tie unpacks it over the moved-from state
      // and the local copy.
      std::tie(state, c) =
          manager_check_channel_control(std::move(state), "Mixer1", c, t, &journal);
      // Without storing the returned control, the second pass would start from the control as it
      // was before the first.
      state.channels_control["Mixer1"] = c;
      run_outbox(state, {.journal = &journal});  // the tick's commit, without a state file
      t += 1.0;
    }
  }
  // The request the manager wrote to channel 1, with the sequence padded to two digits: seq 1
  // gives A1_01.brq.
  fs::path request(int seq) const { return to(1) / fmt::format("A1_{:02}.brq", seq); }
  // The evidence of batch `seq` with some dosed weights replaced (key ->
  // text, written as it is).
  void answer(int seq, const std::string& ext,
              const std::map<std::string, std::string>& dosed = {}) {
    // The evidence file sits next to the request name in channel 1's incoming directory, for
    // example seq 2 with "be2" gives A1_02.be2.
    const fs::path f = from(1) / fmt::format("A1_{:02}.{}", seq, ext);
    // The third argument is true only for a be2 file.
    testing::write_evidence(request(seq), f, ext == "be2");
    // The file is reopened in cp1250 to overwrite the chosen keys of Batch_Evidence1. The text is
    // kept as given, so a test can put in a non-number or an empty value.
    DunraConfigParser p(f, "cp1250");
    for (const auto& [k, v] : dosed) p.set_text("Batch_Evidence1", k, v);
    p.write_file(f, "cp1250");
  }
  // Reads the weight from the request's Batch_Request section, so expected deviations are computed
  // against what was actually sent.
  double requested(int seq, const char* key) const {
    return DunraConfigParser(request(seq), "cp1250").getfloat("Batch_Request", key);
  }
  // The whole journal with no filter, oldest line first.
  std::vector<Value> lines() const { return read_journal(journal_dir, {}); }
  // at() throws once order A1 is no longer in the state.
  const OrderParameters& order() const { return state.order_params.at("A1"); }
};

// Matches a substring of each problem text, so a case names only the part that tells the problem
// apart.
bool has_problem(const Value& line, const std::string& text) {
  for (const auto& p : line["problems"])
    if (p.get<std::string>().find(text) != std::string::npos) return true;
  return false;
}

// Read in binary so the bytes come back exactly as they are on disk.
std::string read_text(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks up a material by key. On a miss it records a non-fatal failure and returns a static null
// value, so the caller's remaining checks still have a valid reference.
const Value& material(const Value& line, const std::string& key) {
  for (const auto& m : line["materials"])
    if (m["key"] == key) return m;
  static const Value kNone;
  ADD_FAILURE() << "no material " << key << " in " << line.dump();
  return kNone;
}

TEST(BatchLines, DosedBatchWithItsDeviationsAndTheOrderMarked) {
  Production p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  p.send();
  const double cement = p.requested(1, "Cement1_Weight");
  const double sand = p.requested(1, "Aggregate1_Weight");
  // Cement 4 % over (out), sand 1 % under (within).
  p.answer(1, "be1", {{"Cement1_Weight", fmt::format("{}", cement * 1.04)},
                      {"Aggregate1_Weight", fmt::format("{}", sand * 0.99)}});
  // Worked example: cement dosed at 1.04 × requested is +4 %, which is over the 3 % tolerance.
  // Sand at 0.99 × requested is −1 %, which is within it.
  p.scan();
  // The evidence makes batch 1 count as dosed.
  ASSERT_EQ(p.order().batches_dosed, std::vector<std::int64_t>{1});
  // The over-tolerance cement puts batch 1 on the order's mark list.
  EXPECT_EQ(p.order().batches_out_of_tolerance, std::vector<std::int64_t>{1});

  const auto lines = p.lines();
  ASSERT_EQ(lines.size(), 1u);
  const Value& l = lines[0];
  EXPECT_EQ(l["kind"], "dosed");
  EXPECT_EQ(l["order_id"], "A1");
  EXPECT_EQ(l["order_number"], "N1");
  EXPECT_EQ(l["recipe_number"], "R1");
  EXPECT_EQ(l["sequence"], 1);
  EXPECT_EQ(l["total"], 2);
  EXPECT_EQ(l["volume"], 2.0);
  EXPECT_EQ(l["tolerance_set"], "EN");
  // Counts materials judged out, here only the cement.
  EXPECT_EQ(l["out_of_tolerance"], 1);
  EXPECT_TRUE(l["problems"].empty()) << l["problems"].dump();
  const Value& c = material(l, "Cement1");
  EXPECT_EQ(c["name"], "CEM I");
  EXPECT_EQ(c["type"], "Cement");
  EXPECT_EQ(c["silo"], 1);
  // Requested is the figure read from the request file, not something derived from the evidence.
  EXPECT_DOUBLE_EQ(c["requested"].get<double>(), cement);
  // deviation_pct is (dosed − requested) / requested × 100, so 1.04 × requested gives 4.0. The
  // 1e-3 slack covers the dosed weight having gone through text.
  EXPECT_NEAR(c["deviation_pct"].get<double>(), 4.0, 1e-3);
  // deviation_kg is dosed − requested, for example 300 kg requested and 312 kg dosed gives 12 kg.
  EXPECT_NEAR(c["deviation_kg"].get<double>(), cement * 0.04, 1e-3);
  EXPECT_EQ(c["tolerance_pct"], 3.0);
  EXPECT_EQ(c["verdict"], "out");
  const Value& s = material(l, "Aggregate1");
  EXPECT_NEAR(s["deviation_pct"].get<double>(), -1.0, 1e-3);
  EXPECT_EQ(s["verdict"], "ok");
  // The answer leaves water untouched, so it is dosed as requested and judged ok.
  EXPECT_EQ(material(l, "Water1")["verdict"], "ok");

  // The next batch carries the correction of the cement; the line shows it.
  p.send();
  // Batch 2's evidence repeats its request unchanged, so its deviations are zero.
  p.answer(2, "be1");
  p.scan();
  const auto after = p.lines();
  ASSERT_EQ(after.size(), 2u);
  const Value& c2 = material(after[1], "Cement1");
  ASSERT_TRUE(c2["correction"].is_number()) << after[1].dump();
  // The next batch takes off the excess of the last one. With 300 kg of cement and 312 kg dosed,
  // the correction is −12 kg.
  EXPECT_NEAR(c2["correction"].get<double>(), -cement * 0.04, 1e-3);
  EXPECT_EQ(after[1]["out_of_tolerance"], 0);
  // Batch 2 is within tolerance, so the mark list still holds only batch 1.
  EXPECT_EQ(p.order().batches_out_of_tolerance, std::vector<std::int64_t>{1});
}

TEST(BatchLines, SecondEvidenceAddsALineOfItsOwnAndARepeatCountsOnce) {
  Production p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  p.send();
  p.answer(1, "be1");
  p.scan();
  p.answer(1, "be1");  // the same first evidence again
  p.scan();
  // The second (be2) evidence of batch 1 adds a completed line carrying the consistency.
  p.answer(1, "be2");
  p.scan();
  const auto lines = p.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["kind"], "dosed");
  // The first delivery of batch 1's evidence is not a repeat; the same evidence taken in a second
  // time is.
  EXPECT_EQ(lines[0]["repeat"], false);
  EXPECT_EQ(lines[1]["kind"], "dosed");
  EXPECT_EQ(lines[1]["repeat"], true);
  EXPECT_EQ(lines[2]["kind"], "completed");
  EXPECT_EQ(lines[2]["sequence"], 1);
  EXPECT_EQ(lines[2]["consistency"], 42.0);
  EXPECT_EQ(lines[2]["order_id"], "A1");
  // dosed_once drops the repeat, leaving one dosed batch.
  EXPECT_EQ(dosed_once(lines).size(), 1u);
  // The summary counts batch 1 once, despite its two dosed lines.
  EXPECT_EQ(journal_summary(lines)[0]["batches"], 1);
}

// After a restart the batches sent count as dosed; the evidence that comes
// then is the batch's first record (not a repeat), its weights count in the
// order's statistics, and its verdict still marks the order.
TEST(BatchLines, EvidenceAfterARestartIsRecorded) {
  Production p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  p.send();
  // Stands in for a restart. The sent batch 1 is taken as dosed and listed as assumed.
  p.state = manager_reset_order_states(std::move(p.state));
  EXPECT_EQ(p.order().batches_dosed, std::vector<std::int64_t>{1});
  EXPECT_EQ(p.order().batches_assumed_dosed, std::vector<std::int64_t>{1});
  const double cement = p.requested(1, "Cement1_Weight");
  // Cement at 0.9 × requested is −10 %, out of tolerance.
  p.answer(1, "be1", {{"Cement1_Weight", fmt::format("{}", cement * 0.9)}});
  p.scan();
  const auto lines = p.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["repeat"], false);
  EXPECT_EQ(p.order().batches_dosed, std::vector<std::int64_t>{1});
  // The evidence turns the assumed batch into a recorded one, so it leaves the assumed list.
  EXPECT_TRUE(p.order().batches_assumed_dosed.empty());
  // The order's cement statistic now holds the dosed weight from the evidence.
  EXPECT_DOUBLE_EQ(p.order().stats->at("Cement1").value(), cement * 0.9);
  EXPECT_EQ(material(lines[0], "Cement1")["verdict"], "out");
  EXPECT_EQ(dosed_once(lines).size(), 1u);
  EXPECT_EQ(p.order().batches_out_of_tolerance, std::vector<std::int64_t>{1});
}

TEST(BatchLines, SecondEvidenceBeforeTheFirstRecordsBoth) {
  Production p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  p.send();
  // Only the second evidence arrives, yet the journal gets a dosed line before the completed one.
  p.answer(1, "be2");
  p.scan();
  const auto lines = p.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind"], "dosed");
  EXPECT_EQ(lines[1]["kind"], "completed");
}

TEST(BatchLines, BadEvidenceSaysWhatWasMissing) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> dosed;  // evidence keys replaced
    bool drop_evidence_weights;
    const char* problem;
    // Whether the batch still counts as dosed. A weight that is not a number refuses the batch,
    // while an empty weight or no weights at all still take it in, with a problem recorded.
    bool taken_in;
  };
  const Case cases[] = {
      {"weight that is not a number", {{"Cement1_Weight", "abc"}}, false,
       "Cement1: dosed weight \"abc\" is not a number", false},
      {"empty weight", {{"Cement1_Weight", ""}}, false, "Cement1: no dosed weight", true},
      {"evidence without weights", {}, true, "no dosed weights in the evidence", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Production p;
    p.add_ready_order("A1", "N1", 2, 2.0);
    p.send();
    p.answer(1, "be1", c.dosed);
    // Drops every *_Weight= row of Batch_Evidence1. Rows of other sections, including
    // Batch_Request, are kept.
    if (c.drop_evidence_weights) {
      const fs::path f = p.from(1) / "A1_01.be1";
      std::string text = read_text(f);
      std::string kept;
      bool in_evidence = false;
      std::istringstream in(text);
      for (std::string row; std::getline(in, row);) {
        // Each section header resets the flag, so only rows under the [Batch_Evidence1] header are
        // dropped.
        if (!row.empty() && row[0] == '[') in_evidence = row == "[Batch_Evidence1]";
        if (in_evidence && row.find("_Weight=") != std::string::npos) continue;
        // Kept rows are rejoined with a plain "\n".
        kept += row + "\n";
      }
      testing::write_bytes(f, kept);
    }
    p.scan();
    const auto lines = p.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(has_problem(lines[0], c.problem)) << lines[0]["problems"].dump();
    EXPECT_EQ(p.order().batches_dosed.size(), c.taken_in ? 1u : 0u);
    // In all three cases the channel is left without a producing function after the scan.
    EXPECT_FALSE(p.state.channels_control.at("Mixer1").producing_fn);
  }
}

TEST(BatchLines, FilesThatCannotBeMatchedStillLeaveALine) {
  struct Case {
    const char* name;
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {"no request", "[Order]\nNumber=N1\n[Batch_Evidence1]\nCement1_Weight=600\n",
       R"(no "Batch_Request" section)"},
      {"unknown order", "[Order]\nNumber=N99\n[Batch_Request]\nSequence=1\nCement1_Weight=600\n"
       "[Batch_Evidence1]\nCement1_Weight=600\n", R"(no queued order with the number "N99")"},
      {"no order", "[Batch_Request]\nSequence=1\n[Batch_Evidence1]\n", R"(no "Order" section)"},
      {"not an ini file", "this is not\x01 an ini file [[[\n", "file not readable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Production p;
    p.add_ready_order("A1", "N1", 2, 2.0);
    // Written directly, with no request sent and a name that matches no batch of the order.
    testing::write_bytes(p.from(1) / "X_01.be1", c.text);
    p.scan();
    const auto lines = p.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(has_problem(lines[0], c.problem)) << lines[0]["problems"].dump();
    // The line names the file it came from, even when nothing in it could be matched.
    EXPECT_EQ(lines[0]["file"], "X_01.be1");
  }
}

TEST(BatchLines, JournalThatCannotBeWrittenNeverStopsTheEvidence) {
  testing::TempDir other;
  // A plain file where the journal directory should be, so every append fails.
  testing::write_bytes(other / "log", "a file, not a directory");
  // Only the journal goes to the broken path. The plant's own directories stay usable.
  Production p(other / "log");
  testing::LogCapture log;
  p.add_ready_order("A1", "N1", 2, 2.0);
  p.send();
  const double cement = p.requested(1, "Cement1_Weight");
  p.answer(1, "be1", {{"Cement1_Weight", fmt::format("{}", cement * 1.1)}});
  p.scan();
  EXPECT_EQ(p.order().batches_dosed, std::vector<std::int64_t>{1});
  EXPECT_FALSE(p.state.channels_control.at("Mixer1").producing_fn);
  // The evidence is archived even though its journal line could not be written.
  EXPECT_TRUE(fs::exists(p.from(1) / "archive" / "A1_01.be1"));
  // The failed write shows up only in the log.
  EXPECT_TRUE(log.has("writing its batch journal line failed"));
  // The batch is still marked: the operator sees it even without the file.
  EXPECT_EQ(p.order().batches_out_of_tolerance, std::vector<std::int64_t>{1});
}

}  // namespace
}  // namespace dunra::batch_lines_test
