/*
 * Sets up spdlog's default logger with the programs' line format, and turns exceptions, including
 * nested chains, into text for log lines. logging_setup builds a file sink and, when descriptor 2
 * is open, a standard-error sink, and gives them a pattern whose '*' flag is filled by LevelName.
 * log_failure appends describe_exception's text, which describe builds by walking nested
 * exceptions recursively.
 */
#include "dunralib/runtime/logging.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "dunralib/formats/error.hpp"

namespace dunra {
namespace {

// spdlog's own level names ("warning" lower case, "error" as "error") do not
// match the log's; a flag formatter prints ours.
class LevelName : public spdlog::custom_flag_formatter {
 public:
  // Maps trace and debug both to DEBUG, and critical or any other level to CRITICAL.
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      default: name = "CRITICAL"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones the logger's formatter for each sink beyond the first, so every copy needs a
  // LevelName of its own.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelName>();
  }
};

spdlog::level::level_enum to_spdlog(LogLevel l) {
  switch (l) {
    case LogLevel::kDebug: return spdlog::level::debug;
    case LogLevel::kInfo: return spdlog::level::info;
    case LogLevel::kWarning: return spdlog::level::warn;
    case LogLevel::kError: return spdlog::level::err;
    case LogLevel::kCritical: return spdlog::level::critical;
  }
  // Reached only for a value outside the enum's named levels, which then logs as debug.
  return spdlog::level::debug;
}

// Demangles the type to a readable name such as std::runtime_error, falling back to the raw
// mangled name on failure. The buffer from __cxa_demangle is released with std::free.
std::string type_name(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : t.name();
}

// Each level adds one line of the form "type: what()". rethrow_if_nested rethrows any nested
// exception so that the recursion adds it on the next line. A non-std exception ends the chain as
// "unknown failure".
void describe(std::exception_ptr e, std::string& out) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    if (!out.empty()) out += '\n';
    out += type_name(typeid(ex)) + ": " + ex.what();
    try {
      std::rethrow_if_nested(ex);
    } catch (...) {
      describe(std::current_exception(), out);
    }
  } catch (...) {
    if (!out.empty()) out += '\n';
    out += "unknown failure";
  }
}

}  // namespace

std::filesystem::path resolve_fixed_path(std::string_view path) {
  // With DUNRA_ROOT=/srv/plant, "/dunra300/log/manager.log" becomes
  // /srv/plant/dunra300/log/manager.log, because relative_path drops the leading slash.
  if (path.empty() || path.front() != '/') return std::filesystem::path(path);
  const char* root = std::getenv("DUNRA_ROOT");
  if (!root || !*root) return std::filesystem::path(path);
  return std::filesystem::path(root) / std::filesystem::path(path).relative_path();
}

void logging_setup(LogLevel level, const std::filesystem::path& log_file) {
  std::error_code ec;
  if (log_file.has_parent_path()) std::filesystem::create_directories(log_file.parent_path(), ec);
  if (ec)
    throw Error(fmt::format("cannot create log directory {}: {}",
                            log_file.parent_path().string(), ec.message()));
  // Asked before the file is opened: with standard error closed, the log file
  // itself would get descriptor 2 and every line would be written twice.
  const bool have_stderr = ::fcntl(STDERR_FILENO, F_GETFL) != -1;
  std::vector<spdlog::sink_ptr> sinks;
  try {
    // The false argument opens the file for appending. spdlog reports a failed open by throwing
    // spdlog_ex, which is turned into dunra::Error here.
    sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file.string(), false));
  } catch (const spdlog::spdlog_ex& e) {
    throw Error(fmt::format("cannot open log file {}: {}", log_file.string(), e.what()));
  }
  if (have_stderr)
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());

  auto logger = std::make_shared<spdlog::logger>("dunra", sinks.begin(), sinks.end());
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // %f prints microseconds and %* calls LevelName, so each line is the local time, the level word
  // and the message, separated by ": ".
  formatter->add_flag<LevelName>('*').set_pattern("%Y-%m-%d %H:%M:%S.%f: %*: %v");
  logger->set_formatter(std::move(formatter));
  logger->set_level(to_spdlog(level));
  // Flushing on trace, the lowest level, flushes after every line.
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

std::string describe_exception(std::exception_ptr e) {
  std::string out;
  if (e) describe(e, out);
  return out;
}

void log_failure(LogLevel level, std::string_view message, std::exception_ptr e) {
  // With a null e the description is empty, so the message is followed by an empty line.
  spdlog::log(to_spdlog(level), "{}\n{}", message, describe_exception(e));
}

}  // namespace dunra
