/*
 * Tests the Shell that drives a main web view and one reusable order dialog. Each test feeds it
 * ShellEvents and bare wake-ups at chosen clock times, then checks the calls it made on a
 * recording WindowSystem fake and the lines it logged. The fixture builds the Shell lazily on
 * first use, so a test can change config_ first or reset shell_ to start a case afresh. The
 * main-page tests cover the boot page shown after a failed load, the two-second retry and the
 * fifteen-second timeout. The dialog tests cover building, reuse, closing by result title or by
 * the operator, and saving the position as JSON.
 */
#include "gui/shell.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "gui/pages.hpp"

namespace dunra::gui::shell_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Records every call as a line; a failure can be set per operation.
struct FakeWindows : WindowSystem {
  // One text line per call, naming the operation and its arguments, in call order.
  std::vector<std::string> calls;
  // Each override returns its matching member, so a test makes one operation fail by setting a
  // message; an empty Failure means success.
  Failure fail_load_main, fail_boot, fail_dialog_window, fail_dialog_view, fail_load_dialog;

  Failure load_main(const std::string& url) override {
    calls.push_back("load_main " + url);
    return fail_load_main;
  }
  Failure show_main_html(const std::string& html) override {
    // Only the exact boot_page() text is recorded as "boot_page", so tests can tell the boot page
    // from any other HTML the Shell shows.
    calls.push_back(html == boot_page() ? "boot_page" : "html");
    return fail_boot;
  }
  Failure build_dialog_window(const std::string& title, const DialogPosition& pos) override {
    calls.push_back("build_window " + title + " " + at(pos));
    return fail_dialog_window;
  }
  Failure build_dialog_view(const std::string& url) override {
    calls.push_back("build_view " + url);
    return fail_dialog_view;
  }
  void discard_dialog_window() override { calls.push_back("discard"); }
  void set_dialog_title(const std::string& title) override { calls.push_back("title " + title); }
  void move_dialog(const DialogPosition& pos) override { calls.push_back("move " + at(pos)); }
  Failure load_dialog(const std::string& url) override {
    calls.push_back("load_dialog " + url);
    return fail_load_dialog;
  }
  void show_dialog() override { calls.push_back("show"); }
  void hide_dialog() override { calls.push_back("hide"); }

