// JSON text of the value model, with every floating number rendered by
// format_float (nlohmann's own dump uses another float layout). Used by the
// state file (sorted keys, ASCII escapes) and by dunratool's output.
// Pure functions; any thread may call them.
#pragma once

#include <string>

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
};

// Throws dunra::Error for a string that is not valid UTF-8 when ensure_ascii is set.
std::string to_json_text(const Value& v, const JsonStyle& style = {});

}  // namespace dunra
