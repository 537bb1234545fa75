// The state file "/dunra300/state/manager.json": the manager's state across
// restarts. One JSON object of the public state fields, members sorted at
// every level ("error_cor" keys by number), 2-space indent, ASCII only,
// numbers in shortest round-trip form with integers kept as integers.
// Called by the main thread at start-up and shutdown and by the loop thread
// in between, never by two at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dunramanager/state.hpp"

namespace dunra {

inline constexpr std::string_view kStateFile = "/dunra300/state/manager.json";
inline constexpr std::string_view kLegacyStateFile = "state.json";

// The exact text the state file gets (no trailing newline). Non-finite
// numbers are written as the bare tokens NaN, Infinity and -Infinity, which
// manager_load_state reads back. Throws dunra::Error for text that is not
// valid UTF-8 and for a value nested deeper than kMaxNesting (which the
// reader would refuse).
std::string manager_state_text(const ManagerState& state);

// Logs "saving manager state to <path>" (debug), creates the directory,
// writes the text to "<path>_", flushes it to disk and renames it over the
// file. A rename refused for lack of permission is logged as an error
// "failed to rename state file" and the temporary file stays; every other
// failure throws (dunra::Error or std::filesystem::filesystem_error) and the
// old file stays as it was.
void manager_save_state(const ManagerState& state, const std::filesystem::path& path);

// Logs "loading manager state from <path>" (debug) and reads the file
// (see manager_state_from_value for the migrations). Throws dunra::Error when
// the file cannot be read, is not JSON (nesting deeper than kMaxNesting
// counts as not JSON), or is not a state.
ManagerState manager_load_state(const std::filesystem::path& path);

// Parses state file text; throws dunra::Error as manager_load_state.
ManagerState manager_state_from_text(std::string_view text);

// When `legacy` exists and `state_file` does not: logs
// "found legacy state.json, moving it to /dunra300/state", creates the state
// directory, copies the file over and deletes `legacy`. Throws on failure.
void manager_move_legacy_state(const std::filesystem::path& legacy,
                               const std::filesystem::path& state_file);

}  // namespace dunra
