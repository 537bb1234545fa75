// The production books across kills, locked files and failed copies: a batch
// request the plant never saw is unsent again at start-up; evidence is taken
// in once however often its file is found; a copy that fails keeps the file
// for a retry; a file that cannot be deleted never rolls anything back; the
// evidence of an order that left the queue still reaches journal and history.
#include <gtest/gtest.h>

#include <filesystem>

#include "channel_plant.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/channels/evidence.hpp"
#include "dunramanager/channels/send.hpp"
#include "dunramanager/journal/batch_lines.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/journal/report.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/order_lifecycle.hpp"
#include "dunramanager/outbox.hpp"
#include "dunramanager/state_file.hpp"
#include "log_capture.hpp"

namespace dunra::books_test {
namespace {

namespace fs = std::filesystem;
using testing::Immutable;

constexpr double kNow = 1797400000.0;

// One channel, a journal in the scratch plant, and the tick's duties by hand:
// every scan is followed by the commit the tick makes (run_outbox; the
// saver records the states it was given).
struct Books : testing::ChannelPlant {
  double t = kNow;
  std::vector<ManagerState> saved;
  const BatchJournal batch_journal{root / "log", default_batch_tolerances("EN")};
  const OutboxSinks sinks{.save = [this](const ManagerState& s) { saved.push_back(s); },
                          .journal = &batch_journal};

