/*
 * Reads, queries and writes the INI dialect declared in ini.hpp. read() loads the raw bytes,
 * decodes them to UTF-8 and passes them to read_string(), which walks the lines with a cursor on
 * the current section and the key being continued. Each Section keeps its entries in file order in
 * a vector, plus a map from key to slot; DEFAULT lives apart in defaults_ and lookup() falls back
 * to it. The getters parse stored text on each call. to_string() marks multi-line values with a
 * leading tab, and write_file() encodes that text and swaps it in through replace_file().
 * SectionView holds only the parser pointer and a section name, and forwards each call to the
 * parser, so the parser must outlive every view.
 */
#include "dunralib/formats/ini.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "dunralib/formats/encoding.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/number_format.hpp"

namespace dunra {
namespace {

// ---- blanks -----------------------------------------------------------------
// "Blank" means every character that Unicode calls white space, the same set
// the dialect's other readers strip (so a no-break space from cp1250 0xA0 is a
// blank too). Lines are UTF-8, so we walk code points.

bool is_ini_blank(char32_t c) {
  // Covers tab through carriage return, the 0x1C–0x1F separators, space, next line, no-break
  // space, and the wider Unicode space and separator characters.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the UTF-8 sequence starting with `b` (1 for stray bytes).
std::size_t seq_len(unsigned char b) {
  // The lead byte gives the length: 0xC3 gives 2 and 0xE2 gives 3. A continuation byte found where
  // a lead is expected is below 0xC0, so it counts as a one-byte character and the walk still
  // moves forward.
  return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Builds the code point from the lead byte's payload bits and then six bits from each continuation
// byte. A sequence cut short by the end of `s` decodes from the bytes that are present.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) return b0;
  char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Byte offset of the first non-blank character (s.size() when none) and, in
// `chars`, how many characters precede it.
std::size_t first_non_blank(std::string_view s, std::size_t* chars = nullptr) {
  // `i` counts bytes and `n` counts characters. The two differ on a line indented with multi-byte
  // blanks such as U+3000, and `n` is what the indent comparison in read_string uses.
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    const std::size_t len = seq_len(static_cast<unsigned char>(s[i]));
    if (!is_ini_blank(decode_at(s, i, len))) break;
    i += len;
    ++n;
  }
  if (chars) *chars = n;
  return i;
}

// Walks back from the end one character at a time. The inner loop steps over continuation bytes
// (10xxxxxx) to reach the lead byte, so a trailing multi-byte blank is removed whole.
std::string_view rstrip(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_ini_blank(decode_at(s, start, end - start))) break;
    end = start;
  }
  return s.substr(0, end);
}

// Leading blanks are cut first, so rstrip never scans back into them.
std::string_view strip(std::string_view s) { return rstrip(s.substr(first_non_blank(s))); }

// Splits at LF, CR LF and CR. A last line without a line end still counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  // For "a\r\nb\rc" this gives "a", "b", "c". For "a\n" it gives only "a", with no empty last
  // line, and empty text gives no lines at all.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      // CR LF counts as a single line end, so it does not add an empty line.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// `*opened` stays false when the file cannot be opened, is not a regular file (a directory, for
// example), or fails mid-read. read() treats all of these the same as a missing file.
std::string read_bytes(const std::filesystem::path& file, bool* opened) {
  std::ifstream in(file, std::ios::binary);
  *opened = false;
  if (!in) return {};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  *opened = true;
  return ss.str();
}

}  // namespace

// ---- numbers ------------------------------------------------------------------

