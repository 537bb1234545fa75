/*
 * Tests the GUI log: format_log_line puts wall-clock seconds with three millisecond digits, the
 * elapsed milliseconds and the message on one line, and GuiLog appends such lines to its file,
 * creating missing folders; a path it cannot open loses the lines and the write still returns.
 */
#include "gui/gui_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dunra::gui::gui_log_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(GuiLog, LineFormat) {
  struct Case {
    const char* name;
    long long wall_ms;
    long long since_ms;
    std::string want;
  };
  const Case cases[] = {
      {"epoch", 0, 0, "0.000 +0ms: m\n"},
      {"millis padded", 1'700'000'000'007, 12, "1700000000.007 +12ms: m\n"},
      {"whole second", 5'000, 3'456'789, "5.000 +3456789ms: m\n"},
      {"before the epoch", -1'500, 1, "0.000 +1ms: m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const system_clock::time_point wall{milliseconds(c.wall_ms)};
    EXPECT_EQ(format_log_line(wall, milliseconds(c.since_ms), "m"), c.want);
  }
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GuiLog, AppendsAndCreatesTheFolder) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "gui_log_test";
  // Removing the folder first makes the test cover creating dunra300/log from nothing.
  std::filesystem::remove_all(dir);
  const auto file = dir / "dunra300" / "log" / "manager_gui.log";
  GuiLog log(std::chrono::steady_clock::now(), file);
  log.write("first");
  log.write("second");
  const std::string text = read_all(file);
  EXPECT_NE(text.find("ms: first\n"), std::string::npos) << text;
  // The second line must come after the first, so writes append rather than overwrite.
  EXPECT_LT(text.find("first"), text.find("ms: second\n")) << text;
  std::filesystem::remove_all(dir);
}

TEST(GuiLog, UnwritableFileIsIgnored) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "gui_log_dir_test";
  std::filesystem::create_directories(dir);
  GuiLog log(std::chrono::steady_clock::now(), dir);  // a folder cannot be opened as the log file
  log.write("lost");
  // The write did not disturb the folder standing in the file's place.
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dunra::gui::gui_log_test
