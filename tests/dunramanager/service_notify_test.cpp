// The service notifications: the status line for each condition of the loop,
// READY=1 only once the web side has bound its port, keep-alives while the
// loop ticks and none once it has stopped or hangs, STOPPING=1 at the end,
// and nothing at all without NOTIFY_SOCKET. Also where the manager's web
// data is found (beside a built program, in share/ of an installed one).
#include "dunramanager/service_notify.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "dunramanager/data_dir.hpp"
#include "test_util.hpp"

namespace dunra::service_notify_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ServiceStatus, TellsTheLoopsConditionAndTheQueue) {
  const Clock::time_point now = Clock::now();
  struct Case {
    const char* name;
    bool running;
    Clock::duration since_tick;
    std::string failure;
    std::size_t queue;
    std::optional<bool> web;
    bool want_alive;
    std::string want;
  };
  const Case cases[] = {
      {"ticking", true, 1s, "", 3, true, true, "loop running; 3 orders in the queue"},
      {"one order, web not known yet", true, 0s, "", 1, std::nullopt, true,
       "loop running; 1 order in the queue"},
      {"slow tick", true, 9s, "", 0, true, true, "loop running; 0 orders in the queue"},
      {"hung", true, 12500ms, "", 2, true, false,
       "loop not ticking for 12 s; 2 orders in the queue"},
      {"failed", false, 0s, "disk full\n  at save", 2, true, false,
       "loop stopped after a failure: disk full; 2 orders in the queue"},
      {"ended", false, 0s, "", 0, true, false, "loop stopped; 0 orders in the queue"},
      {"no web", true, 0s, "", 0, false, true,
       "loop running; 0 orders in the queue; web not serving (see the log)"},
  };
  for (const Case& c : cases) {
    LoopHealth::Snapshot loop;
    loop.running = c.running;
    loop.failure = c.failure;
    loop.last_beat = now - c.since_tick;
    const ServiceStatus got = service_status(loop, now, c.queue, c.web, 10s);
    EXPECT_EQ(got.alive, c.want_alive) << c.name;
    EXPECT_EQ(got.text, c.want) << c.name;
  }
}

// A notifier with a fast period, a sink that keeps every message, and a
// loop and web side the test changes while it runs.
class Notifier : public ::testing::Test {
 protected:
  std::vector<std::string> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  void set_loop(const LoopHealth::Snapshot& s) {
    std::lock_guard lock(mu_);
    loop_ = s;
  }
  // Waits (at most 5 s) until a message satisfies `pred`; its index, or -1.
  int wait_for_message(const std::function<bool(const std::string&)>& pred, std::size_t from = 0) {
    for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
      const auto all = sent();
      for (std::size_t i = from; i < all.size(); ++i)
        if (pred(all[i])) return static_cast<int>(i);
    }
    return -1;
  }
  static bool has(const std::string& msg, const std::string& line) {
    return ("\n" + msg + "\n").find("\n" + line + "\n") != std::string::npos;
  }

  std::mutex mu_;
  std::vector<std::string> sent_;
  LoopHealth::Snapshot loop_;
  std::atomic<int> web_{-1};  // -1 not yet bound, 1 bound
  ServiceNotifier notifier_{
      [this](const std::string& m) {
        std::lock_guard lock(mu_);
        sent_.push_back(m);
      },
      {.period = 20ms, .watchdog = true, .ready_wait = 5s, .hung_after = 300ms},
      {.loop =
           [this] {
             std::lock_guard lock(mu_);
             return loop_;
           },
       .queue_size = [] { return std::size_t{2}; },
       .web_bound = [this]() -> std::optional<bool> {
         if (web_ < 0) return std::nullopt;
         return web_ == 1;
       }}};
};

