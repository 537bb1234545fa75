// Log lines for conditions that last: a shared-memory item that is missing, a
// return directory that vanished. Such a condition is logged when it appears
// or changes, not on every tick, and is forgotten when it clears. The memory
// is keyed by a caller's text (channel name and item); only the loop thread
// calls these.
#pragma once

#include <string>

#include "dunralib/runtime/logging.hpp"

namespace dunra {

// Logs `message` at `level` unless the last message logged under `key` was
// the same text. Returns true when it logged.
bool log_on_change(const std::string& key, LogLevel level, const std::string& message);

// The condition under `key` has cleared: the next message under it is logged.
// True when a message was logged under it.
bool clear_logged(const std::string& key);

}  // namespace dunra
