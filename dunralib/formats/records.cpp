/*
 * Reads records stored as INI sections into Value maps and writes them back. A reader copies a
 * section into a map and may gather keys of the form <Class><n>_<field> into one sub-map per
 * material. It then converts text fields to integers, floats or null through a per-record type
 * table, moves the sub-maps into a "materials" array tagged with their class, and, for all records
 * but recipes, adds a "t" timestamp from Date and Time read as Prague local time. The path forms
 * open the file with a cp1250 parser and prefix reader errors with the path and section. The
 * writers all delegate to generic_to_ini_f.
 */
#include "dunralib/formats/records.hpp"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "dunralib/formats/number_format.hpp"

namespace dunra {
namespace {

constexpr FieldType I = FieldType::kInteger;
constexpr FieldType F = FieldType::kFloat;
constexpr FieldType T = FieldType::kText;

Value section_map(const DunraConfigParser& p, const std::string& section) {
  Value m = Value::object();
  for (const auto& [k, v] : p.section(section).items()) m[k] = v;
  return m;
}

Value convert_field(const std::string& key, const Value& v, FieldType type) {
  if (!v.is_string()) return v;
  const std::string& text = v.get_ref<const std::string&>();
  // Empty text becomes null for every field type, text fields included, before the type is looked
  // at.
  if (text.empty()) return nullptr;
  switch (type) {
    case FieldType::kText: return v;
    case FieldType::kInteger: {
      auto n = parse_ini_int(text);
      if (!n) throw RecordError(fmt::format("{}: '{}' is not an integer", key, text));
      return *n;
    }
    case FieldType::kFloat: {
      // A decimal comma is accepted: "3,5" is read as 3.5, while the error message quotes the text
      // as written.
      std::string dotted = text;
      for (auto& c : dotted)
        if (c == ',') c = '.';
      auto x = parse_ini_float(dotted);
      if (!x) throw RecordError(fmt::format("{}: '{}' is not a number", key, text));
      return *x;
    }
  }
  // Reached only for a type value outside the three enumerators.
  return v;
}

// Two digits exactly; false otherwise.
bool two_digits(std::string_view s, std::size_t at, int* out) {
  // The bounds check comes before any indexing, so a short string returns false instead of reading
  // past its end.
  if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
      !std::isdigit(static_cast<unsigned char>(s[at + 1])))
    return false;
  *out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

template <typename Reader>
Value read_file_form(const std::filesystem::path& f, const std::string& section, Reader reader) {
  // The parser is built outside the try, so only RecordError thrown by the reader gets the "path:
  // [section]" prefix; anything the constructor throws passes out unchanged.
  DunraConfigParser p(f, "cp1250");
  try {
    return reader(p, section);
  } catch (const RecordError& e) {
    throw RecordError(fmt::format("{}: [{}] {}", f.string(), section, e.what()));
  }
}

Value read_with_materials(const DunraConfigParser& p, const std::string& section,
                          const TypeTable& types, const TypeTable& material_types,
                          bool fix_water_correction, bool timestamp) {
  if (!p.has_section(section)) return nullptr;
  // Material keys are grouped before retyping, so each material's fields are converted by the
  // material table, not the record table.
  Value m = deprefix_dict(section_map(p, section));
  // The misspelt key is renamed before retype_dict, so the corrected name is the one found in the
  // type table. fix_dict_keys leaves the map alone when the corrected key is already present.
  if (fix_water_correction) m = fix_dict_keys(m, {{"Water_Corection", "Water_Correction"}});
  m = retype_dict(m, types);
  m = collect_and_retype_materials(m, material_types);
  return timestamp ? add_timestamp_if_not_present(m) : m;
}

Value read_plain(const DunraConfigParser& p, const std::string& section, const TypeTable& types) {
  if (!p.has_section(section)) return nullptr;
  return add_timestamp_if_not_present(retype_dict(section_map(p, section), types));
}

}  // namespace

// ---- tables ------------------------------------------------------------------------

const std::vector<std::string>& material_classes() {
  // The order of classes fixes the material index (class position times 100 plus the number):
  // Aggregate 0–99, Addition 100–199, Admixture 200–299, Cement 300–399, Water 400–499.
  static const std::vector<std::string> c{"Aggregate", "Addition", "Admixture", "Cement", "Water"};
  return c;
}

const std::vector<std::pair<std::string, std::string>>& generate_material_prefixes_with_types() {
  static const auto table = [] {
    std::vector<std::pair<std::string, std::string>> t;
    // 500 entries. An entry's position equals material_prefix_index of its prefix, for example
    // "Addition7" at 107, and add_material_types relies on that to look up the class.
    for (const auto& cls : material_classes())
      for (int i = 0; i < 100; ++i) t.emplace_back(cls + std::to_string(i), cls);
    return t;
  }();
  return table;
}

const std::vector<std::string>& generate_material_prefixes() {
  static const auto prefixes = [] {
    std::vector<std::string> p;
    for (const auto& [prefix, _] : generate_material_prefixes_with_types()) p.push_back(prefix);
    return p;
  }();
  return prefixes;
}

const std::map<std::string, std::string, std::less<>>& subtype_to_type() {
  // Maps a material subtype name to the class it is grouped with. Addition shares Cement, and the
  // three water names share Water.
  static const std::map<std::string, std::string, std::less<>> t{
      {"Addition", "Cement"},   {"Admixture", "Admixture"},   {"Aggregate", "Aggregate"},
      {"Cement", "Cement"},     {"CleanWater", "Water"},      {"RecycledWater", "Water"},
      {"Water", "Water"}};
  return t;
}

std::optional<std::size_t> material_prefix_index(std::string_view prefix) {
  const auto& classes = material_classes();
  for (std::size_t c = 0; c < classes.size(); ++c) {
    const std::string& cls = classes[c];
    if (prefix.size() <= cls.size() || prefix.substr(0, cls.size()) != cls) continue;
    std::string_view digits = prefix.substr(cls.size());
    // One or two digits, with no leading zero on two. "Cement0" gives 300, while "Cement05",
    // "Cement" and "Cement123" give nullopt.
    if (digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return std::nullopt;
    int index = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return c * 100 + static_cast<std::size_t>(index);
  }
  return std::nullopt;
}

// Splits "Water12_Weight" into ("Water12", "Weight"). The first class whose name starts the key
// decides the result; no later class is tried.
std::optional<std::pair<std::string, std::string>> split_material_key(std::string_view key) {
  for (const auto& cls : material_classes()) {
    if (key.substr(0, cls.size()) != cls) continue;
    std::size_t i = cls.size();
    std::size_t start = i;
    while (i < key.size() && i - start < 3 && std::isdigit(static_cast<unsigned char>(key[i]))) ++i;
    if (i == start || i >= key.size() || key[i] != '_') return std::nullopt;
    std::string_view prefix = key.substr(0, i);
    if (!material_prefix_index(prefix)) return std::nullopt;
    return std::make_pair(std::string(prefix), std::string(key.substr(i + 1)));
  }
  return std::nullopt;
}

const TypeTable& recipe_types() {
  // Fields listed here are converted by convert_field. Fields not listed keep their text, except
  // that an empty value becomes null in retype_dict.
  static const TypeTable t{
      {"ID", I}, {"Number", T}, {"Name", T}, {"Class", T}, {"Consistency_Class", T},
      {"Variant", T}, {"Comment", T}, {"ACCAWR", F}, {"K_ratio", F}, {"Batch_Moisture", F},
      {"Batch_Volume_Limit", F}, {"Mixing_Duration", F}, {"Mixer_Opening_Duration", F},
      {"Mixer_SemiOpening_Duration", F}, {"Mixer_SemiOpening2_Duration", F},
      {"Lift_Pour_Duration", F}, {"Lift_SemiPour_Duration", F}, {"Water_Temperature", F},
      {"Warm_Water", I}};
  return t;
}

const TypeTable& recipe_material_types() {
  static const TypeTable t{{"ID", I},        {"Bin", I},      {"Silo_Major", I},
                           {"Silo_Minor", I}, {"Name", T},     {"Long_Name", T},
                           {"Weight", F},     {"Delay", F},    {"Internal_Humidity", F},
                           {"Dehydrate", F}};
  return t;
}

const TypeTable& order_types() {
  static const TypeTable t{
      {"ID", I}, {"t", F}, {"Date", T}, {"Time", T}, {"Price", F}, {"Number", T},
      {"Volume", F}, {"User", T}, {"Comment", T}, {"Surname", T}, {"WaterCorrection_Mode", T},
      {"VehicleIdentificationNumber", T}, {"ConstructionSite", T}, {"State", T}, {"Print", T},
      {"Cancel", T}, {"Place", T}, {"ContinuousMode", I}};
  return t;
}

const TypeTable& batch_request_types() {
  static const TypeTable t{
      {"ID", I}, {"t", F}, {"Date", T}, {"Time", T}, {"Batch_Moisture", F},
      {"ContinuousMode", I}, {"Batch_Volume_Limit", F}, {"Sequence", I}, {"Total", I},
      {"Volume", F}, {"Water_Correction", F}, {"Water_Temperature", F},
      {"Water_Temperature_Calculated", F}, {"Consistency_Target", F}};
  return t;
}

const TypeTable& batch_request_material_types() {
  static const TypeTable t{{"ID", I},     {"Bin", I},      {"Silo_Major", I},
                           {"Silo_Minor", I}, {"Weight", F}, {"Delay", F},
                           {"Humidity", F}, {"Temperature", F}, {"Density", F}};
  return t;
}

const TypeTable& batch_evidence1_types() {
  static const TypeTable t{{"ID", I},   {"t", F}, {"Date", T}, {"Time", T},
                           {"Water_Correction", F}, {"ProductionMode", T}};
  return t;
}

const TypeTable& batch_evidence1_material_types() {
  static const TypeTable t{{"ID", I},         {"Bin", I},    {"Silo_Major", I},
                           {"Silo_Minor", I}, {"Weight", F}, {"Humidity", F}};
  return t;
}

const TypeTable& batch_evidence2_types() {
  static const TypeTable t{
      {"Total", I}, {"Volume", F}, {"Mixing_Duration", F}, {"Consistency", F},
      {"Water_AdditionalKg", F}, {"Water_AdditionalSec", F}, {"ID", I}, {"t", F},
      {"Date", T}, {"Time", T}, {"Water_Correction", F}, {"ProductionMode", T}};
  return t;
}

// ---- building blocks --------------------------------------------------------------

Value deprefix_dict(const Value& section_map) {
  // Material keys go into a sub-map per prefix ("Cement0_Weight" becomes
  // out["Cement0"]["Weight"]). A plain key equal to a prefix throws whichever of the two comes
  // first: the check below catches the plain key arriving first, and the else branch catches it
  // arriving after the sub-map.
  Value out = Value::object();
  for (const auto& [key, v] : section_map.items()) {
    if (auto split = split_material_key(key)) {
      Value& slot = out[split->first];
      if (slot.is_null()) slot = Value::object();
      if (!slot.is_object())
        throw RecordError(fmt::format("key '{}' collides with material {}", split->first, key));
      slot[split->second] = v;
    } else {
      if (out.contains(key) && out[key].is_object())
        throw RecordError(fmt::format("key '{}' is a bare material prefix", key));
      out[key] = v;
    }
  }
  return out;
}

Value retype_dict(const Value& map, const TypeTable& table) {
  // Table keys are converted by their type. Other keys are kept, except that empty text becomes
  // null.
  Value out = Value::object();
  for (const auto& [key, v] : map.items()) {
    auto it = table.find(key);
    if (it != table.end()) {
      out[key] = convert_field(key, v, it->second);
    } else if (v.is_string() && v.get_ref<const std::string&>().empty()) {
      out[key] = nullptr;
    } else {
      out[key] = v;
    }
  }
  return out;
}

Value fix_dict_keys(const Value& map,
                    const std::vector<std::pair<std::string, std::string>>& renames) {
  Value out = map;
  for (const auto& [from, to] : renames) {
    // A rename happens only when the old key is present and the new one is absent, so an existing
    // value under the new name is never overwritten. The map is rebuilt without the old key.
    if (!out.contains(from) || out.contains(to)) continue;
    Value moved = Value::object();
    for (const auto& [k, v] : out.items()) {
      if (k == from) continue;
      moved[k] = v;
    }
    moved[to] = out[from];
    out = std::move(moved);
  }
  return out;
}

Value collect_by_keys(Value& map) {
  Value list = Value::array();
  // Prefixes are walked in table order, so materials come out as Aggregate0…99, then Addition0…,
  // not in the order of the section. Each sub-map in `map` itself is tagged with "_k_orig", which
  // is why callers pass a copy.
  for (const auto& prefix : generate_material_prefixes()) {
    auto it = map.find(prefix);
    if (it == map.end()) continue;
    if (!it->is_object())
      throw RecordError(fmt::format("key '{}' is a bare material prefix", prefix));
    (*it)["_k_orig"] = prefix;
    list.push_back(*it);
  }
  return list;
}

Value add_material_types(const Value& list) {
  Value out = Value::array();
  const auto& prefixes = generate_material_prefixes_with_types();
  for (Value entry : list) {
    // The index from the "_k_orig" prefix is also the position of that prefix in the table, so its
    // second element is the material's class.
    const auto idx = material_prefix_index(entry.at("_k_orig").get<std::string>());
    if (!idx) throw RecordError("material entry with an unknown prefix");
    entry["_type"] = prefixes[*idx].second;
    out.push_back(std::move(entry));
  }
  return out;
}

Value collect_and_retype_materials(const Value& map, const TypeTable& material_table) {
  Value copy = map;
  Value collected = collect_by_keys(copy);
  Value out = Value::object();
  for (const auto& [key, v] : copy.items())
    if (!material_prefix_index(key)) out[key] = v;
  Value materials = Value::array();
  for (const auto& entry : collected) {
    const std::string prefix = entry["_k_orig"].get<std::string>();
    try {
      // "_k_orig" is absent from the material tables and is non-empty text, so retype_dict keeps
      // it unchanged.
      materials.push_back(retype_dict(entry, material_table));
    } catch (const RecordError& e) {
      // Prefixes the field error with the material, so "Weight: 'x' is not a number" becomes
      // "Cement0_Weight: 'x' is not a number".
      throw RecordError(fmt::format("{}_{}", prefix, e.what()));
    }
  }
  out["materials"] = add_material_types(materials);
  return out;
}

double prague_timestamp(std::string_view date_text, std::string_view time_text) {
  auto bad = [&] {
    return RecordError(fmt::format("date and time '{} {}' do not match DD.MM.YYYY H:MM[:SS]",
                                   date_text, time_text));
  };
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // The date must be exactly DD.MM.YYYY, ten characters with dots at positions 2 and 5. The year
  // is read as two two-digit halves.
  if (date_text.size() != 10 || date_text[2] != '.' || date_text[5] != '.' ||
      !two_digits(date_text, 0, &day) || !two_digits(date_text, 3, &month))
    throw bad();
  {
    int hi = 0, lo = 0;
    if (!two_digits(date_text, 6, &hi) || !two_digits(date_text, 8, &lo)) throw bad();
    year = hi * 100 + lo;
  }
  // One or two hour digits; the length decides whether seconds follow.
  const bool with_seconds = !(time_text.size() == 4 || time_text.size() == 5);
  const std::size_t hour_len = time_text.find(':');
  if (hour_len == 0 || hour_len > 2 || hour_len == std::string_view::npos) throw bad();
  for (std::size_t i = 0; i < hour_len; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(time_text[i]))) throw bad();
    hour = hour * 10 + (time_text[i] - '0');
  }
  // For "7:05:30", hour_len 1 gives 1 + 3 + 3 = 7 characters, and the seconds colon sits at
  // position 4.
  const std::size_t expected = hour_len + 3 + (with_seconds ? 3 : 0);
  if (time_text.size() != expected || !two_digits(time_text, hour_len + 1, &minute)) throw bad();
  if (with_seconds &&
      (time_text[hour_len + 3] != ':' || !two_digits(time_text, hour_len + 4, &second)))
    throw bad();
  const cctz::civil_second cs(year, month, day, hour, minute, second);
  // civil_second normalises out-of-range fields; a changed field means the
  // date or time did not exist (31.02., 24:00).
  if (year < 1 || cs.year() != year || cs.month() != month || cs.day() != day ||
      cs.hour() != hour || cs.minute() != minute || cs.second() != second)
    throw bad();

