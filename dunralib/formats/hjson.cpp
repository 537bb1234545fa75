/*
 * Parses Hjson text into a Value and reports failures as HjsonError with a line and column. Parser
 * holds the input view, a byte cursor p_ and a nesting count. parse_root checks the UTF-8 first,
 * then descends recursively through objects, arrays, quoted, multiline and quoteless strings, and
 * literals. Every error passes through fail, which turns a byte offset into a line and column.
 * read_hjson_file reads a file, drops a UTF-8 byte order mark, and rethrows parse errors with the
 * file name added.
 */
#include "dunralib/formats/hjson.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <utility>

#include "dunralib/formats/text.hpp"

namespace dunra {

namespace {

// Builds "file: reason at line L column C"; the "file: " prefix is left out when no file is known.
std::string located(const std::string& reason, int line, int column, const std::string& file) {
  std::string out;
  if (!file.empty()) out = file + ": ";
  out += reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
  return out;
}

}  // namespace

// Keeps the parts apart from the message so that read_hjson_file can rebuild the error with a file
// name.
HjsonError::HjsonError(std::string reason, int line, int column, std::string file)
    : Error(located(reason, line, column, file)),
      reason_(std::move(reason)),
      line_(line),
      column_(column),
      file_(std::move(file)) {}

namespace {

// The bound keeps hostile input from exhausting the stack of the recursive
// descent, and of whatever walks the value afterwards.
constexpr int kMaxDepth = kMaxNesting;

constexpr std::size_t kNone = std::string_view::npos;

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_line_break(char c) {
  return c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Characters that end a quoteless key and may not start a quoteless value.
bool is_punctuator(char c) {
  return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Writes one code point as 1 to 4 UTF-8 bytes; U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// How a character is shown inside an error message.
std::string shown(char c) {
  // Printable ASCII is shown quoted; anything else is shown in hex, so a tab appears as 0x09.
  if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned char>(c));
  return buf;
}

// A number literal after the JSON grammar, converted without passing
// integers through a double.
Value number_value(std::string_view lit) {
  // A literal with no '.', 'e' or 'E' tries int64 first, then uint64 for non-negative values above
  // int64's range, such as 18446744073709551615; an integer that fits neither falls through to
  // double.
  const bool integral = lit.find_first_of(".eE") == kNone;
  const char* first = lit.data();
  const char* last = lit.data() + lit.size();
  if (integral) {
    std::int64_t i = 0;
    if (auto r = std::from_chars(first, last, i); r.ec == std::errc{}) return Value(i);
    std::uint64_t u = 0;
    if (lit[0] != '-') {
      if (auto r = std::from_chars(first, last, u); r.ec == std::errc{}) return Value(u);
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  // Only out-of-range doubles need this step; a literal reaching here already matched number_end's
  // grammar.
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves d untouched: decide between overflow and underflow
    // from the decimal exponent of the first significant digit.
    const bool negative = lit[0] == '-';
    const std::size_t e_pos = lit.find_first_of("eE");
    const std::string_view mant = lit.substr(0, e_pos);
    long long exp10 = 0;
    if (e_pos != kNone) {
      std::string_view e = lit.substr(e_pos + 1);
      if (!e.empty() && e[0] == '+') e.remove_prefix(1);
      // An exponent beyond long long is far outside double's range anyway.
      if (std::from_chars(e.data(), e.data() + e.size(), exp10).ec != std::errc{})
        exp10 = e[0] == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    const std::size_t point = mant.find('.');
    const std::size_t int_end = point == kNone ? mant.size() : point;
    // For "0.00012e-400": int_end is 1 and the first significant digit is at 5, so lead is -(5-1)
    // = -4, and -4 + -400 is not above 0, giving 0.0. For "123e400", lead is 2 and 2 + 400 > 0
    // gives infinity.
    const std::size_t first_sig = mant.find_first_not_of("-0.");
    long long lead;  // decimal exponent of the first significant digit, before exp10
    if (first_sig == kNone) {
      lead = 0;
    } else if (first_sig < int_end) {
      lead = static_cast<long long>(int_end - first_sig) - 1;
    } else {
      lead = -static_cast<long long>(first_sig - point);
    }
    const bool overflow = first_sig != kNone && lead + exp10 > 0;
    d = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) d = -d;
  }
  return Value(d);
}

class Parser {
 public:
  // Holds only a view, so the text must outlive the parser; each Parser parses a single document.
  explicit Parser(std::string_view text) : s_(text) {}

  Value parse_root() {
    // Validation comes first, so every later step can treat bytes of 0x80 and above as parts of
    // valid UTF-8 characters.
    if (const std::size_t bad = find_invalid_utf8(s_); bad != kNone)
      fail(bad, "invalid UTF-8 byte " + shown(s_[bad]));
    skip_ws_and_comments();
    // Input that is empty or holds only whitespace and comments yields an empty object.
    if (p_ >= s_.size()) return Value::object();
    Value v;
    const char c = s_[p_];
    // A root that does not start with a bracket is a braceless object only when it opens with
    // "key:"; otherwise it is a single value such as a number or string.
    if (c != '{' && c != '[' && starts_member()) {
      v = parse_object(false);
    } else {
      v = parse_value();
    }
    skip_ws_and_comments();
    if (p_ < s_.size()) {
      // A stray closer gets its own message rather than the generic one.
      if (s_[p_] == '}' || s_[p_] == ']')
        fail(p_, "found " + shown(s_[p_]) + " without a matching opening bracket");
      fail(p_, "unexpected text after the root value");
    }
    return v;
  }

 private:
  // 1-based line and column (in characters) of a byte offset.
  std::pair<int, int> position(std::size_t at) const {
    int line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      const char c = s_[i];
      // CR LF and a lone CR each count as one line break; the CR of a CR LF pair does not advance
      // the column.
      if (c == '\n' || (c == '\r' && (i + 1 >= s_.size() || s_[i + 1] != '\n'))) {
        ++line;
        column = 1;
      } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return {line, column};
  }

  [[noreturn]] void fail(std::size_t at, const std::string& reason) const {
    const auto [line, column] = position(at);
    // No file name is known here; read_hjson_file adds it.
    throw HjsonError(reason, line, column);
  }

  // The usual cause of an unclosed bracket is a quoteless value that took
  // the closing bracket as text: name its line.
  [[noreturn]] void fail_unclosed(std::size_t open, char closer, std::size_t swallowed_at) const {
    // The error points at the opening bracket; swallowed_at adds a hint when a quoteless value
    // earlier in the same container held the closer.
    std::string reason = std::string("'") + s_[open] + "' is not closed";
    if (swallowed_at != kNone)
      reason += std::string("; the quoteless value on line ") +
                std::to_string(position(swallowed_at).first) + " holds a '" + closer +
                "' as text (quoteless values run to the end of their line)";
    fail(open, reason);
  }

  // Offset of a value just parsed from `value_at` to p_ when it is a quoteless
  // string holding `closer`, else kNone.
  std::size_t swallowed(const Value& v, std::size_t value_at, char closer) const {
    const char first = s_[value_at];
    // Quoted strings, and values that are not strings, are left out; only quoteless text can take
    // a closer by accident.
    if (!v.is_string() || first == '"' || first == '\'') return kNone;
    // In {a: b} on one line, the quoteless value is "b}", so the '}' is found and the offset of
    // "b" is returned.
    return s_.substr(value_at, p_ - value_at).find(closer) != kNone ? value_at : kNone;
  }

  bool eof() const { return p_ >= s_.size(); }
  bool at(std::size_t i, char c) const { return i < s_.size() && s_[i] == c; }
  bool starts_with_at(std::size_t i, std::string_view w) const {
    // The bound check comes first because substr throws when the start lies past the end.
    return i <= s_.size() && s_.substr(i, w.size()) == w;
  }
  std::size_t line_end(std::size_t i) const {
    while (i < s_.size() && !is_line_break(s_[i])) ++i;
    return i;
  }
  // Consumes one line break (CR LF counts as one) at p_.
  void skip_line_break() {
    if (at(p_, '\r')) {
      ++p_;
      if (at(p_, '\n')) ++p_;
    } else if (at(p_, '\n')) {
      ++p_;
    }
  }

  void skip_ws_and_comments() {
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (is_ws(c)) {
        ++p_;
      } else if (c == '#' || starts_with_at(p_, "//")) {
        // '#' and "//" comments stop before the line break, which the whitespace branch then
        // consumes.
        p_ = line_end(p_);
      } else if (starts_with_at(p_, "/*")) {
        const std::size_t end = s_.find("*/", p_ + 2);
        if (end == kNone) fail(p_, "unterminated /* comment");
        p_ = end + 2;
      } else {
        return;
      }
    }
  }

  // True when the text at p_ is a key followed by ':', so that a root without
  // braces is an object rather than a single value. Leaves p_ unchanged.
  bool starts_member() {
    const std::size_t saved = p_;
    bool member = false;
    // A trial parse: any HjsonError, including one from an unterminated comment, simply means "not
    // a member", and p_ is restored either way.
    try {
      parse_key();
      skip_ws_and_comments();
      member = at(p_, ':');
    } catch (const HjsonError&) {
      member = false;
    }
    p_ = saved;
    return member;
  }

  std::string parse_key() {
    if (eof()) fail(p_, "unexpected end of input where a key was expected");
    const char c = s_[p_];
    if (c == '"') return parse_quoted('"');
    if (c == '\'') {
      if (starts_with_at(p_, "'''")) fail(p_, "a ''' string cannot be a key");
      return parse_quoted('\'');
    }
    const std::size_t start = p_;
    while (p_ < s_.size() && !is_ws(s_[p_]) && !is_punctuator(s_[p_])) ++p_;
    if (p_ == start) {
      if (c == ':') fail(p_, "missing key before ':'");
      fail(p_, "found " + shown(c) +
                   " where a key was expected (quote keys that hold whitespace or any of {}[],:)");
    }
    return std::string(s_.substr(start, p_ - start));
  }

  Value parse_value() {
    if (eof()) fail(p_, "unexpected end of input where a value was expected");
    const char c = s_[p_];
    switch (c) {
      case '{':
        return parse_object(true);
      case '[':
        return parse_array();
      case '"':
        return parse_quoted('"');
      case '\'':
        return starts_with_at(p_, "'''") ? parse_multiline() : parse_quoted('\'');
      case ']':
      case '}':
      case ',':
      case ':':
        fail(p_, "found " + shown(c) +
                     " where a value was expected (quote strings that start with any of {}[],:)");
      default:
        // Digits, letters and other text all go to parse_quoteless, which decides between literal
        // and string.
        return parse_quoteless();
    }
  }

  // `braced` false: the root object without braces, ended by the end of input.
  Value parse_object(bool braced) {
    const std::size_t open = p_;
    // The root object without braces is a level of the value all the same.
    enter(open);
    // The braced form consumes '{'; the braceless root starts directly at its first key.
    if (braced) ++p_;
    Value obj = Value::object();
    std::size_t swallowed_at = kNone;
    for (;;) {
      skip_ws_and_comments();
      if (eof()) {
        if (!braced) return obj;
        fail_unclosed(open, '}', swallowed_at);
      }
      if (s_[p_] == '}') {
        if (!braced) fail(p_, "found '}' without a matching '{'");
        ++p_;
        // Pairs with the enter call made when the object opened.
        --depth_;
        return obj;
      }
      const std::size_t key_at = p_;
      std::string key = parse_key();
      skip_ws_and_comments();
      if (!at(p_, ':'))
        fail(p_, "expected ':' after the key \"" + key + "\"" +
                     (s_[key_at] == '"' || s_[key_at] == '\''
                          ? ""
                          : " (quote keys that hold whitespace or any of {}[],:)"));
      ++p_;
      skip_ws_and_comments();
      const std::size_t value_at = p_;
      Value v = parse_value();
      // Only the first swallowed closer is kept for the unclosed-bracket hint.
      if (swallowed_at == kNone) swallowed_at = swallowed(v, value_at, '}');
      // A repeated key keeps its first position and takes the later value.
      obj[key] = std::move(v);
      skip_ws_and_comments();
      // Commas are optional, so members may be separated by line breaks alone; a second comma in a
      // row fails as a missing key.
      if (at(p_, ',')) ++p_;
    }
  }

  Value parse_array() {
    const std::size_t open = p_;
    enter(open);
    ++p_;
    Value arr = Value::array();
    std::size_t swallowed_at = kNone;
    for (;;) {
      skip_ws_and_comments();
      if (eof()) fail_unclosed(open, ']', swallowed_at);
      if (s_[p_] == ']') {
        ++p_;
        --depth_;
        return arr;
      }
      const std::size_t value_at = p_;
      arr.push_back(parse_value());
      if (swallowed_at == kNone) swallowed_at = swallowed(arr.back(), value_at, ']');
      skip_ws_and_comments();
      if (at(p_, ',')) ++p_;
    }
  }

  void enter(std::size_t open) {
    // Counts each object and array level; the check runs after the increment, so at most kMaxDepth
    // levels are accepted.
    if (++depth_ > kMaxDepth) fail(open, "nesting deeper than " + std::to_string(kMaxDepth));
  }

  // "..." or '...' on one line, with JSON escapes plus \'.
  std::string parse_quoted(char quote) {
    const std::size_t open = p_;
    ++p_;
    std::string out;
    for (;;) {
      if (eof()) fail(open, "unterminated string");
      const char c = s_[p_];
      if (c == quote) {
        ++p_;
        return out;
      }
      if (is_line_break(c))
        fail(p_, "line break inside a quoted string (write \\n, or use a ''' string)");
      if (c != '\\') {
        // Other bytes, including those of multi-byte UTF-8 characters, are copied unchanged.
        out += c;
        ++p_;
        continue;
      }
      const std::size_t esc = p_;
      ++p_;
      if (eof()) fail(open, "unterminated string");
      const char e = s_[p_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\'':
          out += '\'';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = hex4(esc);
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            fail(esc, "\\u escape of a low surrogate without a high surrogate before it");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            const std::size_t low_at = p_;
            if (!starts_with_at(p_, "\\u"))
              fail(esc, "\\u escape of a high surrogate without a low surrogate after it");
            p_ += 2;
            const std::uint32_t low = hex4(low_at);
            if (low < 0xDC00 || low > 0xDFFF)
              fail(esc, "\\u escape of a high surrogate without a low surrogate after it");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail(esc, is_line_break(e) ? std::string("invalid escape: '\\' before a line break")
                    : e >= 0x20 && e < 0x7F
                        ? "invalid escape '\\" + std::string(1, e) + "' in a string"
                        : "invalid escape: '\\' before " + shown(e));
      }
    }
  }

  // Four hex digits at p_ (after "\u"); `esc` is where the escape began.
  std::uint32_t hex4(std::size_t esc) {
    std::uint32_t v = 0;
    // Leaves p_ after the four digits; each error points at the backslash of the escape.
    for (int k = 0; k < 4; ++k, ++p_) {
      if (eof()) fail(esc, "\\u escape needs four hex digits");
      const char h = s_[p_];
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        v |= static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        v |= static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        fail(esc, "\\u escape needs four hex digits");
      }
    }
    return v;
  }

  // '''...''': no escapes; whitespace after the opening quotes and the line
  // break that follows are dropped; each later line loses up to as many
  // leading blanks as there were characters before the opening quotes; the
  // last line break before the closing quotes is dropped.
  std::string parse_multiline() {
    const std::size_t open = p_;
    std::size_t line_start = open;
    while (line_start > 0 && !is_line_break(s_[line_start - 1])) --line_start;
    std::size_t indent = 0;
    // Counts characters, not bytes, from the line start to the opening quotes; for "  text: '''"
    // the indent is 8.
    for (std::size_t i = line_start; i < open; ++i)
      if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) ++indent;
    p_ += 3;
    while (p_ < s_.size() && is_blank(s_[p_])) ++p_;
    // When text follows the opening quotes on their own line, it is kept as it stands and no
    // indent is removed from it.
    if (p_ < s_.size() && is_line_break(s_[p_])) {
      skip_line_break();
      skip_indent(indent);
    }
    std::string out;
    for (;;) {
      if (eof()) fail(open, "unterminated ''' string");
      if (starts_with_at(p_, "'''")) {
        p_ += 3;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
      }
      if (is_line_break(s_[p_])) {
        // Each break form (LF, CR or CR LF) becomes a single '\n' in the value.
        out += '\n';
        skip_line_break();
        skip_indent(indent);
      } else {
        out += s_[p_++];
      }
    }
  }

