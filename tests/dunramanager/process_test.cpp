// The GUI shell child process and the quit file: starting and stopping a
// child, including one that ignores the request to terminate, and the quit
// file's checking thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "dunralib/formats/error.hpp"
#include "dunralib/runtime/quit_file.hpp"
#include "dunramanager/gui_process.hpp"
#include "test_util.hpp"

namespace dunra::process_test {
namespace {

using namespace std::chrono_literals;

// Writes a shell script under the GUI executable's name into dir, so start_gui_from launches the
// script instead of a real GUI; mode 0755 lets the script run.
void write_shell(const std::filesystem::path& dir, const std::string& body) {
  const auto exe = dir / kGuiExecutable;
  testing::write_bytes(exe, "#!/bin/sh\n" + body + "\n");
  ::chmod(exe.c_str(), 0755);
}

// The argument list is the executable joined to the directory, then --port and the port number;
// the IPv4 flag adds --ipv4 as the last argument.
TEST(Gui, CommandCarriesPortAndIpv4) {
  EXPECT_EQ(gui_command("/opt/x", 7779, false),
            (std::vector<std::string>{"/opt/x/dunramanager_gui", "--port", "7779"}));
  EXPECT_EQ(gui_command("/opt/x", 7779, true).back(), "--ipv4");
}

TEST(Gui, MissingExecutableIsAnError) {
  testing::TempDir dir;
  EXPECT_THROW(start_gui_from(dir.path(), 7779, false), Error);
}

// The first child exits by itself, and the loop polls for up to 200 × 10 ms = 2 s. Stopping it
// afterwards must be harmless. The second child uses exec, so the terminate request reaches sleep
// directly and ends it well before the 5 s timeout; the 2 s bound proves no timeout was waited
// out.
TEST(Gui, ExitIsNoticedAndStopTerminates) {
  testing::TempDir dir;
  write_shell(dir.path(), "exit 0");
  GuiProcess quick = start_gui_from(dir.path(), 7779, false);
  for (int i = 0; i < 200 && !quick.has_exited(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(quick.has_exited());
  stop_gui(quick);  // already gone: nothing happens

  write_shell(dir.path(), "exec sleep 30");
  GuiProcess polite = start_gui_from(dir.path(), 7779, false);
  const auto t0 = std::chrono::steady_clock::now();
  stop_gui(polite, 5s);
  EXPECT_TRUE(polite.has_exited());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// The trap makes the shell ignore TERM, so only the forced kill after the 300 ms timeout can end
// it; the elapsed time must therefore be at least the timeout.
TEST(Gui, StubbornChildIsKilledAfterTheTimeout) {
  testing::TempDir dir;
  write_shell(dir.path(), "trap '' TERM\nwhile :; do sleep 0.05; done");
  GuiProcess stubborn = start_gui_from(dir.path(), 7779, false);
  std::this_thread::sleep_for(200ms);  // let the shell set its trap
  const auto t0 = std::chrono::steady_clock::now();
  stop_gui(stubborn, 300ms);
  EXPECT_TRUE(stubborn.has_exited());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  // Signal 0 only probes the pid; -1 shows the child was also waited for, not left behind.
  EXPECT_EQ(::kill(stubborn.pid(), 0), -1);  // reaped, not a zombie
}

// Only a regular file counts: a missing path or a directory answers false, and a true answer
// removes the file.
TEST(QuitFile, CheckAndDelete) {
  testing::TempDir dir;
  QuitFile quit(dir / "quit");
  EXPECT_FALSE(quit.check_and_delete());
  std::filesystem::create_directory(dir / "quit");  // not a regular file
  EXPECT_FALSE(quit.check_and_delete());
  std::filesystem::remove(dir / "quit");
  testing::write_bytes(dir / "quit", "");
  EXPECT_TRUE(quit.check_and_delete());
  EXPECT_FALSE(std::filesystem::exists(dir / "quit"));
}

// Stopping before starting and starting twice both throw Error. Each time the file appears the
// callback runs once and the file is removed, so the second write is counted again; each round
// waits up to 200 × 5 ms.
TEST(QuitFile, ThreadCallsBackEachTimeTheFileAppears) {
  testing::TempDir dir;
  QuitFile quit(dir / "quit");
  std::atomic<int> calls{0};
  EXPECT_THROW(quit.stop_checking(), Error);
  quit.start_checking([&] { ++calls; }, 20ms);
  EXPECT_THROW(quit.start_checking([] {}, 20ms), Error);
  for (int round = 1; round <= 2; ++round) {
    testing::write_bytes(dir / "quit", "");
    for (int i = 0; i < 200 && calls < round; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(calls, round);
    EXPECT_FALSE(std::filesystem::exists(dir / "quit"));
  }
  quit.stop_checking();
  EXPECT_FALSE(quit.checking());
  testing::write_bytes(dir / "quit", "");
  // 60 ms spans three 20 ms intervals, long enough for a thread that was still running to have
  // fired.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls, 2);  // no longer checking
  // Stopping does not wait out a long interval.
  quit.start_checking([] {}, 10s);
  const auto t0 = std::chrono::steady_clock::now();
  quit.stop_checking();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
}  // namespace dunra::process_test