  // Formats a position as "left,top" with default stream formatting, so {55.5, 66} gives "55.5,66"
  // and {200, 100} gives "200,100".
  static std::string at(const DialogPosition& p) {
    std::ostringstream s;
    s << p.left << "," << p.top;
    return s.str();
  }
  // Returns everything recorded so far and empties the list, so each check sees only the calls
  // made since the previous take.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// Retries must load exactly this string, the same one set as config_.main_url.
const char* const kMain = "http://[::1]:7779/300";

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per test, named after it, is wiped first so a position file left by an earlier
    // run cannot change the result.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    config_.base_url = "http://[::1]:7779";
    config_.main_url = kMain;
    // The two parent directories do not exist yet, so saving the position has to create them.
    config_.position_file = dir_ / "dunra300" / "state" / "manager_gui.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Shell& shell() {
    // Built only on first use, with config_ as it is at that moment; resetting shell_ makes the
    // next call build a new Shell.
    if (!shell_)
      shell_ = std::make_unique<Shell>(
          windows_, [this](std::string_view m) { log_.emplace_back(m); }, config_);
    return *shell_;
  }
  void send(EventKind kind, Clock::time_point at, std::string id = {}) {
    shell().handle(ShellEvent{kind, std::move(id)}, at);
  }
  // No event, only a time, so the Shell just checks its retry and timeout deadlines.
  void wake(Clock::time_point at) { shell().handle(std::nullopt, at); }
  std::vector<std::string> take_log() { return std::exchange(log_, {}); }
  bool logged(const std::string& prefix) const {
    for (const auto& l : log_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string position_file_text() const {
    std::ifstream in(config_.position_file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void open_a1() {
    // Opens a dialog for A1 at t0_, then drops the resulting calls and log lines, so a test sees
    // only what follows.
    send(EventKind::kOpenOrderDialog, t0_, "A1");
    windows_.take();
    take_log();
  }

  // All test times are offsets from this fixed start.
  const Clock::time_point t0_ = Clock::time_point{} + seconds(1000);
  std::filesystem::path dir_;
  Shell::Config config_;
  FakeWindows windows_;
  std::vector<std::string> log_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellTest, TimerChecksCountWholeSeconds) {
  struct Case {
    const char* name;
    milliseconds after_finish;
    bool want_retry;
  };
  const Case cases[] = {
      {"at once", milliseconds(0), false},
      {"1.999 s", milliseconds(1999), false},
      {"2 s", milliseconds(2000), true},
      {"5 s", milliseconds(5000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new Shell and an empty call list and log.
    shell_.reset();
    windows_.take();
    take_log();
    send(EventKind::kPageLoadStarted, t0_);
    send(EventKind::kPageLoadFinished, t0_);
    // A finish with no kPageLoaded before it counts as failed, and the boot page is shown at once.
    EXPECT_EQ(windows_.take(), std::vector<std::string>{"boot_page"});
    wake(t0_ + c.after_finish);
    const std::vector<std::string> want_calls =
        c.want_retry ? std::vector<std::string>{std::string("load_main ") + kMain}
                     : std::vector<std::string>{};
    EXPECT_EQ(windows_.take(), want_calls);
    // With the retry due 2000 ms after the finish, 1999 ms is still too early and exactly 2000 ms
    // retries.
    EXPECT_EQ(logged(std::string("load failed, retrying ") + kMain), c.want_retry);
  }
}

TEST_F(ShellTest, BootPageOncePerFailedAttempt) {
  auto t = t0_;
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    send(EventKind::kPageLoadStarted, t);
    // The first finish of each cycle is the main URL failing, so the boot page is shown.
    send(EventKind::kPageLoadFinished, t);  // the main URL failed
    send(EventKind::kPageLoadStarted, t + milliseconds(5));
    send(EventKind::kPageLoadFinished, t + milliseconds(10));  // the boot page itself
    // The boot page's own finish at t+10 ms does not show the boot page a second time.
    EXPECT_EQ(windows_.take(), std::vector<std::string>{"boot_page"});
    // The boot page's own finish moved the retry time.
    wake(t + milliseconds(2005));
    // The retry is now due at t+10+2000 = t+2010 ms, so t+2005 ms is still too early.
    EXPECT_TRUE(windows_.take().empty());
    // The next cycle begins at the moment of this retry.
    t += milliseconds(2010);
    wake(t);
    EXPECT_EQ(windows_.take(), std::vector<std::string>{std::string("load_main ") + kMain});
  }
}

TEST_F(ShellTest, LoadedPageStopsTheRetries) {
  send(EventKind::kPageLoadStarted, t0_);
  // kPageLoaded before the finish marks the load as good.
  send(EventKind::kPageLoaded, t0_ + milliseconds(100));
  send(EventKind::kPageLoadFinished, t0_ + milliseconds(200));
  for (int s = 1; s < 40; ++s) wake(t0_ + seconds(s));
  EXPECT_TRUE(windows_.take().empty());
  EXPECT_TRUE(take_log().empty());
  // Both deadlines are cleared, so no wake-up can trigger a retry later.
  EXPECT_FALSE(shell().load_started_at().has_value());
  EXPECT_FALSE(shell().retry_at().has_value());
}

TEST_F(ShellTest, PageWithoutContentIsRetried) {
  // A finished load without "loaded" (an error answer) counts as failed.
  send(EventKind::kPageLoadStarted, t0_);
  send(EventKind::kPageLoadFinished, t0_ + milliseconds(50));
  // The retry falls 2000 ms after the finish at 50 ms, that is at 2050 ms, so waking at 2100 ms
  // gives one retry.
  wake(t0_ + milliseconds(2100));
  EXPECT_EQ(windows_.take(),
            (std::vector<std::string>{"boot_page", std::string("load_main ") + kMain}));
}

TEST_F(ShellTest, LoadTakingFifteenSecondsIsRetriedAtOnce) {
  send(EventKind::kPageLoadStarted, t0_);
  // No finish ever arrives, so only the fifteen-second timeout can act; at 14999 ms nothing is
  // logged yet.
  wake(t0_ + milliseconds(14999));
  EXPECT_TRUE(take_log().empty());
  wake(t0_ + seconds(15));
  EXPECT_EQ(take_log(), (std::vector<std::string>{"load took too long, retrying",
                                                  std::string("load failed, retrying ") + kMain}));
  EXPECT_EQ(windows_.take(), std::vector<std::string>{std::string("load_main ") + kMain});
  // The abandoned load counts anew from the retry.
  wake(t0_ + seconds(29));
  EXPECT_TRUE(take_log().empty());
  // The retry at 15 s restarted the count, so the next timeout falls at 30 s, not 29 s.
  wake(t0_ + seconds(30));
  EXPECT_FALSE(take_log().empty());
}

TEST_F(ShellTest, LoadFailuresAreLoggedAndTheCycleGoesOn) {
  windows_.fail_boot = "no view";
  windows_.fail_load_main = "refused";
  // A finish with no start before it is treated as a failed load.
  send(EventKind::kPageLoadFinished, t0_);
  wake(t0_ + seconds(2));
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"failed to show the boot page: no view",
                                      std::string("load failed, retrying ") + kMain,
                                      std::string("failed to load ") + kMain + ": refused"}));
  // A later failed finish tries the boot page again, so one failure does not stop the cycle.
  send(EventKind::kPageLoadFinished, t0_ + seconds(3));
  EXPECT_TRUE(logged("failed to show the boot page: "));
}

TEST_F(ShellTest, FirstRequestBuildsTheDialogAtTheSavedPosition) {
  config_.dialog_position = {200, 100};
  send(EventKind::kOpenOrderDialog, t0_, "A1");
  // The first open builds the window at the configured position, then the view at base_url +
  // "/order_dialog/" + id.
  EXPECT_EQ(windows_.take(),
            (std::vector<std::string>{"build_window Objednávka A1 200,100",
                                      "build_view http://[::1]:7779/order_dialog/A1"}));
  const auto log = take_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "opening order dialog for A1");
  // Only the prefixes are checked because the lines end in measured durations.
  EXPECT_EQ(log[1].rfind("dialog window built in ", 0), 0u) << log[1];
  EXPECT_EQ(log[2].rfind("dialog webview built in ", 0), 0u) << log[2];
  EXPECT_TRUE(shell().dialog_record().open);
  EXPECT_EQ(shell().dialog_record().order_id, "A1");
}