  void skip_indent(std::size_t indent) {
    for (std::size_t k = 0; k < indent && p_ < s_.size() && is_blank(s_[p_]); ++k) ++p_;
  }

  // End of a number literal starting at i, or kNone.
  std::size_t number_end(std::size_t i) const {
    // Follows JSON rules, so "007" ends after the first 0; ends_literal then rejects it, and the
    // line is read as a string.
    if (at(i, '-')) ++i;
    if (at(i, '0')) {
      ++i;
    } else if (i < s_.size() && is_digit(s_[i])) {
      while (i < s_.size() && is_digit(s_[i])) ++i;
    } else {
      return kNone;
    }
    // A '.' counts only when a digit follows it, so "1." ends at "1".
    if (at(i, '.') && i + 1 < s_.size() && is_digit(s_[i + 1])) {
      i += 2;
      while (i < s_.size() && is_digit(s_[i])) ++i;
    }
    if (at(i, 'e') || at(i, 'E')) {
      std::size_t j = i + 1;
      if (at(j, '+') || at(j, '-')) ++j;
      // An exponent marker with no digits after it is left out of the literal, so "1e" ends at
      // "1".
      if (j < s_.size() && is_digit(s_[j])) {
        while (j < s_.size() && is_digit(s_[j])) ++j;
        i = j;
      }
    }
    return i;
  }

