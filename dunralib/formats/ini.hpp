// The plant's INI dialect: one reader/writer for order files, batch requests,
// evidence files, plant settings and the manager's INI configuration.
// Keys and section names are case-sensitive and kept as written; "=" and ":"
// both delimit; no inline comments, no interpolation; files are cp1250.
// A parser belongs to the thread that built it; nothing here is shared.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/value.hpp"

namespace dunra {

// A read that failed: undefined bytes, a key line before the first header, a
// repeated header or key, or lines of neither form (all listed with numbers).
class IniError : public Error {
 public:
  using Error::Error;
};

// Text of a value as the INI files carry it: text unchanged, integers in
// decimal, floats by format_float, absent as "", lists and maps as compact
// JSON. Booleans are "1"/"0" when `bool_digits`, else "True"/"False".
std::string render_ini_value(const Value& v, bool bool_digits = false);

class DunraConfigParser;

// A view of one section of a parser. Lookups see the section's own keys and
// then the defaults; the get* members never fail, they return the default.
class SectionView {
 public:
  const std::string& name() const { return name_; }
  bool contains(const std::string& key) const;
  std::vector<std::string> keys() const;  // own keys, then defaults it lacks
  std::vector<std::pair<std::string, std::string>> items() const;
  // The text of `key`; throws dunra::Error when missing.
  std::string at(const std::string& key) const;
  // Stores text as it is.
  void set(const std::string& key, const std::string& text);
  std::optional<std::string> get(const std::string& key,
                                 std::optional<std::string> fallback = std::nullopt) const;
  std::optional<std::int64_t> getint(const std::string& key,
                                     std::optional<std::int64_t> fallback = std::nullopt) const;
  std::optional<double> getfloat(const std::string& key,
                                 std::optional<double> fallback = std::nullopt) const;

 private:
  friend class DunraConfigParser;
  SectionView(DunraConfigParser* p, std::string name) : parser_(p), name_(std::move(name)) {}
  DunraConfigParser* parser_;
  std::string name_;
};

class DunraConfigParser {
 public:
  static constexpr const char* kDefaultSection = "DEFAULT";

  DunraConfigParser() = default;
  // Reads `file` at once. A file that does not exist or cannot be opened
  // leaves the parser empty; a file that fails to parse throws IniError.
  explicit DunraConfigParser(const std::filesystem::path& file,
                             std::string_view encoding = "cp1250");

  // Adds the file's sections and keys on top of what is held. Missing or
  // unopenable file: nothing happens. Throws IniError naming the file.
  void read(const std::filesystem::path& file, std::string_view encoding = "cp1250");
  // The same for UTF-8 text already in memory; `source` names it in errors.
  void read_string(std::string_view text, const std::string& source = "<string>");

  // Without a fallback: throws dunra::Error on a missing section or key (and,
  // for the numeric ones, on text that does not parse). With a fallback (which
  // may be std::nullopt): never throws, returns the fallback instead.
  std::string get(const std::string& section, const std::string& key) const;
  std::optional<std::string> get(const std::string& section, const std::string& key,
                                 std::optional<std::string> fallback) const;
  std::int64_t getint(const std::string& section, const std::string& key) const;
  std::optional<std::int64_t> getint(const std::string& section, const std::string& key,
                                     std::optional<std::int64_t> fallback) const;
  double getfloat(const std::string& section, const std::string& key) const;
  std::optional<double> getfloat(const std::string& section, const std::string& key,
                                 std::optional<double> fallback) const;

  // Stores the rendered value (booleans "1"/"0", absent ""); throws when the
  // section does not exist.
  void set(const std::string& section, const std::string& key, const Value& value);
  // Stores text as it is; throws when the section does not exist.
  void set_text(const std::string& section, const std::string& key, const std::string& text);

  std::vector<std::string> sections() const;  // in order, without DEFAULT
  bool has_section(const std::string& name) const;  // true for DEFAULT
  // Throws when the section exists already or is DEFAULT.
  void add_section(const std::string& name);
  // Throws when the section is missing.
  SectionView section(const std::string& name);
  const SectionView section(const std::string& name) const;

  // The whole parser in the writing layout, as UTF-8 text with LF line ends.
  std::string to_string() const;
  void write(std::ostream& out) const;
  // Encodes the text first, then replaces `file` in one rename, so a failed
  // write (unencodable text, disk error) leaves the old file as it was.
  // Throws dunra::Error naming the file.
  void write_file(const std::filesystem::path& file, std::string_view encoding = "cp1250") const;

 private:
  friend class SectionView;
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::unordered_map<std::string, std::size_t> index;

    const std::string* find(const std::string& key) const;
    void put(const std::string& key, std::string value);
  };

  Section* find_section(const std::string& name);
  const Section* find_section(const std::string& name) const;
  // Own value, else default; nullptr when neither has the key.
  const std::string* lookup(const Section& s, const std::string& key) const;
  const std::string& require(const std::string& section, const std::string& key) const;

  std::deque<Section> sections_;  // deque: a Section* stays valid as sections are added
  std::unordered_map<std::string, std::size_t> section_index_;
  Section defaults_{kDefaultSection, {}, {}};
};

// The value text, or absent when the section or key is missing or the text is
// empty or only blanks.
std::optional<std::string> ini_get_empty_to_none(const DunraConfigParser& p,
                                                 const std::string& section,
                                                 const std::string& key);

// The section writer: adds `section` when missing, then stores each key of
// `map` in order. A list value is a list of material entries (dict_to_ini);
// anything else is stored as rendered text (booleans "True"/"False").
void generic_to_ini(const Value& map, DunraConfigParser& p, const std::string& section);

// Stores every field of a material entry whose name does not begin with "_"
// under "<_k_orig>_<field>". Throws dunra::Error when `_k_orig` is missing.
void dict_to_ini(const Value& entry, DunraConfigParser& p, const std::string& section);

// Reads `file` (cp1250; a missing file is empty), applies generic_to_ini and
// writes the whole file back. Other sections and keys survive; comments and
// spacing do not. Throws on a read or write failure; the old file then stays.
void generic_to_ini_f(const Value& map, const std::filesystem::path& file,
                      const std::string& section);

// Number parsing of the dialect, exposed for the record readers.
// Integer: optional sign and decimal digits, blanks around allowed.
std::optional<std::int64_t> parse_ini_int(std::string_view text);
// Float: optional sign, digits with optional point and exponent, or inf/nan.
std::optional<double> parse_ini_float(std::string_view text);

}  // namespace dunra