  // The zone is loaded once on first use. A missing zone throws Error rather than RecordError, so
  // the file readers do not prefix it.
  static const cctz::time_zone prague = [] {
    cctz::time_zone tz;
    if (!cctz::load_time_zone("Europe/Prague", &tz))
      throw Error("time zone Europe/Prague is not in the system's zone database");
    return tz;
  }();
  // `pre` reads the wall clock with the offset in force before a transition:
  // in the repeated autumn hour that is the earlier (summer-time) instant, in
  // the skipped spring hour the clock is read as if it had not moved yet.
  const auto tp = prague.lookup(cs).pre;
  // cctz time points count whole seconds, so the result is seconds since the Unix epoch with no
  // fraction.
  return static_cast<double>(tp.time_since_epoch().count());
}

Value add_timestamp_if_not_present(const Value& map) {
  // An existing "t" is kept as it is, even when it is null.
  if (map.contains("t")) return map;
  Value out = map;
  const auto text_of = [&](const char* key) -> const std::string* {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
  };
  const std::string* d = text_of("Date");
  const std::string* t = text_of("Time");
  // After retyping, an empty Date or Time is null rather than text, so it leads here and gives a
  // null "t".
  if (!d || !t) {
    out["t"] = nullptr;
    return out;
  }
  out["t"] = prague_timestamp(*d, *t);
  return out;
}