  void send() {
    static const MemoryShmMap no_shm(Value::object());
    state = manager_try_send_batch_requests(std::move(state), no_shm, t, sinks);
  }
  // One tick's look at the return directory, 1 s after the last.
  void scan() {
    run_outbox(state, sinks);  // what the tick does first: retries
    ChannelControl c = state.channels_control.at("Mixer1");
    std::tie(state, c) =
        manager_check_channel_control(std::move(state), "Mixer1", c, t, &batch_journal);
    state.channels_control["Mixer1"] = c;
    if (!state.outbox.empty()) manager_commit(state, sinks, "evidence");
    t += 1.0;
  }
  fs::path request(int seq) const { return to(1) / fmt::format("A1_{:02}.brq", seq); }
  fs::path evidence(int seq, const char* ext) const {
    return from(1) / fmt::format("A1_{:02}.{}", seq, ext);
  }
  void answer(int seq, const char* ext, const std::string& evidence2 = "Consistency=42.0\n") {
    testing::write_evidence(request(seq), evidence(seq, ext), std::string(ext) == "be2", evidence2);
  }
  const OrderParameters& order() const { return state.order_params.at("A1"); }
  std::vector<Value> journal() const { return read_journal(root / "log", {}); }
  std::size_t history_size() const {
    std::size_t n = 0;
    for (const auto& [recipe, by_volume] : state.consistency_history_by_recipe_and_volume)
      for (const auto& [volume, pairs] : by_volume) n += pairs.size();
    return n;
  }
};

// A kill after the state counted the batch as sent and before its request
// got its final name: the request is still "<name>_", which proves the plant
// never saw it. The start-up makes the batch unsent again, so the order is
// neither dropped as finished nor stuck in production, and the batch goes out.
TEST(Books, RequestThePlantNeverSawIsSentAfterTheRestart) {
  Books b;
  b.add_ready_order("A1", "N1", 2, 2.0);
  b.send();
  b.answer(1, "be2");
  b.scan();
  b.scan();
  b.send();
  ASSERT_EQ(b.order().batches_sent, (std::vector<std::int64_t>{1, 2}));
  // What the kill leaves: the state as saved before the rename, and the
  // request under its temporary name.
  ManagerState after_kill = b.saved.back();
  fs::rename(b.request(2), b.request(2).string() + "_");
  testing::LogCapture log;

  ManagerState s = manager_recover_unpublished_batch_requests(after_kill, {b.to(1).string()});
  s = manager_remove_orders_with_no_more_batches_to_send(std::move(s));
  s = manager_reset_order_states(std::move(s));
  s = manager_reset_channels(std::move(s));

  ASSERT_TRUE(s.order_params.contains("A1")) << "dropped as if every batch had been sent";
  EXPECT_EQ(s.order_params.at("A1").batches_sent, (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(s.order_params.at("A1").error_cor.contains(2));
  EXPECT_FALSE(fs::exists(b.request(2).string() + "_"));
  EXPECT_TRUE(
      log.has("warning: batch request " + (b.to(1) / "A1_02.brq_").string() +
              " never reached the control program, batch 2 of A1 counts as not sent again"));

  // Confirmed again, the batch goes out under its own sequence number.
  b.state = std::move(s);
  b.state.order_params.at("A1").state = OrderState::kReady;
  b.send();
  EXPECT_EQ(b.order().batches_sent, (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(fs::exists(b.request(2)));
}

// Evidence taken in and saved, killed before its copies and deletion: the
// start-up carries out what the saved state recorded, and the file is never
// taken in a second time. Killed before the save: nothing was changed or
// passed on, and the file is taken in at the next look, once.
TEST(Books, EvidenceInterruptedByAKillCountsOnce) {
  Books b;
  b.add_ready_order("A1", "N1", 2, 2.0);
  b.send();
  b.answer(1, "be2");
  const ManagerState before = b.state;
  ChannelControl c = b.state.channels_control.at("Mixer1");
  for (double t : {kNow, kNow + 1})
    std::tie(b.state, c) =
        manager_check_channel_control(std::move(b.state), "Mixer1", c, t, &b.batch_journal);
  b.state.channels_control["Mixer1"] = c;
  ASSERT_EQ(b.order().batches_completed, (std::vector<std::int64_t>{1}));
  // Nothing of it is outside before the commit.
  EXPECT_TRUE(fs::exists(b.evidence(1, "be2")));
  EXPECT_FALSE(fs::exists(b.man / "A1_01.be2"));
  EXPECT_TRUE(b.journal().empty());

  // Killed after the save: the state file holds the job; the restart runs it.
  ManagerState restarted = manager_state_from_text(manager_state_text(b.state));
  ASSERT_EQ(restarted.outbox.size(), 1u);
  run_outbox(restarted, {.journal = &b.batch_journal});
  EXPECT_FALSE(fs::exists(b.evidence(1, "be2")));
  EXPECT_TRUE(fs::exists(b.man / "A1_01.be2"));
  EXPECT_TRUE(fs::exists(b.from(1) / "archive" / "A1_01.be2"));
  // A kill after the journal line but before the rest: run again, no second line.
  restarted = manager_state_from_text(manager_state_text(b.state));
  run_outbox(restarted, {.journal = &b.batch_journal});
  const auto lines = b.journal();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind"], "dosed");
  EXPECT_EQ(lines[1]["kind"], "completed");
  EXPECT_EQ(restarted.order_params.at("A1").batches_completed, (std::vector<std::int64_t>{1}));

  // Killed before the save: the old state, and the file is still there.
  b.state = before;
  b.answer(1, "be2");
  b.scan();
  b.scan();
  EXPECT_EQ(b.order().batches_completed, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(b.history_size(), 1u);
}

// A file that cannot be deleted: taken in once, passed on once, its deletion
// retried and logged once; when it can go at last, it goes.
TEST(Books, EvidenceThatCannotBeDeletedIsTakenInOnce) {
  Books b;
  // With a water correction the evidence would be corrected in place, which
  // a locked file does not allow either: it is taken in as the plant wrote it.
  b.add_ready_order("A1", "N1", 2, 2.0).water_correction = 5;
  b.send();
  b.answer(1, "be2");
  Immutable locked(b.evidence(1, "be2"));
  if (!locked.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
  testing::LogCapture log;
  for (int i = 0; i < 5; ++i) {
    b.scan();
    // A copy the dispatch program took away is not written again.
    fs::remove(b.man / "A1_01.be2");
  }
  EXPECT_EQ(b.order().batches_dosed, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(b.order().batches_completed, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(b.order().consistency_history.size(), 1u);
  EXPECT_EQ(b.history_size(), 1u);
  EXPECT_EQ(log.count("loading batch evidence 2 file"), 1);
  EXPECT_EQ(log.count("cannot correct the water correction in"), 1);
  EXPECT_EQ(log.count("deleting " + b.evidence(1, "be2").string() + " failed, will try again"), 1);
  EXPECT_EQ(b.journal().size(), 2u);
  EXPECT_TRUE(fs::exists(b.evidence(1, "be2")));

  locked.release();
  b.scan();
  EXPECT_FALSE(fs::exists(b.evidence(1, "be2")));
  EXPECT_TRUE(b.state.outbox.empty());
  EXPECT_TRUE(log.has("deleting " + b.evidence(1, "be2").string() + " done"));
  EXPECT_EQ(b.order().batches_completed, (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(fs::exists(b.man / "A1_01.be2"));
}

// A copy for the dispatch program that fails: the evidence is taken in, the
// file stays, and the copy is retried until it succeeds; only then does the
// file go. The archive copy likewise.
TEST(Books, FailedCopyKeepsTheEvidenceUntilItIsPassedOn) {
  for (const std::string where : {"dispatch", "archive"}) {
    SCOPED_TRACE(where);
    Books b;
    b.add_ready_order("A1", "N1", 2, 2.0);
    b.send();
    b.answer(1, "be1");
    const fs::path target_dir = where == "dispatch" ? b.man : b.from(1) / "archive";
    Immutable shut(target_dir);
    if (!shut.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
    testing::LogCapture log;
    for (int i = 0; i < 4; ++i) b.scan();
    EXPECT_EQ(b.order().batches_dosed, (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(fs::exists(b.evidence(1, "be1")));
    EXPECT_EQ(log.count("loading batch evidence 1 file"), 1);
    EXPECT_EQ(log.count("will try again"), 1) << log.text();

    shut.release();
    b.scan();
    EXPECT_TRUE(fs::exists(target_dir / "A1_01.be1"));
    EXPECT_FALSE(fs::exists(b.evidence(1, "be1")));
    EXPECT_FALSE(fs::exists(target_dir / "A1_01.be1_"));
    EXPECT_TRUE(b.state.outbox.empty());
    EXPECT_TRUE(log.has("publishing " + (target_dir / "A1_01.be1").string() + " done"));
    EXPECT_EQ(b.order().batches_dosed, (std::vector<std::int64_t>{1}));
    // Staged and recorded in a saved state before it was published: a kill
    // in between cannot publish it twice.
    const std::string target = (target_dir / "A1_01.be1").string();
    EXPECT_TRUE(std::any_of(b.saved.begin(), b.saved.end(), [&](const ManagerState& saved) {
      return !saved.outbox.empty() &&
             std::any_of(saved.outbox[0].steps.begin(), saved.outbox[0].steps.end(),
                         [&](const auto& st) { return st.op == "rename" && st.to == target; });
    }));
  }
}

// A restart drops an order whose batches were all sent; the evidence that
// comes afterwards still reaches the journal (named by its file) and the
// recipe's consistency history.
TEST(Books, EvidenceOfAnOrderThatLeftTheQueue) {
  Books b;
  b.add_ready_order("A1", "N1", 1, 2.0);
  b.send();
  b.state = manager_remove_orders_with_no_more_batches_to_send(std::move(b.state));
  ASSERT_FALSE(b.state.order_params.contains("A1"));
  b.answer(1, "be1");
  b.scan();
  b.scan();
  b.answer(1, "be2", "Consistency=44.0\n");
  b.scan();
  b.scan();
  const auto lines = b.journal();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind"], "dosed");
  EXPECT_EQ(lines[0]["order_id"], "A1");
  EXPECT_EQ(lines[0]["repeat"], false);
  EXPECT_EQ(lines[1]["kind"], "completed");
  EXPECT_EQ(lines[1]["order_id"], "A1");
  EXPECT_EQ(dosed_once(lines).size(), 1u);
  const auto& history = b.state.consistency_history_by_recipe_and_volume.at("R1").at("2.00");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].consistency->value(), 44.0);
  EXPECT_TRUE(fs::exists(b.man / "A1_01.be2"));
}

// The operator deletes an order whose working file cannot be removed, and in
// the same tick another order's last batch is completed: the tick goes on
// (nothing is rolled back behind the dispatch program's back), both orders
// leave the queue, and the working file goes once it can.
TEST(Books, WorkingFileThatCannotBeRemovedStopsNothing) {
  Books b;
  b.add_ready_order("A1", "N1", 1, 2.0);
  b.send();
  b.answer(1, "be2");
  b.add_ready_order("W", "N2", 1, 2.0).state.reset();
  Immutable locked(b.dis / "W.que");
  if (!locked.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
  bool deleted = false;
  std::tie(b.state, deleted) = manager_delete_order(std::move(b.state), "W");
  ASSERT_TRUE(deleted);
  manager_commit(b.state, b.sinks, "message");
  EXPECT_TRUE(fs::exists(b.man / "W.ddm"));
  testing::LogCapture log;

  MemoryShmMap shm(Value::object());
  for (double t : {kNow, kNow + 1.0})
    EXPECT_NO_THROW(b.state = manager_tick(std::move(b.state), t, shm, b.sinks));
  EXPECT_TRUE(b.state.queue.empty());
  EXPECT_TRUE(log.has("info: A1 is completed"));
  EXPECT_EQ(b.journal().size(), 2u);  // the tick hands its journal to the evidence
  EXPECT_TRUE(log.has("info: removing W"));
  // The last saved state is the one the outside world sees: both orders
  // gone; only the working file's removal is left to do.
  EXPECT_TRUE(b.saved.back().queue.empty());
  ASSERT_EQ(b.state.outbox.size(), 1u);
  EXPECT_EQ(b.state.outbox[0].steps[0].from, (b.dis / "W.que").string());
  EXPECT_EQ(log.count("deleting " + (b.dis / "W.que").string() + " failed, will try again"), 1);

  locked.release();
  b.state = manager_tick(std::move(b.state), kNow + 2.0, shm, b.sinks);
  EXPECT_FALSE(fs::exists(b.dis / "W.que"));
  EXPECT_TRUE(b.state.outbox.empty());
}

}  // namespace
}  // namespace dunra::books_test
