// The order dialog's remembered position: the small four-line JSON file
// "/dunra300/state/manager_gui.json" (under DUNRA_ROOT), read once at start and
// written at every close of the dialog. The file is not parsed as JSON: each
// key's number is found by a scanner, so a hand-edited or damaged file still
// gives a position or falls back to the defaults. Pure functions plus two
// file helpers; called on the UI thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dunra::gui {

inline constexpr std::string_view kPositionFile = "/dunra300/state/manager_gui.json";

// Left and top of the dialog window in logical pixels.
struct DialogPosition {
  double left = 78;
  double top = 31;
};

// The number after the first `"key"` in the text: white space (Unicode), ":",
// white space, then the longest run of digits, "+", "-", ".", "e", "E", which
// must read whole as a decimal number (sign, digits with optional fraction,
// optional exponent). No number when the key is missing, the colon is not
// next, the run does not read, or the value is beyond the range of a double.
std::optional<double> scan_number(std::string_view text, std::string_view key);

// The position held by the file's text: both keys must give a number,
// otherwise the defaults (78, 31). Text that is not valid UTF-8 gives the
// defaults too.
DialogPosition position_from_text(std::string_view text);

// The file's four lines, the values cut toward zero to whole numbers
// (saturating at the 64-bit range, not-a-number as 0).
std::string position_to_text(const DialogPosition& pos);

// Reads the file; a missing or unreadable file gives the defaults, silently.
DialogPosition read_position_file(const std::filesystem::path& file);

// Creates the folder (failures ignored) and writes the file. Returns the
// failure as text, or nothing when written.
std::optional<std::string> write_position_file(const std::filesystem::path& file,
                                               const DialogPosition& pos);

}  // namespace dunra::gui