// ---- readers ------------------------------------------------------------------------

Value recipe_from_ini(const DunraConfigParser& p, const std::string& section) {
  // Recipes get neither the water-correction rename nor a timestamp.
  return read_with_materials(p, section, recipe_types(), recipe_material_types(), false, false);
}

Value order_from_ini(const DunraConfigParser& p, const std::string& section) {
  return read_plain(p, section, order_types());
}

Value batch_request_from_ini(const DunraConfigParser& p, const std::string& section) {
  // The only reader that renames Water_Corection.
  return read_with_materials(p, section, batch_request_types(), batch_request_material_types(),
                             true, true);
}

Value batch_evidence1_from_ini(const DunraConfigParser& p, const std::string& section) {
  return read_with_materials(p, section, batch_evidence1_types(),
                             batch_evidence1_material_types(), false, true);
}

Value batch_evidence2_from_ini(const DunraConfigParser& p, const std::string& section) {
  return read_plain(p, section, batch_evidence2_types());
}

Value recipe_from_ini_f(const std::filesystem::path& f, const std::string& section) {
  return read_file_form(f, section, [](auto& p, auto& s) { return recipe_from_ini(p, s); });
}
Value order_from_ini_f(const std::filesystem::path& f, const std::string& section) {
  return read_file_form(f, section, [](auto& p, auto& s) { return order_from_ini(p, s); });
}
Value batch_request_from_ini_f(const std::filesystem::path& f, const std::string& section) {
  return read_file_form(f, section, [](auto& p, auto& s) { return batch_request_from_ini(p, s); });
}
Value batch_evidence1_from_ini_f(const std::filesystem::path& f, const std::string& section) {
  return read_file_form(f, section,
                        [](auto& p, auto& s) { return batch_evidence1_from_ini(p, s); });
}
Value batch_evidence2_from_ini_f(const std::filesystem::path& f, const std::string& section) {
  return read_file_form(f, section,
                        [](auto& p, auto& s) { return batch_evidence2_from_ini(p, s); });
}

// ---- writers --------------------------------------------------------------------------

void batch_request_to_ini_f(const Value& m, const std::filesystem::path& f,
                            const std::string& section) {
  // Every writer passes the map, file and section to generic_to_ini_f unchanged.
  generic_to_ini_f(m, f, section);
}
void batch_evidence1_to_ini_f(const Value& m, const std::filesystem::path& f,
                              const std::string& section) {
  generic_to_ini_f(m, f, section);
}
void batch_evidence2_to_ini_f(const Value& m, const std::filesystem::path& f,
                              const std::string& section) {
  generic_to_ini_f(m, f, section);
}
void interruption_to_ini_f(const Value& m, const std::filesystem::path& f,
                           const std::string& section) {
  generic_to_ini_f(m, f, section);
}

}  // namespace dunra