  // A literal counts only when what follows it on its line is nothing, or a
  // separator, closing bracket or comment; otherwise the line is a string.
  bool ends_literal(std::size_t i) const {
    while (i < s_.size() && is_blank(s_[i])) ++i;
    if (i >= s_.size()) return true;
    const char c = s_[i];
    return is_line_break(c) || c == ',' || c == ']' || c == '}' || c == '#' ||
           starts_with_at(i, "//") || starts_with_at(i, "/*");
  }

  Value parse_quoteless() {
    const std::size_t start = p_;
    // A keyword only counts when ends_literal accepts what follows it, so "true story" is read as
    // a string.
    if (starts_with_at(start, "true") && ends_literal(start + 4)) {
      p_ = start + 4;
      return true;
    }
    if (starts_with_at(start, "false") && ends_literal(start + 5)) {
      p_ = start + 5;
      return false;
    }
    if (starts_with_at(start, "null") && ends_literal(start + 4)) {
      p_ = start + 4;
      return nullptr;
    }
    if (const std::size_t end = number_end(start); end != kNone && ends_literal(end)) {
      p_ = end;
      return number_value(s_.substr(start, end - start));
    }
    // A quoteless string runs to the end of its line and keeps any commas, brackets or comment
    // markers on it; p_ moves to the line end before trailing blanks, \f and \v are trimmed from
    // the value.
    std::size_t end = line_end(start);
    p_ = end;
    while (end > start && (is_blank(s_[end - 1]) || s_[end - 1] == '\f' || s_[end - 1] == '\v'))
      --end;
    return std::string(s_.substr(start, end - start));
  }

  std::string_view s_;
  std::size_t p_ = 0;
  int depth_ = 0;
};

}  // namespace

Value parse_hjson(std::string_view text) {
  // A new Parser per call, so no cursor or depth state carries over between documents.
  return Parser(text).parse_root();
}

Value read_hjson_file(const std::filesystem::path& file) {
  std::error_code ec;
  // A directory gets its own message; an error from the check itself leaves ec set and is treated
  // as "not a directory".
  if (std::filesystem::is_directory(file, ec))
    throw Error("cannot read " + file.string() + ": it is a directory");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("cannot read " + file.string() + ": " + std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) throw Error("cannot read " + file.string() + ": read error");
  std::string text = std::move(buf).str();
  std::string_view body = text;
  // Drops a UTF-8 byte order mark, so lines and columns are counted from the text after it.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  try {
    return parse_hjson(body);
  } catch (const HjsonError& e) {
    // Rebuilds the error with the file name, keeping the reason, line and column.
    throw HjsonError(e.reason(), e.line(), e.column(), file.string());
  }
}

}  // namespace dunra
