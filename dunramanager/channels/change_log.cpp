/*
 * Remembers the last text logged under each key and logs a new one only when its text differs.
 * clear_logged drops a key, so its next message is logged again.
 */
#include "dunramanager/channels/change_log.hpp"

#include <spdlog/spdlog.h>

#include <map>

namespace dunra {
namespace {

// Loop thread only, so no lock; a handful of keys per channel.
std::map<std::string, std::string>& last_logged() {
  static std::map<std::string, std::string> last;
  return last;
}

spdlog::level::level_enum spd_level(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return spdlog::level::debug;
    case LogLevel::kInfo: return spdlog::level::info;
    case LogLevel::kWarning: return spdlog::level::warn;
    case LogLevel::kError: return spdlog::level::err;
    case LogLevel::kCritical: return spdlog::level::critical;
  }
  // Reached only for a value that is none of the listed enumerators; such a level is logged as an
  // error.
  return spdlog::level::err;
}

}  // namespace

bool log_on_change(const std::string& key, LogLevel level, const std::string& message) {
  auto& last = last_logged();
  const auto it = last.find(key);
  // An unseen key or a changed text falls through; the new text is stored before it is logged.
  if (it != last.end() && it->second == message) return false;
  last[key] = message;
  spdlog::log(spd_level(level), "{}", message);
  return true;
}

bool clear_logged(const std::string& key) {
  return last_logged().erase(key) > 0;
}

}  // namespace dunra