std::optional<std::int64_t> parse_ini_int(std::string_view text) {
  // The '+' is removed here because from_chars accepts a leading '-' but not '+'.
  std::string_view s = strip(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Every remaining character must be a digit, so "0x10", "1.0" and "1e3" are rejected before
  // from_chars sees them.
  std::string_view digits = s.front() == '-' ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // For example, "9223372036854775808" is one past the int64 maximum, so from_chars reports
  // result_out_of_range and the value is rejected instead of wrapped.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;  // out of range
  return v;
}

std::optional<double> parse_ini_float(std::string_view text) {
  // The sign is taken off here and put back after strtod, so both the special words and the digit
  // check below see unsigned text.
  std::string_view s = strip(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The special words match without regard to case, so "INF", "Infinity" and "NaN" all parse. A
  // minus sign on "nan" is dropped.
  std::string lower(s);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();

  // digits [. digits] | . digits, then an optional exponent
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // Either side of the point may be empty, but not both: ".5" and "5." parse, and "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    // An 'e' must be followed by at least one exponent digit, so "1e" and "1e+" are rejected.
    if (exp_digits == 0) return std::nullopt;
  }
  // Trailing text such as "1.5 m" or "1,5" is rejected.
  if (i != s.size()) return std::nullopt;
  // strtod rounds correctly and saturates to inf / underflows to 0 as wanted.
  const std::string clean(s);
  // Because the syntax was checked above, strtod consumes the whole string. "1e400" becomes
  // infinity and "1e-400" becomes zero.
  const double v = std::strtod(clean.c_str(), nullptr);
  return negative ? -v : v;
}

// ---- rendering ---------------------------------------------------------------

std::string render_ini_value(const Value& v, bool bool_digits) {
  // Strings come back unchanged, without quotes. Null becomes an empty value. Arrays and objects
  // fall through to the JSON text writer.
  switch (v.type()) {
    case Value::value_t::null: return "";
    case Value::value_t::string: return v.get<std::string>();
    case Value::value_t::boolean:
      return bool_digits ? (v.get<bool>() ? "1" : "0") : (v.get<bool>() ? "True" : "False");
    case Value::value_t::number_integer: return format_int(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return format_uint(v.get<std::uint64_t>());
    case Value::value_t::number_float: return format_float(v.get<double>());
    default: return to_json_text(v, JsonStyle{-1, false, false, true});
  }
}

// ---- sections ------------------------------------------------------------------

const std::string* DunraConfigParser::Section::find(const std::string& key) const {
  // The pointer aims into `entries`, so it stays valid only until put() appends a new key.
  auto it = index.find(key);
  return it == index.end() ? nullptr : &entries[it->second].second;
}

// Replacing an existing key keeps its slot. A new key goes at the end, and its index entry records
// that position.
void DunraConfigParser::Section::put(const std::string& key, std::string value) {
  auto it = index.find(key);
  if (it != index.end()) {
    entries[it->second].second = std::move(value);
  } else {
    index.emplace(key, entries.size());
    entries.emplace_back(key, std::move(value));
  }
}

// DEFAULT never appears in section_index_; it is answered from defaults_ so that every lookup can
// reach it.
DunraConfigParser::Section* DunraConfigParser::find_section(const std::string& name) {
  if (name == kDefaultSection) return &defaults_;
  auto it = section_index_.find(name);
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

const DunraConfigParser::Section* DunraConfigParser::find_section(const std::string& name) const {
  // Reuses the non-const lookup; the pointer it returns is handed back as const.
  return const_cast<DunraConfigParser*>(this)->find_section(name);
}

// The section's own value wins over the default. When `s` is defaults_ itself, both lookups search
// the same table.
const std::string* DunraConfigParser::lookup(const Section& s, const std::string& key) const {
  if (const auto* v = s.find(key)) return v;
  return defaults_.find(key);
}

// The missing-section and missing-key cases give different messages, so a caller can tell which of
// the two was absent.
const std::string& DunraConfigParser::require(const std::string& section,
                                              const std::string& key) const {
  const Section* s = find_section(section);
  if (!s) throw Error(fmt::format("no section '{}'", section));
  const std::string* v = lookup(*s, key);
  if (!v) throw Error(fmt::format("no key '{}' in section '{}'", key, section));
  return *v;
}

// ---- reading -------------------------------------------------------------------

DunraConfigParser::DunraConfigParser(const std::filesystem::path& file,
                                     std::string_view encoding) {
  // A missing file leaves the parser empty here rather than throwing.
  read(file, encoding);
}

void DunraConfigParser::read(const std::filesystem::path& file, std::string_view encoding) {
  bool opened = false;
  const std::string bytes = read_bytes(file, &opened);
  if (!opened) return;
  std::string text;
  try {
    // A decoding failure is thrown again as IniError with the file name in front, which matches
    // the errors read_string raises.
    text = decode_text(bytes, encoding);
  } catch (const Error& e) {
    throw IniError(fmt::format("{}: {}", file.string(), e.what()));
  }
  read_string(text, file.string());
}

void DunraConfigParser::read_string(std::string_view text, const std::string& source) {
  // Values are gathered as lists of lines and joined at the end, because blank
  // lines belong to a value only when continuation lines follow them.
  struct Pending {
    Section* section;
    std::string key;
    std::vector<std::string> lines;
  };
  // Each pending value records its section, its key and its raw lines until flush() joins them.
  std::deque<Pending> pending;  // deque: pointers to entries stay valid
  // The null byte separates the section name from the key, so a pair cannot collide with a
  // different pair whose concatenated text is the same.
  std::unordered_map<std::string, std::size_t> pending_index;  // "section\0key" -> pending
  auto pending_key = [](const Section* s, const std::string& k) { return s->name + '\0' + k; };

  // Only a section repeated within the same read is an error. A section that an earlier read
  // created is reused, and its keys are merged.
  std::unordered_map<std::string, bool> sections_seen;  // in this read
  Section* cur = nullptr;
  Pending* cur_value = nullptr;  // the key that continuation lines extend
  bool have_key = false;
  std::size_t indent_level = 0;
  std::vector<std::string> bad_lines;

  // Joins each pending value's lines with LF and stores the result. rstrip drops trailing blank
  // lines, so for lines "x" and "" the stored value is "x".
  auto flush = [&] {
    for (auto& p : pending) {
      std::string joined;
      for (std::size_t i = 0; i < p.lines.size(); ++i) {
        if (i) joined += '\n';
        joined += p.lines[i];
      }
      p.section->put(p.key, std::string(rstrip(joined)));
    }
    pending.clear();
    pending_index.clear();
  };

  const auto lines = split_lines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::size_t lineno = n + 1;
    const std::string_view line = lines[n];
    const std::string_view value = strip(line);
    const bool comment = !value.empty() && (value.front() == '#' || value.front() == ';');
    // Comment lines neither end a continued value nor add to it, so an indented line that follows
    // a comment still extends the key above.
    if (value.empty() || comment) {
      // A blank line may turn out to be an inner line of a continued value.
      if (!comment && cur && have_key && !cur_value->key.empty()) cur_value->lines.emplace_back();
      continue;
    }
    std::size_t cur_indent = 0;
    first_non_blank(line, &cur_indent);
    // The indent is measured in characters against the indent of the last key line. After "a = x"
    // at indent 0, the line "  y" has indent 2, so it is appended.
    if (cur && have_key && !cur_value->key.empty() && cur_indent > indent_level) {
      cur_value->lines.emplace_back(value);
      continue;
    }
    indent_level = cur_indent;

    const std::size_t close = value.rfind(']');
    // Requiring close >= 2 keeps "[]" from being a header; it falls through to key parsing
    // instead. rfind picks the last ']', so text after it is ignored.
    if (value.front() == '[' && close != std::string_view::npos && close >= 2) {
      const std::string name(value.substr(1, close - 1));
      // DEFAULT is not checked for repeats, so its header may appear more than once.
      if (name == kDefaultSection) {
        cur = &defaults_;
      } else if (Section* s = find_section(name)) {
        if (sections_seen.count(name)) {
          // The values gathered so far are stored before the throw, so keys read before the error
          // remain in the parser.
          flush();
          throw IniError(fmt::format("{}: line {}: section '{}' appears twice", source, lineno, name));
        }
        cur = s;
      } else {
        section_index_.emplace(name, sections_.size());
        sections_.push_back(Section{name, {}, {}});
        cur = &sections_.back();
      }
      sections_seen[name] = true;
      have_key = false;
      cur_value = nullptr;
      continue;
    }
    if (!cur) {
      throw IniError(fmt::format("{}: line {}: key line before the first section header: '{}'",
                                 source, lineno, std::string(line)));
    }
    // Whichever of '=' and ':' comes first is the delimiter, so in "a:b=c" the key is "a" and the
    // value is "b=c".
    const std::size_t delim = value.find_first_of("=:");
    if (delim == std::string_view::npos) {
      // Bad lines are collected and reported together at the end, after every good key has been
      // stored.
      bad_lines.push_back(fmt::format("[line {}]: '{}'", lineno, std::string(line)));
      continue;
    }
    const std::string key(rstrip(value.substr(0, delim)));
    if (key.empty()) bad_lines.push_back(fmt::format("[line {}]: '{}'", lineno, std::string(line)));
    const std::string pk = pending_key(cur, key);
    // Only keys from the current read count as duplicates. A key that an earlier read stored is
    // simply overwritten by flush().
    if (pending_index.count(pk)) {
      flush();
      throw IniError(fmt::format("{}: line {}: key '{}' appears twice in section '{}'", source,
                                 lineno, key, cur->name));
    }
    pending_index.emplace(pk, pending.size());
    pending.push_back(Pending{cur, key, {std::string(strip(value.substr(delim + 1)))}});
    // Keep the key's slot in file order now; the joined text comes at the end.
    if (!cur->find(key)) cur->put(key, "");
    cur_value = &pending.back();
    // Only a key line sets have_key. A section header clears it, so indented lines right after a
    // header are not continuations.
    have_key = true;
  }
  flush();
  // The message lists each bad line on its own tab-indented row.
  if (!bad_lines.empty()) {
    std::string msg = fmt::format("{}: lines with neither a section header nor a key:", source);
    for (const auto& b : bad_lines) msg += "\n\t" + b;
    throw IniError(msg);
  }
}

// ---- typed access -------------------------------------------------------------

std::string DunraConfigParser::get(const std::string& section, const std::string& key) const {
  return require(section, key);
}

std::optional<std::string> DunraConfigParser::get(const std::string& section,
                                                  const std::string& key,
                                                  std::optional<std::string> fallback) const {
  const Section* s = find_section(section);
  const std::string* v = s ? lookup(*s, key) : nullptr;
  // A missing section and a missing key both yield the fallback.
  return v ? std::optional<std::string>(*v) : fallback;
}

std::int64_t DunraConfigParser::getint(const std::string& section, const std::string& key) const {
  const std::string& text = require(section, key);
  auto v = parse_ini_int(text);
  if (!v) throw Error(fmt::format("[{}] {}: '{}' is not an integer", section, key, text));
  return *v;
}

std::optional<std::int64_t> DunraConfigParser::getint(const std::string& section,
                                                      const std::string& key,
                                                      std::optional<std::int64_t> fallback) const {
  // Text that is present but does not parse also yields the fallback rather than an error.
  auto text = get(section, key, std::nullopt);
  if (!text) return fallback;
  auto v = parse_ini_int(*text);
  return v ? v : fallback;
}

double DunraConfigParser::getfloat(const std::string& section, const std::string& key) const {
  const std::string& text = require(section, key);
  auto v = parse_ini_float(text);
  if (!v) throw Error(fmt::format("[{}] {}: '{}' is not a number", section, key, text));
  return *v;
}

std::optional<double> DunraConfigParser::getfloat(const std::string& section,
                                                  const std::string& key,
                                                  std::optional<double> fallback) const {
  auto text = get(section, key, std::nullopt);
  if (!text) return fallback;
  auto v = parse_ini_float(*text);
  return v ? v : fallback;
}

void DunraConfigParser::set(const std::string& section, const std::string& key,
                            const Value& value) {
  // This member writes booleans as "1"/"0". generic_to_ini goes through render_ini_value's default
  // and writes "True"/"False" instead.
  set_text(section, key, render_ini_value(value, /*bool_digits=*/true));
}

void DunraConfigParser::set_text(const std::string& section, const std::string& key,
                                 const std::string& text) {
  // set_text never creates a section; add_section must come first. DEFAULT is always found.
  Section* s = find_section(section);
  if (!s) throw Error(fmt::format("no section '{}'", section));
  s->put(key, text);
}

std::vector<std::string> DunraConfigParser::sections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  // DEFAULT is not in sections_, so it never appears in this list.
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

bool DunraConfigParser::has_section(const std::string& name) const {
  return find_section(name) != nullptr;
}

void DunraConfigParser::add_section(const std::string& name) {
  // DEFAULT already exists as defaults_, and has_section reports it as present.
  if (name == kDefaultSection) throw Error("cannot add the section DEFAULT");
  if (find_section(name)) throw Error(fmt::format("section '{}' already exists", name));
  section_index_.emplace(name, sections_.size());
  sections_.push_back(Section{name, {}, {}});
}

SectionView DunraConfigParser::section(const std::string& name) {
  // Only existence is checked here; the view keeps the name and looks the section up again on each
  // call.
  if (!find_section(name)) throw Error(fmt::format("no section '{}'", name));
  return SectionView(this, name);
}

const SectionView DunraConfigParser::section(const std::string& name) const {
  // Reuses the non-const version; the returned view is const, so its setters cannot be used.
  return const_cast<DunraConfigParser*>(this)->section(name);
}

// ---- writing -------------------------------------------------------------------

std::string DunraConfigParser::to_string() const {
  std::string out;
  auto write_section = [&](const Section& s) {
    out += '[';
    out += s.name;
    out += "]\n";
    // Keys and values are written without quoting, in entry order, joined by '='.
    for (const auto& [k, v] : s.entries) {
      out += k;
      out += '=';
      // A tab after every inner line end makes it a continuation line.
      for (char c : v) {
        out += c;
        if (c == '\n') out += '\t';
      }
      out += '\n';
    }
    out += '\n';
  };
  // DEFAULT is written first, and only when it has keys. Every other section is written even when
  // empty.
  if (!defaults_.entries.empty()) write_section(defaults_);
  for (const auto& s : sections_) write_section(s);
  return out;
}

void DunraConfigParser::write(std::ostream& out) const { out << to_string(); }

namespace {

// Writes `bytes` to `file` through a temporary file beside it and one rename.
// The old file keeps its permission bits.
void replace_file(const std::filesystem::path& file, const std::string& bytes) {
  const std::string target = file.string();
  // The temporary file lies beside the target, so the final rename stays within one directory.
  const std::string tmp = target + ".tmp";
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  // The file is opened with O_TRUNC, so a leftover temporary file from an earlier run is
  // overwritten. A new file gets 0666 less the process umask.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw Error(fmt::format("{}: cannot write: {}", target, std::strerror(errno)));
  auto fail = [&](const char* what) {
    // errno is saved before close and unlink can change it.
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw Error(fmt::format("{}: {}: {}", target, what, std::strerror(err)));
  };
  std::size_t done = 0;
  // write may store fewer bytes than asked; the loop carries on from `done` and retries after a
  // signal interruption (EINTR).
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write failed");
    }
    done += static_cast<std::size_t>(n);
  }
  // Only the permission bits (07777) are copied from the old file; its owner is not.
  if (existed && ::fchmod(fd, st.st_mode & 07777) != 0) fail("cannot keep permissions");
  // The data must be on disk before the rename makes it the file of record.
  if (::fsync(fd) != 0) fail("sync failed");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw Error(fmt::format("{}: close failed: {}", target, std::strerror(err)));
  }
  // When it succeeds, rename replaces the target in one step. When it fails, the temporary file is
  // removed and the old file is left as it was.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw Error(fmt::format("{}: cannot replace: {}", target, std::strerror(err)));
  }
}

}  // namespace