TEST_F(ShellTest, DialogTitleChanges) {
  struct Case {
    const char* name;
    std::string id, title;
    bool want_close;
  };
  const Case cases[] = {
      {"own id", "A1", "A1", false},
      {"result 1", "A1", "1", true},
      {"result 0", "A1", "0", true},
      {"digit above 4", "A1", "7", false},
      {"word", "A1", "hotovo", false},
      {"id that is a digit", "2", "2", false},
      {"other digit for a digit id", "2", "4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.reset();
    send(EventKind::kOpenOrderDialog, t0_, c.id);
    // The close comes back to the caller as a kCloseOrderDialog event rather than being carried
    // out here.
    const auto e = shell().dialog_title_changed(c.title);
    EXPECT_EQ(e.has_value(), c.want_close);
    if (e) {
      EXPECT_EQ(e->kind, EventKind::kCloseOrderDialog);
    }
  }
}

TEST_F(ShellTest, PageResultHidesBlanksAndSaves) {
  open_a1();
  shell().dialog_moved({300.6, 200.2});
  send(EventKind::kCloseOrderDialog, t0_ + milliseconds(4321));
  // Closing hides the dialog, then loads about:blank into it.
  EXPECT_EQ(windows_.take(), (std::vector<std::string>{"hide", "load_dialog about:blank"}));
  // The open time is close time minus request time: t0_+4321 ms minus t0_ gives 4321 ms.
  EXPECT_EQ(take_log(), std::vector<std::string>{"closing order dialog for A1, open for 4321ms"});
  // The position is cut to whole numbers, not rounded: 300.6 is saved as 300 and 200.2 as 200.
  EXPECT_EQ(position_file_text(), "{\n  \"dialog_left\": 300,\n  \"dialog_top\": 200\n}\n");
  EXPECT_FALSE(shell().dialog_record().open);
  // Once hidden, the old page's titles and the blank page's loads do nothing.
  EXPECT_FALSE(shell().dialog_title_changed("1").has_value());
  shell().dialog_page_load(true, t0_ + seconds(5));
  EXPECT_TRUE(take_log().empty());
}

TEST_F(ShellTest, RequestWhileOpenIsIgnoredThenTheWindowIsReused) {
  config_.dialog_position = {10, 20};
  open_a1();
  // A request while a dialog is open is dropped entirely: no calls, no log, and the order id stays
  // A1.
  send(EventKind::kOpenOrderDialog, t0_ + seconds(1), "B7");
  EXPECT_TRUE(windows_.take().empty());
  EXPECT_TRUE(take_log().empty());
  EXPECT_EQ(shell().dialog_record().order_id, "A1");

  shell().dialog_moved({55.5, 66});
  send(EventKind::kCloseOrderDialog, t0_ + seconds(2));
  windows_.take();
  take_log();
  send(EventKind::kOpenOrderDialog, t0_ + seconds(3), "B7");
  EXPECT_EQ(windows_.take(),
            (std::vector<std::string>{"title Objednávka B7", "move 55.5,66",
                                      "load_dialog http://[::1]:7779/order_dialog/B7", "show"}));
  const auto log = take_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "opening order dialog for B7");
  EXPECT_EQ(log[1].rfind("dialog reused in ", 0), 0u) << log[1];
  EXPECT_EQ(shell().dialog_record().order_id, "B7");
  // requested_at moves to the reopen time, so later durations count from it.
  EXPECT_EQ(shell().dialog_record().requested_at, t0_ + seconds(3));
}

