#include "dunramanager/journal/csv.hpp"

#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/number_format.hpp"

namespace dunra {
namespace {

// The text of a list element as it stands, before the whole list is guarded.
std::string plain_text(const Value& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return format_uint(v.get<std::uint64_t>());
  if (v.is_number_integer()) return format_int(v.get<std::int64_t>());
  if (v.is_number()) return format_float(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_array()) {
    std::string out;
    for (const auto& e : v) out += (out.empty() ? "" : "; ") + plain_text(e);
    return out;
  }
  return to_json_text(v, JsonStyle{.indent = -1, .compact = true});
}

}  // namespace

std::string csv_text(std::string_view text) {
  std::string s;
  // The characters with which a spreadsheet starts a formula (a tab or a
  // carriage return in front of one is skipped by some of them).
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    s = "'";
  s += text;
  const bool needs = s.find_first_of(",\"\r\n") != std::string::npos ||
                     (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!needs) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csv_field(const Value& v) {
  if (v.is_number() || v.is_null()) return plain_text(v);
  return csv_text(plain_text(v));
}

std::string csv_row(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += fields[i];
  }
  return out + "\r\n";
}

}  // namespace dunra
