// JSON text of the value model, with every floating number rendered by
// format_float (nlohmann's own dump uses another float layout), and the one
// reader of JSON text from outside (request bodies, the state file, the
// journal, captions), which bounds the nesting. Used by the state file
// (sorted keys, ASCII escapes), the log lines and dunratool's output.
// Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dunralib/formats/value.hpp"

namespace dunra {

struct JsonStyle {
  int indent = 2;           // spaces per level; negative: one line with ", " and ": "
  bool compact = false;     // with a negative indent: "," and ":" without blanks
  bool sort_keys = false;   // by code point of the UTF-8 key; otherwise map order
  bool ensure_ascii = false;  // escape every non-ASCII character as \uXXXX
  // Non-finite floats: true writes them as the strings "inf", "-inf", "nan";
  // false writes the bare tokens Infinity, -Infinity, NaN.
  bool nonfinite_as_strings = true;
  // For log lines: an array or map nested deeper than kMaxNesting is written
  // as "[...]" or "{...}" (no longer JSON), so any value can be shown.
  // Otherwise such a value throws, since no reader would take the text back.
  bool cut_deep = false;
};

// Throws dunra::Error for a string that is not valid UTF-8 when ensure_ascii
// is set, and for a value nested deeper than kMaxNesting unless cut_deep is.
std::string to_json_text(const Value& v, const JsonStyle& style = {});

// The value of a log line: one line, deep nesting cut; never throws (a text
// that is not UTF-8 is written as it is).
std::string log_json_text(const Value& v);

// Parses JSON text (a leading UTF-8 byte order mark is skipped). Throws
// dunra::Error, saying why, for text that is not JSON or whose arrays and
// maps nest deeper than kMaxNesting.
Value parse_json(std::string_view text);

// The same without throwing: nullopt for text parse_json refuses.
std::optional<Value> try_parse_json(std::string_view text);

}  // namespace dunra