TEST_F(ShellTest, OperatorCloseHidesBlanksAndSaves) {
  open_a1();
  // An operator close is handled directly instead of through a close event.
  shell().dialog_close_requested(t0_ + milliseconds(900));
  EXPECT_EQ(windows_.take(), (std::vector<std::string>{"hide", "load_dialog about:blank"}));
  EXPECT_EQ(take_log(),
            std::vector<std::string>{"order dialog closed by the operator after 900ms"});
  // Nothing moved the dialog and config_ sets no position, so 78,31 is saved, the position it was
  // built at.
  EXPECT_EQ(position_file_text(), "{\n  \"dialog_left\": 78,\n  \"dialog_top\": 31\n}\n");
}

TEST_F(ShellTest, MovesOnlyTrackedWhileOpen) {
  open_a1();
  shell().dialog_moved({1, 2});
  send(EventKind::kCloseOrderDialog, t0_ + seconds(1));
  // A move while hidden is ignored, so the position stays at the last move made while open.
  shell().dialog_moved({500, 600});  // hidden
  EXPECT_DOUBLE_EQ(shell().dialog_position().left, 1);
  EXPECT_DOUBLE_EQ(shell().dialog_position().top, 2);
}

TEST_F(ShellTest, DialogPageLoadsLoggedWhileOpen) {
  open_a1();
  shell().dialog_page_load(false, t0_ + milliseconds(40));
  shell().dialog_page_load(true, t0_ + milliseconds(90));
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"dialog page load started 40ms after the request",
                                      "dialog page load finished 90ms after the request"}));
}

TEST_F(ShellTest, NothingToCloseWithoutADialog) {
  send(EventKind::kCloseOrderDialog, t0_);
  shell().dialog_close_requested(t0_);
  EXPECT_TRUE(windows_.take().empty());
  EXPECT_TRUE(take_log().empty());
  // No dialog means there is no position to save, so the file is never created.
  EXPECT_FALSE(std::filesystem::exists(config_.position_file));
}

TEST_F(ShellTest, FailedBuildIsTriedAgainFromTheStart) {
  struct Case {
    const char* name;
    bool fail_window;
    std::vector<std::string> want_calls;
  };
  const Case cases[] = {
      {"window", true, {"build_window Objednávka A1 78,31"}},
      {"web view",
       false,
       {"build_window Objednávka A1 78,31", "build_view http://[::1]:7779/order_dialog/A1",
        "discard"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.reset();
    take_log();
    windows_.take();
    // Exactly one of the two build steps fails in each case.
    windows_.fail_dialog_window = c.fail_window ? Failure("no window") : std::nullopt;
    windows_.fail_dialog_view = c.fail_window ? std::nullopt : Failure("no view");
    send(EventKind::kOpenOrderDialog, t0_, "A1");
    EXPECT_EQ(windows_.take(), c.want_calls);
    EXPECT_TRUE(logged("failed to open order dialog: no ")) << log_.back();
    // After a failed build no dialog exists, so title changes cannot produce a close.
    EXPECT_FALSE(shell().has_dialog());
    EXPECT_FALSE(shell().dialog_title_changed("1").has_value());
    windows_.fail_dialog_window.reset();
    windows_.fail_dialog_view.reset();
    // With the failures cleared, the next request builds from the window step instead of taking
    // the reuse path.
    send(EventKind::kOpenOrderDialog, t0_ + seconds(1), "A1");
    EXPECT_TRUE(shell().has_dialog());
    EXPECT_EQ(windows_.take().front(), "build_window Objednávka A1 78,31");
  }
}

TEST_F(ShellTest, LoadAndBlankFailuresAreLogged) {
  open_a1();
  windows_.fail_load_dialog = "gone";
  send(EventKind::kCloseOrderDialog, t0_ + seconds(1));
  // The failure to load about:blank at close is logged, not thrown.
  EXPECT_TRUE(logged("failed to blank the order dialog: gone"));
  send(EventKind::kOpenOrderDialog, t0_ + seconds(2), "A2");
  EXPECT_TRUE(logged("failed to load http://[::1]:7779/order_dialog/A2: gone"));
  // A failed page load is logged, and the dialog is still shown afterwards.
  EXPECT_EQ(windows_.calls.back(), "show");  // shown all the same
}

TEST_F(ShellTest, UnwritablePositionFileIsLoggedAndKeptInMemory) {
  // A directory at the file's path makes the write fail.
  std::filesystem::create_directories(config_.position_file);  // a folder in its place
  open_a1();
  shell().dialog_moved({5, 6});
  send(EventKind::kCloseOrderDialog, t0_ + seconds(1));
  EXPECT_TRUE(logged("failed to save order dialog position: "));
  // The failed save still leaves the moved position in memory.
  EXPECT_DOUBLE_EQ(shell().dialog_position().left, 5);
}

}  // namespace
}  // namespace dunra::gui::shell_test
