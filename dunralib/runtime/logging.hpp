// Log set-up shared by the programs: one line format
// "YYYY-MM-DD HH:MM:SS.ffffff: LEVEL: message" in local time, appended to a
// log file and, when the process has one, to standard error. Also the fixed
// "/dunra300/..." places, which are resolved against DUNRA_ROOT.
// logging_setup runs once on the main thread before other threads start; the
// logger it installs (spdlog's default) may then be used from any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace dunra {

enum class LogLevel { kDebug, kInfo, kWarning, kError, kCritical };

// A fixed path of the plant ("/dunra300/log/manager.log") placed under the root
// named by the environment variable DUNRA_ROOT ("/" when unset or empty), the
// way such a path lies on the current drive on the plant PC. Other paths are
// returned unchanged.
std::filesystem::path resolve_fixed_path(std::string_view path);

// Creates the log file's directory with its parents and installs the default
// logger: the file (appended, never truncated) and standard error when open.
// Every line is flushed at once so nothing is lost when the process dies.
// Throws dunra::Error when the directory or file cannot be created.
void logging_setup(LogLevel level, const std::filesystem::path& log_file);

// The failure held by `e` as text for the lines after a log message: its type
// and what() (nested exceptions follow, one per line).
std::string describe_exception(std::exception_ptr e);

// Logs "message" at `level` with the failure's description on the next lines.
void log_failure(LogLevel level, std::string_view message, std::exception_ptr e);

}  // namespace dunra
