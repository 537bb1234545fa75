#include "dunralib/runtime/crash_point.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>

namespace dunra {
namespace {

struct Target {
  std::string name;  // empty: no crash asked for
  long occurrence = 1;
};

// Read once: the variable is set by whoever starts the process.
const Target& target() {
  static const Target t = [] {
    Target r;
    const char* env = std::getenv("DUNRA_CRASH_AT");
    if (!env || !*env) return r;
    std::string_view s(env);
    const auto hash = s.rfind('#');
    if (hash != std::string_view::npos) {
      long n = 0;
      const auto [p, ec] = std::from_chars(s.data() + hash + 1, s.data() + s.size(), n);
      if (ec == std::errc() && p == s.data() + s.size() && n > 0) {
        r.occurrence = n;
        s = s.substr(0, hash);
      }
    }
    r.name = std::string(s);
    return r;
  }();
  return t;
}

}  // namespace

void crash_point(std::string_view name) {
  const Target& t = target();
  if (t.name.empty() || name != t.name) return;
  static std::atomic<long> reached{0};
  if (reached.fetch_add(1) + 1 != t.occurrence) return;
  const std::string line = "crash point " + std::string(name) + " reached\n";
  // write(2) directly: nothing buffered may be flushed on the way out.
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
  ::kill(::getpid(), SIGKILL);
  ::pause();
}

}  // namespace dunra
