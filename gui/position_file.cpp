/*
 * Reads and writes the order dialog's remembered position without a JSON parser.
 * position_from_text first rejects text that is not valid UTF-8, then scan_number finds each
 * quoted key, skips Unicode white space with decode_at and is_unicode_space, and takes a run of
 * number-like bytes that is_decimal must accept whole and from_chars must read whole.
 * position_to_text writes the values back as whole numbers through cut_to_int64.
 * read_position_file and write_position_file add the file access: reading falls back to the
 * defaults on every problem, writing reports its failure as text.
 */
#include "gui/position_file.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "dunralib/formats/text.hpp"

namespace dunra::gui {
namespace {

// Decodes one code point at `i` (text already known to be valid UTF-8 or
// not: a bad byte decodes as itself and advances by one).
char32_t decode_at(std::string_view s, size_t i, size_t* len) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte picks the length: 110xxxxx gives two bytes, 1110xxxx three, 11110xxx four,
  // anything else one; the continuation bytes themselves are not checked.
  int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text decodes as its lead byte alone, so the loop below
  // never reads past the end.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  // Example: "\xC2\xA0" gives 0xC2 & 0x1F = 2, then 2 << 6 | 0x20 = 0xA0, the no-break space, with
  // len 2.
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *len = static_cast<size_t>(n);
  return cp;
}

bool is_unicode_space(char32_t c) {
  // Tab through carriage return, space, and the wider Unicode spaces, so a file edited with such
  // characters around the colon still reads.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    size_t len = 1;
    if (!is_unicode_space(decode_at(s, i, &len))) break;
    i += len;
  }
  return i;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Checks the shape sign? (digits [. digits*] | . digits) ([eE] sign? digits)?
bool is_decimal(std::string_view s) {
  size_t i = 0;
  // Examples: "1." and ".5" pass, "." and "-" fail for lack of digits, "1e" and "1e+" fail for
  // lack of exponent digits.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // The whole run must be used: "1.2.3" stops at the second "." and "1-2" at the "-", and both
  // fail.
  return i == s.size();
}

long long cut_to_int64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double; anything at or past it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
  // Here v lies strictly inside the range, and -2^63 itself already gave the minimum above.
  return static_cast<long long>(v);  // conversion truncates toward zero
}

}  // namespace

std::optional<double> scan_number(std::string_view text, std::string_view key) {
  // The key is searched with its quotes, so "dialog_left" does not match inside "x_dialog_left";
  // only the first occurrence counts.
  const std::string quoted = "\"" + std::string(key) + "\"";
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = skip_space(text, at + quoted.size());
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  i = skip_space(text, i + 1);
  size_t end = i;
  // Example: "\"dialog_left\": -1e3}" gives the run "-1e3", stopping at the brace; a comma or a
  // quote ends a run the same way.
  while (end < text.size() && (is_digit(text[end]) || std::strchr("+-.eE", text[end]) != nullptr))
    ++end;
  std::string_view run = text.substr(i, end - i);
  // An empty run, as for a quoted value, fails here, so run.front() below never sees an empty
  // view.
  if (!is_decimal(run)) return std::nullopt;
  if (run.front() == '+') run.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0;
  // from_chars reads without regard to the locale, so a desktop locale with a decimal comma does
  // not change the result.
  const auto r = std::from_chars(run.data(), run.data() + run.size(), value);
  // Out of range would put the window at an infinite place: treat as missing.
  if (r.ec != std::errc() || r.ptr != run.data() + run.size()) return std::nullopt;
  return value;
}

DialogPosition position_from_text(std::string_view text) {
  if (!dunra::is_valid_utf8(text)) return {};
  const auto left = scan_number(text, "dialog_left");
  const auto top = scan_number(text, "dialog_top");
  // Both keys or neither: a file with only one readable key gives the defaults for both.
  if (!left || !top) return {};
  return {*left, *top};
}

std::string position_to_text(const DialogPosition& pos) {
  // Example: left 78.9 and top -3.7 are written as "dialog_left": 78 and "dialog_top": -3.
  return "{\n  \"dialog_left\": " + std::to_string(cut_to_int64(pos.left)) +
         ",\n  \"dialog_top\": " + std::to_string(cut_to_int64(pos.top)) + "\n}\n";
}

DialogPosition read_position_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream all;
  all << in.rdbuf();
  // An empty file passes here as empty text and gets the defaults in position_from_text.
  if (in.bad()) return {};
  return position_from_text(all.str());
}

std::optional<std::string> write_position_file(const std::filesystem::path& file,
                                               const DialogPosition& pos) {
  std::error_code ec;
  // A folder that cannot be made is not reported here; the open below then fails and reports it.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot open " + file.string() + ": " + std::strerror(errno);
  const std::string text = position_to_text(pos);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The stream is closed before the check, so a failure to flush the buffered text shows in its
  // state.
  out.close();
  if (!out) return "cannot write " + file.string();
  return std::nullopt;
}

}  // namespace dunra::gui
