// CSV as the journal's downloads write it, for the quality staff's
// spreadsheets: fields separated by ",", rows ending in "\r\n", numbers with
// ".". Texts come from dispatch files (order numbers, recipes, material
// names), so a text that a spreadsheet would run as a formula is defused
// here, in one place, for every CSV the manager writes. Pure functions; any
// thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dunralib/formats/value.hpp"

namespace dunra {

// One text field. A text beginning with "=", "+", "-", "@", a tab or a
// carriage return gets a leading apostrophe, which spreadsheets take as "this
// is text" and do not show; then the field is quoted ("" for a quote inside)
// when it holds a comma, quote or line break, or a blank at either end.
//   csv_text("=1+2") == "'=1+2"     csv_text("a,b") == "\"a,b\""
//   csv_text("-5")   == "'-5"       (a text, not the number -5)
std::string csv_text(std::string_view text);

// One field of a journal value: null is empty; an integer or a floating
// number is its number text (format_float), never guarded, negatives
// included; true and false are texts; a text goes through csv_text; a list is
// one text of its elements joined by "; "; an object is its JSON text.
std::string csv_field(const Value& v);

// The fields (already made by csv_text or csv_field) joined by "," and ended
// by "\r\n".
std::string csv_row(const std::vector<std::string>& fields);

}  // namespace dunra
