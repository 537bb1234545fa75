/*
 * Writes timestamped lines to stderr and appends them to a log file, with write() serialising both
 * under one mutex.
 */
#include "gui/gui_log.hpp"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace dunra::gui {

// Wall time in seconds.milliseconds since the epoch, clamped to 0 before it, then time since
// start: wall 1234567 ms and 42 ms give "1234.567 +42ms: text\n".
std::string format_log_line(std::chrono::system_clock::time_point wall,
                            std::chrono::milliseconds since_start, std::string_view message) {
  using namespace std::chrono;
  const long long ms = duration_cast<milliseconds>(wall.time_since_epoch()).count();
  const long long shown = ms < 0 ? 0 : ms;
  char head[64];
  std::snprintf(head, sizeof head, "%lld.%03lld +%lldms: ", shown / 1000, shown % 1000,
                static_cast<long long>(since_start.count()));
  std::string line(head);
  line.append(message);
  line.push_back('\n');
  return line;
}

GuiLog::GuiLog(std::chrono::steady_clock::time_point start, std::filesystem::path file)
    : start_(start), file_(std::move(file)) {}

void GuiLog::write(std::string_view message) {
  using namespace std::chrono;
  // Elapsed time comes from the steady clock, so changing the wall clock does not change it.
  const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start_);
  const std::string line = format_log_line(system_clock::now(), elapsed, message);
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // The file is reopened and its folder created for each line; failures there are ignored and the
  // stderr copy is still written.
  std::error_code ec;
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  std::ofstream out(file_, std::ios::app | std::ios::binary);
  if (out) out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

long long ms_between(std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point to) {
  // An earlier `to` yields 0; the rest is cut to whole milliseconds.
  if (to < from) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace dunra::gui