void DunraConfigParser::write_file(const std::filesystem::path& file,
                                   std::string_view encoding) const {
  std::string bytes;
  try {
    // Encoding comes before any file is touched, so text that cp1250 cannot hold leaves the old
    // file unchanged.
    bytes = encode_text(to_string(), encoding);
  } catch (const Error& e) {
    throw Error(fmt::format("{}: {}", file.string(), e.what()));
  }
  replace_file(file, bytes);
}

// ---- section view ----------------------------------------------------------------

bool SectionView::contains(const std::string& key) const {
  const auto* s = parser_->find_section(name_);
  // Keys held only in DEFAULT count as present.
  return s && parser_->lookup(*s, key) != nullptr;
}

std::vector<std::string> SectionView::keys() const {
  std::vector<std::string> out;
  const auto* s = parser_->find_section(name_);
  if (!s) return out;
  for (const auto& [k, _] : s->entries) out.push_back(k);
  // A view of DEFAULT itself skips this step, so no key is listed twice.
  if (s != &parser_->defaults_)
    for (const auto& [k, _] : parser_->defaults_.entries)
      if (!s->find(k)) out.push_back(k);
  return out;
}

std::vector<std::pair<std::string, std::string>> SectionView::items() const {
  std::vector<std::pair<std::string, std::string>> out;
  // Each key comes from the section or from DEFAULT, so at() finds it. The defaults come after the
  // section's own keys.
  for (auto& k : keys()) out.emplace_back(k, at(k));
  return out;
}