TEST_F(Notifier, ReadyOnceServingThenKeepAlivesWhileTheLoopTicks) {
  notifier_.start();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(sent().empty()) << "READY=1 before the web side serves";
  web_ = 1;
  ASSERT_EQ(wait_for_message([](const std::string& m) { return !m.empty(); }), 0);
  EXPECT_EQ(sent()[0], "READY=1\nWATCHDOG=1\nSTATUS=loop running; 2 orders in the queue");
  // Keep-alives follow, the unchanged status is not repeated.
  const int later = wait_for_message([](const std::string& m) { return m == "WATCHDOG=1"; }, 1);
  EXPECT_GT(later, 0);

  // The loop stops after a failure: the status says so and keep-alives end.
  LoopHealth::Snapshot failed;
  failed.running = false;
  failed.failure = "boom";
  set_loop(failed);
  const int stopped_at = wait_for_message(
      [](const std::string& m) {
        return has(m, "STATUS=loop stopped after a failure: boom; 2 orders in the queue");
      },
      1);
  ASSERT_GT(stopped_at, 0);
  std::this_thread::sleep_for(150ms);
  notifier_.stop();
  const auto all = sent();
  for (std::size_t i = stopped_at; i < all.size(); ++i)
    EXPECT_FALSE(has(all[i], "WATCHDOG=1")) << "keep-alive after the loop stopped: " << all[i];
  EXPECT_EQ(all.back(), "STOPPING=1\nSTATUS=stopping");
}

TEST_F(Notifier, AHungLoopGetsNoKeepAlives) {
  web_ = 1;
  notifier_.start();
  ASSERT_EQ(wait_for_message([](const std::string& m) { return has(m, "READY=1"); }), 0);
  // No tick for longer than hung_after (300 ms): the keep-alives end.
  const int hung = wait_for_message([](const std::string& m) {
    return has(m, "STATUS=loop not ticking for 0 s; 2 orders in the queue");
  });
  ASSERT_GT(hung, 0);
  std::this_thread::sleep_for(100ms);
  auto all = sent();
  for (std::size_t i = hung; i < all.size(); ++i) EXPECT_FALSE(has(all[i], "WATCHDOG=1")) << all[i];
  // A tick brings them back.
  LoopHealth::Snapshot ticking;
  set_loop(ticking);
  EXPECT_GT(wait_for_message(
                [](const std::string& m) {
                  return m == "WATCHDOG=1\nSTATUS=loop running; 2 orders in the queue";
                },
                hung),
            hung);
}

TEST_F(Notifier, ReadyAllTheSameWhenThePortCannotBeBound) {
  web_ = 0;
  notifier_.start();
  ASSERT_EQ(wait_for_message([](const std::string& m) { return !m.empty(); }), 0);
  EXPECT_EQ(sent()[0],
            "READY=1\nWATCHDOG=1\nSTATUS=loop running; 2 orders in the queue; web not serving "
            "(see the log)");
}

TEST(NotifierFromEnvironment, NothingWithoutNotifySocket) {
  ::unsetenv("NOTIFY_SOCKET");
  std::atomic<int> probed{0};
  auto n = ServiceNotifier::from_environment({.loop =
                                                  [&] {
                                                    ++probed;
                                                    return LoopHealth::Snapshot{};
                                                  },
                                              .queue_size =
                                                  [&] {
                                                    ++probed;
                                                    return std::size_t{0};
                                                  },
                                              .web_bound = [&]() -> std::optional<bool> {
                                                ++probed;
                                                return true;
                                              }});
  EXPECT_FALSE(n.enabled());
  n.start();
  std::this_thread::sleep_for(50ms);
  n.stop();
  EXPECT_EQ(probed, 0);
}

TEST(DataDir, BesideABuiltProgramElseInTheInstalledShare) {
  const testing::TempDir dir;
  const std::filesystem::path build_bin = dir.path() / "build" / "bin";
  const std::filesystem::path installed_bin = dir.path() / "usr" / "bin";
  std::filesystem::create_directories(build_bin / "templates");
  std::filesystem::create_directories(installed_bin);
  EXPECT_EQ(manager_data_dir(build_bin), build_bin);
  EXPECT_EQ(manager_data_dir(installed_bin), dir.path() / "usr" / "share" / "dunra");
}

}  // namespace
}  // namespace dunra::service_notify_test
