/*
 * Reads parameters.ini into a map from node key to that section's numeric values; parameter_value
 * turns each value text into null, a float or an integer. Older-form silo sections are kept only
 * when their bin matches a non-empty silo-to-bin map.
 */
#include "dunralib/plant/parameters.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "dunralib/formats/ini.hpp"

namespace dunra {
namespace {

Value parameter_value(const std::string& text, const std::string& file, const std::string& section,
                      const std::string& key) {
  // The dot alone picks the parser: "2.5" gives 2.5 and "3" gives 3. "1e-05" has no dot, so it
  // goes to the integer parse, and any text either parse rejects throws.
  if (text.empty()) return nullptr;
  if (text.find('.') != std::string::npos) {
    if (auto f = parse_ini_float(text)) return *f;
  } else if (auto i = parse_ini_int(text)) {
    return *i;
  }
  throw PlantFileError(fmt::format("{}: [{}] {}: '{}' is not a number", file, section, key, text));
}

}  // namespace

Value parameters_from_ini_f(const std::filesystem::path& file, const SiloToBin* silo_to_bin) {
  DunraConfigParser p(file);
  // An empty map filters nothing, just like no map at all.
  const bool filter = silo_to_bin && !silo_to_bin->empty();
  Value out = Value::object();
  for (const auto& section : p.sections()) {
    if (section == "General") continue;
    std::string key;
    if (is_older_section_name(section)) {
      const auto n = parse_older_section_name(section, file.string());
      if (filter) {
        auto it = silo_to_bin->find({n.material_class, n.silo});
        // A silo that is not wired, or is wired to another bin, is skipped.
        if (it == silo_to_bin->end() || it->second != n.bin) continue;
      }
      key = n.newer_key();
    } else if (section == "Lift" || section == "Mixer") {
      key = section + "1";
    } else {
      // "Aggregate_Bin1" gives "AggregateBin1".
      for (char c : section)
        if (c != '_') key += c;
    }
    Value entry = Value::object();
    for (const auto& [k, text] : p.section(section).items())
      entry[k] = parameter_value(text, file.string(), section, k);
    out[key] = std::move(entry);  // replaces an earlier entry whole
  }
  return out;
}

}  // namespace dunra
