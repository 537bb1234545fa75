#include "dunramanager/journal/journal_records.hpp"

#include <simdjson.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/number_format.hpp"
#include "dunramanager/journal/journal.hpp"

namespace dunra {
namespace {

namespace od = simdjson::ondemand;

// The field's text into `out` (its buffer kept); false, and `out` empty,
// when the value is no text.
bool text_into(od::value v, std::string& out) {
  out.clear();
  if (v.type() != od::json_type::string) return false;
  out.assign(std::string_view(v.get_string()));
  return true;
}

void optional_text_into(od::value v, std::optional<std::string>& out) {
  if (v.type() != od::json_type::string) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  out->assign(std::string_view(v.get_string()));
}

std::optional<double> number_of(od::value v) {
  if (v.type() != od::json_type::number) return std::nullopt;
  return double(v.get_double());
}

std::optional<std::int64_t> integer_of(od::value v) {
  if (v.type() != od::json_type::number || v.get_number_type() != od::number_type::signed_integer)
    return std::nullopt;
  return std::int64_t(v.get_int64());
}

// A batch identity field as the journal's other readers render it: a text as
// it is, a number as its number text.
void identity_into(od::value v, std::optional<std::string>& out) {
  switch (v.type()) {
    case od::json_type::string:
      optional_text_into(v, out);
      return;
    case od::json_type::number:
      switch (v.get_number_type()) {
        case od::number_type::signed_integer:
          out = format_int(v.get_int64());
          return;
        case od::number_type::unsigned_integer:
          out = format_uint(v.get_uint64());
          return;
        case od::number_type::floating_point_number:
          out = format_float(v.get_double());
          return;
        default:
          out = std::string(v.raw_json_token());
          return;
      }
    case od::json_type::boolean:
      out = bool(v.get_bool()) ? "true" : "false";
      return;
    default:
      out.reset();
  }
}

void material_into(od::object o, JournalMaterialRecord& m) {
  m.key.clear();
  m.name.clear();
  m.type.clear();
  m.verdict.clear();
  m.silo.reset();
  m.requested = m.dosed = m.deviation_kg = m.deviation_pct = m.tolerance_pct = std::nullopt;
  for (od::field f : o) {
    const std::string_view k = f.unescaped_key();
    od::value v = f.value();
    if (k == "key") {
      text_into(v, m.key);
    } else if (k == "name") {
      text_into(v, m.name);
    } else if (k == "type") {
      text_into(v, m.type);
    } else if (k == "silo") {
      m.silo = integer_of(v);
    } else if (k == "requested") {
      m.requested = number_of(v);
    } else if (k == "dosed") {
      m.dosed = number_of(v);
    } else if (k == "deviation_kg") {
      m.deviation_kg = number_of(v);
    } else if (k == "deviation_pct") {
      m.deviation_pct = number_of(v);
    } else if (k == "tolerance_pct") {
      m.tolerance_pct = number_of(v);
    } else if (k == "verdict") {
      text_into(v, m.verdict);
    }
  }
}

void reset(JournalRecord& r) {
  r.kind = JournalRecord::Kind::kOther;
  r.t.reset();
  r.date.clear();
  r.time.clear();
  r.tolerance_set.clear();
  r.order_id.reset();
  r.order_number.reset();
  r.sequence_text.reset();
  r.sequence.reset();
  r.recipe_number.reset();
  r.recipe_name.reset();
  r.volume = r.consistency_target = r.consistency = std::nullopt;
}

// The document the parser was given, into `r`; false when it is no JSON
// object. Throws simdjson_error for text that is not JSON. The materials'
// elements are reused, so their texts keep their buffers.
bool record_into(od::document& doc, JournalRecord& r, std::size_t& materials) {
  reset(r);
  materials = 0;
  if (doc.type() != od::json_type::object) return false;
  for (od::field f : doc.get_object()) {
    const std::string_view k = f.unescaped_key();
    od::value v = f.value();
    if (k == "kind") {
      std::string_view kind;
      if (v.type() == od::json_type::string) kind = v.get_string();
      r.kind = kind == "dosed"       ? JournalRecord::Kind::kDosed
               : kind == "completed" ? JournalRecord::Kind::kCompleted
                                     : JournalRecord::Kind::kOther;
    } else if (k == "t") {
      r.t = number_of(v);
    } else if (k == "date") {
      text_into(v, r.date);
    } else if (k == "time") {
      text_into(v, r.time);
    } else if (k == "order_id") {
      identity_into(v, r.order_id);
    } else if (k == "order_number") {
      identity_into(v, r.order_number);
    } else if (k == "sequence") {
      identity_into(v, r.sequence_text);
      r.sequence = integer_of(v);
    } else if (k == "recipe_number") {
      identity_into(v, r.recipe_number);
    } else if (k == "recipe_name") {
      identity_into(v, r.recipe_name);
    } else if (k == "volume") {
      r.volume = number_of(v);
    } else if (k == "consistency_target") {
      r.consistency_target = number_of(v);
    } else if (k == "consistency") {
      r.consistency = number_of(v);
    } else if (k == "tolerance_set") {
      text_into(v, r.tolerance_set);
    } else if (k == "materials") {
      materials = 0;  // a repeated key: the last one counts
      if (v.type() != od::json_type::array) continue;
      for (od::value m : v.get_array()) {
        if (m.type() != od::json_type::object) continue;
        if (materials == r.materials.size()) r.materials.emplace_back();
        material_into(m.get_object(), r.materials[materials++]);
      }
    }
  }
  // Anything after the object makes the line no record, as for a JSON tree.
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// Parses the line `text` (`capacity` readable bytes from its start, at least
// the padding the parser needs beyond its end) into `r`; false when it is
// not a JSON object.
bool parse_padded(od::parser& parser, const char* text, std::size_t len, std::size_t capacity,
                  JournalRecord& r) {
  std::size_t materials = 0;
  bool ok = false;
  try {
    od::document doc = parser.iterate(text, len, capacity);
    ok = record_into(doc, r, materials);
  } catch (const simdjson::simdjson_error&) {
    ok = false;
  }
  r.materials.resize(ok ? materials : 0);
  return ok;
}

// Reads the whole file into `buf`, with the parser's padding after it
// (zeroed); false when it cannot be read. The buffer is reused from file
// to file: fresh memory for every file costs its page faults again.
bool load_padded(const std::filesystem::path& path, std::vector<char>& buf, std::size_t& size) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  size = 0;
  for (;;) {
    if (buf.size() < size + 65536 + simdjson::SIMDJSON_PADDING)
      buf.resize(std::max<std::size_t>(buf.size() * 2, size + 65536 + simdjson::SIMDJSON_PADDING));
    const std::size_t n =
        std::fread(buf.data() + size, 1, buf.size() - size - simdjson::SIMDJSON_PADDING, f);
    size += n;
    if (n == 0) break;
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  std::fill_n(buf.data() + size, simdjson::SIMDJSON_PADDING, '\0');
  return ok;
}

}  // namespace

std::string JournalRecord::batch_key() const {
  return order_id.value_or("") + "\n" + order_number.value_or("") + "\n" +
         sequence_text.value_or("");
}

std::optional<JournalRecord> parse_journal_record(std::string_view line) {
  const simdjson::padded_string padded(line);
  od::parser parser;
  JournalRecord r;
  if (!parse_padded(parser, padded.data(), padded.size(),
                    padded.size() + simdjson::SIMDJSON_PADDING, r))
    return std::nullopt;
  return r;
}

void for_each_journal_record(const std::filesystem::path& dir, const std::string& from,
                             const std::string& to,
                             const std::function<void(const JournalRecord&)>& each) {
  for (const std::string* d : {&from, &to})
    if (!is_journal_date(*d)) throw Error("not a date (YYYY-MM-DD): " + *d);
  od::parser parser;
  std::vector<char> buf;
  JournalRecord r;
  for (const auto& path : journal_files(dir, from, to)) {
    std::size_t size = 0;
    if (!load_padded(path, buf, size)) {
      spdlog::warn("cannot read journal {}", path.string());
      continue;
    }
    const char* data = buf.data();
    std::size_t pos = 0;
    for (int number = 1; pos < size; ++number) {
      const void* nl = std::memchr(data + pos, '\n', size - pos);
      const std::size_t end =
          nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : size;
      if (end > pos) {
        // Each line is parsed where it lies: the rest of the file and the
        // buffer's padding stand behind it.
        if (parse_padded(parser, data + pos, end - pos, size - pos + simdjson::SIMDJSON_PADDING, r))
          each(r);
        else
          spdlog::warn("journal {} line {} is not a record, skipped", path.string(), number);
      }
      pos = end + 1;
    }
  }
}

std::vector<JournalRecord> read_journal_records(const std::filesystem::path& dir,
                                                const std::string& from, const std::string& to) {
  std::vector<JournalRecord> out;
  for_each_journal_record(dir, from, to, [&](const JournalRecord& r) { out.push_back(r); });
  return out;
}

std::vector<std::size_t> dosed_records_once(const std::vector<JournalRecord>& records) {
  std::set<std::string> seen;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const JournalRecord& r = records[i];
    if (r.kind == JournalRecord::Kind::kDosed &&
        (!r.names_a_batch() || seen.insert(r.batch_key()).second))
      out.push_back(i);
  }
  return out;
}

}  // namespace dunra
