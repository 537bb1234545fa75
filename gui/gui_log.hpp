// The shell's log: one line per message, "seconds.mmm +Nms: message", written
// to standard error and appended to "/dunra300/log/manager_gui.log" (under
// DUNRA_ROOT). The shell has one GuiLog, made first thing in main; write() may
// be called from any thread (lines are written whole under a lock).
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace dunra::gui {

inline constexpr std::string_view kLogFile = "/dunra300/log/manager_gui.log";

// One log line with its line feed: the wall-clock time as seconds since the
// epoch with three decimals ("0.000" for a clock before the epoch), " +", the
// whole milliseconds since start, "ms: " and the message.
std::string format_log_line(std::chrono::system_clock::time_point wall,
                            std::chrono::milliseconds since_start, std::string_view message);

class GuiLog {
 public:
  // `start` is the monotonic time every "+Nms" counts from.
  GuiLog(std::chrono::steady_clock::time_point start, std::filesystem::path file);

  // Writes the line to standard error and appends it to the file, creating
  // the file's folder first. Every failure is ignored: the line is then lost
  // for that destination, and the shell goes on.
  void write(std::string_view message);

  std::chrono::steady_clock::time_point start() const { return start_; }

 private:
  const std::chrono::steady_clock::time_point start_;
  const std::filesystem::path file_;
  std::mutex mutex_;
};

// Whole milliseconds from `from` to `to` (0 if `to` is earlier).
long long ms_between(std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point to);

}  // namespace dunra::gui
