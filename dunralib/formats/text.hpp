// Text helpers shared by every reader and writer: the one strict UTF-8 check,
// ASCII lower case and blank trimming. Text is UTF-8 in memory; these never
// look at a locale. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dunra {

// The offset of the first byte that does not begin a well-formed UTF-8
// sequence (overlong forms, surrogates, code points above U+10FFFF and
// sequences cut short all count), or std::string_view::npos when the whole
// text is UTF-8. Example: "a\xC3\xA9" is UTF-8; "\xC0\xAF" (an overlong "/")
// and "\xED\xA0\x80" (a surrogate) fail at 0.
std::size_t find_invalid_utf8(std::string_view s);
inline bool is_valid_utf8(std::string_view s) {
  return find_invalid_utf8(s) == std::string_view::npos;
}

// The text with A-Z made a-z; every other byte as it is.
std::string to_lower_ascii(std::string s);

// The text without blanks (space, tab, line breaks, form feed, vertical tab)
// at either end.
std::string_view trim(std::string_view s);

}  // namespace dunra