std::string SectionView::at(const std::string& key) const { return parser_->require(name_, key); }

void SectionView::set(const std::string& key, const std::string& text) {
  parser_->set_text(name_, key, text);
}

std::optional<std::string> SectionView::get(const std::string& key,
                                            std::optional<std::string> fallback) const {
  return parser_->get(name_, key, std::move(fallback));
}

std::optional<std::int64_t> SectionView::getint(const std::string& key,
                                                std::optional<std::int64_t> fallback) const {
  return parser_->getint(name_, key, fallback);
}

std::optional<double> SectionView::getfloat(const std::string& key,
                                            std::optional<double> fallback) const {
  return parser_->getfloat(name_, key, fallback);
}

// ---- free operations ---------------------------------------------------------------

std::optional<std::string> ini_get_empty_to_none(const DunraConfigParser& p,
                                                 const std::string& section,
                                                 const std::string& key) {
  auto v = p.get(section, key, std::nullopt);
  // The returned text keeps its blanks. Stripping is used only for the emptiness test.
  if (!v || strip(*v).empty()) return std::nullopt;
  return v;
}

void dict_to_ini(const Value& entry, DunraConfigParser& p, const std::string& section) {
  // `_k_orig` supplies the key prefix, so an entry without it cannot be stored.
  if (!entry.is_object() || !entry.contains("_k_orig") || !entry["_k_orig"].is_string())
    throw Error(fmt::format("[{}]: material entry without _k_orig", section));
  const std::string prefix = entry["_k_orig"].get<std::string>();
  for (const auto& [field, v] : entry.items()) {
    // Fields starting with '_', `_k_orig` among them, are metadata and are not stored. For
    // {"_k_orig": "steel", "rho": 7850} only "steel_rho" = "7850" is written.
    if (!field.empty() && field.front() == '_') continue;
    p.set_text(section, prefix + "_" + field, render_ini_value(v));
  }
}

void generic_to_ini(const Value& map, DunraConfigParser& p, const std::string& section) {
  if (!p.has_section(section)) p.add_section(section);
  for (const auto& [key, v] : map.items()) {
    if (v.is_array()) {
      // Every element of a list must be a material entry; the key that holds the list is not
      // stored itself.
      for (const auto& entry : v) dict_to_ini(entry, p, section);
    } else {
      p.set_text(section, key, render_ini_value(v));
    }
  }
}

void generic_to_ini_f(const Value& map, const std::filesystem::path& file,
                      const std::string& section) {
  // Other sections and keys in the file are loaded here first, so they are written back too.
  DunraConfigParser p(file, "cp1250");
  generic_to_ini(map, p, section);
  p.write_file(file, "cp1250");
}

}  // namespace dunra
