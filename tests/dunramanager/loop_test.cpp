// The loop: messages in order of posting, the quit message, the queue pass,
// and manager_run's saving rule and failure handling, driven with a short
// tick interval and an in-memory shared-memory map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <future>
#include <thread>
#include <variant>

#include "dunralib/formats/error.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/state_file.hpp"
#include "log_capture.hpp"
#include "test_util.hpp"

namespace dunra::loop_test {
namespace {

// A state whose plant picture is already loaded, so ticks do not try to load
// plant files the tests do not have; its dispatch directory exists and stays
// empty, since every tick lists it.
ManagerState loaded_state() {
  static const testing::TempDir dispatch;
  ManagerState s = new_manager_state(dispatch.path().string(), "m");
  s.plant =
      edited(*s.plant, [&](PlantLayout& l) { l.structure = Value::parse(R"({"Mixer1": {}})"); });
  return s;
}

using namespace std::chrono_literals;

OrderParameters order(std::string ffn = "") {
  OrderParameters o;
  o.ffn = std::move(ffn);
  o._order = Value::object();
  o._recipe = Value::object();
  return o;
}

TEST(Messages, CarriedOutInOrder) {
  int quits = 0;
  const MessageHandler handler = manager_message_handler([&] { ++quits; });
  MsgQueue q;
  q.post(SetDefaultForRecipe{.recipe = "7", .field = "water_correction", .value = 1});
  q.post(OrderDelete{.id = "A"});  // not queued: logged, changes nothing
  q.post(SetDefaultForRecipe{.recipe = "7", .field = "water_correction", .value = 2.5});
  q.post(Quit{});
  ManagerState s = manager_do_msgs(handler, new_manager_state("d", "m"), q);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(s.defaults_by_recipe, Value::parse(R"({"7": {"water_correction": 2.5}})"));
  EXPECT_EQ(quits, 1);
}

// Maps nested `depth` deep ({"a": {"a": ... {}}}), built without recursion.
Value nested_maps(int depth) {
  Value v = Value::object();
  Value* inner = &v;
  for (int i = 1; i < depth; ++i) inner = &((*inner)["a"] = Value::object());
  return v;
}

// The deepest dialog data the web side passes on is one level deeper in the
// message's list: the log line cuts that level where no reader would take it
// back, instead of failing.
TEST(Messages, TheLogLineOfTheDeepestDataIsWritten) {
  testing::LogCapture log;
  msg(manager_message_handler({}), new_manager_state("d", "m"),
      OrderProduce{.id = "gone", .fill = nested_maps(kMaxNesting)});
  std::string cut;
  for (int i = 1; i < kMaxNesting; ++i) cut += "{\"a\": ";
  cut += "{...}" + std::string(kMaxNesting - 1, '}');
  EXPECT_TRUE(log.has("debug: msg: order_produce [\"gone\", " + cut + "]\n"))
      << log.text().substr(0, 200);
  EXPECT_TRUE(log.has("error: trying to add non-existent order to produce"));
}

TEST(Messages, AFailingHandlerLeavesLaterMessagesQueued) {
  const MessageHandler handler = manager_message_handler([] { throw Error("boom"); });
  MsgQueue q;
  q.post(Quit{});
  q.post(OrderReturn{.id = "later"});
  EXPECT_THROW(manager_do_msgs(handler, new_manager_state("d", "m"), q), Error);
  ASSERT_FALSE(q.empty());
  const auto later = q.take();
  ASSERT_TRUE(std::holds_alternative<OrderReturn>(*later));
  EXPECT_EQ(std::get<OrderReturn>(*later).id, "later");
}

// The loop sleeps on its queue until the next tick: a post or a wake must end
// that sleep, or a message would wait for the tick (an hour here).
TEST(Messages, APostOrAWakeEndsTheWait) {
  MsgQueue q;
  auto waiting = std::async(std::launch::async, [&] { q.wait_for(std::chrono::hours(1)); });
  // A failed check must not leave the waiting thread asleep for the hour.
  struct Release {
    MsgQueue& q;
    ~Release() { q.wake(); }
  } release{q};
  std::this_thread::sleep_for(20ms);
  q.post(Quit{});
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "a post did not wake the wait";
  EXPECT_TRUE(std::holds_alternative<Quit>(*q.take()));

  q.wake();  // before the wait: not lost
  waiting = std::async(std::launch::async, [&] { q.wait_for(std::chrono::hours(1)); });
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "an earlier wake was lost";

  waiting = std::async(std::launch::async, [&] { q.wait_for(std::chrono::hours(1)); });
  std::this_thread::sleep_for(20ms);
  q.wake();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "a wake did not end the wait";
  EXPECT_TRUE(q.empty());
}

TEST(Tick, RemovesDeletedOrdersWithTheirWorkingFiles) {
  testing::TempDir dir;
  const auto kept = dir / "A.que";
  const auto gone = dir / "B.que";
  testing::write_bytes(kept, "x");
  testing::write_bytes(gone, "x");
  ManagerState s = loaded_state();
  s.queue = {"A", "B", "C", "X"};  // X has no entry: left alone
  s.order_params["A"] = order(kept.string());
  s.order_params["B"] = order(gone.string());
  s.order_params["B"].state = OrderState::kDelete;
  s.order_params["C"] = order((dir / "C.que").string());  // working file already gone
  s.order_params["C"].state = OrderState::kDelete;
  MemoryShmMap shm(Value::object());
  s = manager_tick(std::move(s), 1000.0, shm);
  EXPECT_EQ(s.queue, (std::vector<std::string>{"A", "X"}));
  EXPECT_FALSE(s.order_params.contains("B"));
  EXPECT_FALSE(s.order_params.contains("C"));
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_EQ(s._t_last_check, 1000.0);
}

TEST(Tick, OrderCompletion) {
  struct Case {
    std::optional<std::int64_t> count;
    std::vector<std::int64_t> completed;
    bool want;
  };
  const Case cases[] = {
      {3, {1, 2, 3}, true},  {3, {3, 1, 2}, true},   {1, {1}, true},
      {3, {1, 2}, false},    {std::nullopt, {1}, false}, {0, {}, false},
      {2, {1, 2, 3}, false}, {2, {2, 3}, false},
  };
  for (const auto& c : cases) {
    OrderParameters o = order();
    o.batch_count = c.count;
    o.batches_completed = c.completed;
    EXPECT_EQ(order_batches_all_completed(o), c.want)
        << "count " << c.count.value_or(-1) << ", " << c.completed.size() << " completed";
  }
}

// Runs manager_run on its own thread with a 50 ms tick.
class Loop : public ::testing::Test {
 protected:
  void start(ManagerState s) {
    state_ = std::move(s);
    ctx_.running = true;
    thread_ = std::thread([this] { manager_run(state_, shm_, 50ms, file_, ctx_); });
  }
  void stop() {
    ctx_.running = false;
    if (thread_.joinable()) thread_.join();
  }
  void TearDown() override { stop(); }
  // Waits until the loop has carried out everything posted and ticked twice.
  void settle() {
    for (int i = 0; i < 200 && !queue_.empty(); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(150ms);
  }

  testing::TempDir dir_;
  std::filesystem::path file_ = dir_ / "state/manager.json";
  MemoryShmMap shm_{Value::object()};
  MsgQueue queue_;
  PublishedState published_;
  // The manager's handler with a quit that fails, and two changes no
  // operator message makes, posted as defaults of recipe "test": "moisture"
  // raises a private field; "producing" sets channel "c"'s order, a channel
  // field that the tick leaves alone (it reads the flags from shared memory).
  MessageHandler handler_ = [real = manager_message_handler([] { throw Error("boom"); })](
                                ManagerState s, const Message& m) {
    const auto* test = std::get_if<SetDefaultForRecipe>(&m);
    if (!test || test->recipe != "test") return real(std::move(s), m);
    if (test->field == "moisture") s.readings.moistures["AggregateSilo1"] += 1.0;
    if (test->field == "producing")
      s.channels_control["c"].producing_fn = test->value.get<std::string>();
    return s;
  };
  LoopContext ctx_{queue_, handler_, published_};
  ManagerState state_;
  std::thread thread_;
};

TEST_F(Loop, SavesOnlyWhenAPublicFieldChanged) {
  start(loaded_state());
  settle();
  EXPECT_FALSE(std::filesystem::exists(file_)) << "nothing changed, nothing to save";

  // A private field: no save.
  queue_.post(SetDefaultForRecipe{.recipe = "test", .field = "moisture", .value = 1});
  settle();
  EXPECT_FALSE(std::filesystem::exists(file_));

  // A channel field counts.
  queue_.post(SetDefaultForRecipe{.recipe = "test", .field = "producing", .value = "A1"});
  settle();
  ASSERT_TRUE(std::filesystem::exists(file_));
  EXPECT_EQ(manager_load_state(file_).channels_control.at("c").producing_fn, "A1");

  // Unchanged since the save: the file is not written again.
  std::filesystem::remove(file_);
  settle();
  EXPECT_FALSE(std::filesystem::exists(file_));

  auto published = published_.get();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->readings.moistures.at("AggregateSilo1"), 1.0);
  stop();
  EXPECT_EQ(state_.channels_control.at("c").producing_fn, "A1");
}

TEST_F(Loop, TicksPublishOnlyWhatChanged) {
  ManagerState s = loaded_state();
  s.settings.dis_man_dir = (dir_ / "dis").string();
  std::filesystem::create_directories(s.settings.dis_man_dir);
  start(std::move(s));
  settle();
  const auto idle = published_.get();
  settle();
  EXPECT_EQ(published_.get(), idle) << "idle ticks publish no new copy";

  // A working file is listed, not taken in: only the listing changes.
  testing::write_bytes(dir_ / "dis/A1.que", "");
  settle();
  const auto listed = published_.get();
  ASSERT_NE(listed, idle);
  EXPECT_TRUE(listed->dispatch_files_seen.contains("A1.que"));
  EXPECT_TRUE(manager_load_state(file_).dispatch_files_seen.contains("A1.que"));
}

TEST_F(Loop, AFailureEndsTheLoopAndKeepsTheLastGoodState) {
  start(loaded_state());
  queue_.post(SetDefaultForRecipe{.recipe = "7", .field = "water_correction", .value = 3});
  settle();
  const LoopHealth::Snapshot before = ctx_.health->get();
  EXPECT_TRUE(before.running);
  EXPECT_TRUE(before.last_tick.has_value());
  queue_.post(Quit{});  // fails
  queue_.post(SetDefaultForRecipe{.recipe = "7", .field = "water_correction", .value = 4});
  settle();
  // The loop has ended by itself: the message after the failure stays queued.
  thread_.join();
  EXPECT_FALSE(queue_.empty());
  EXPECT_EQ(state_.defaults_by_recipe, Value::parse(R"({"7": {"water_correction": 3}})"));
  // The web side learns that nobody carries out its messages any more.
  const LoopHealth::Snapshot after = ctx_.health->get();
  EXPECT_FALSE(after.running);
  EXPECT_THAT(after.failure, ::testing::HasSubstr("boom"));
  ASSERT_TRUE(after.failed_at.has_value());
  EXPECT_GE(*after.failed_at, *before.last_tick);
}

TEST_F(Loop, ANormalEndIsStoppedWithoutAFailure) {
  start(loaded_state());
  settle();
  stop();
  const LoopHealth::Snapshot h = ctx_.health->get();
  EXPECT_FALSE(h.running);
  EXPECT_FALSE(h.failed_at.has_value());
  EXPECT_EQ(h.failure, "");
}

}  // namespace
}  // namespace dunra::loop_test
