/*
 * Reads placemnt.ini into placement entries and base.ini's output wiring into a silo-to-bin map;
 * the older-section-name helpers here are also used by the parameters reader.
 * placements_from_ini_f makes two passes over the sections. The first stores every section except
 * the older-form ones under its own name. The second, run only with a non-empty map, stores the
 * older-form sections that match the wiring under their newer key. Because it runs after the first
 * pass, it overwrites a newer-form entry of the same silo.
 */
#include "dunralib/plant/placements.hpp"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "dunralib/formats/ini.hpp"

namespace dunra {
namespace {

bool all_digits(std::string_view s) {
  // An empty text and a sign are rejected here, because from_chars would accept "-3".
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::int64_t> to_int(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for 64 bits sets ec, so it gives nullopt instead of a wrapped value.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

Value opt_text(const std::optional<std::string>& t) {
  return t ? Value(*t) : Value(nullptr);
}
Value opt_int(const std::optional<std::int64_t>& i) {
  return i ? Value(*i) : Value(nullptr);
}

Value placement_entry(const DunraConfigParser& p, const std::string& section, Value type) {
  Value e = Value::object();
  // The type comes from the caller: the material prefix of a newer name, or the class of an
  // older-form name.
  e["type"] = std::move(type);
  e["subtype"] = opt_text(ini_get_empty_to_none(p, section, "Type"));
  e["name"] = opt_text(ini_get_empty_to_none(p, section, "Name"));
  e["name_long"] = opt_text(ini_get_empty_to_none(p, section, "LongName"));
  e["silo_minor"] = opt_int(p.getint(section, "Silo_Minor", std::nullopt));
  e["substitution"] = opt_int(p.getint(section, "Substitution", std::nullopt));
  return e;
}

}  // namespace

std::string OlderSectionName::newer_key() const {
  return fmt::format("{}Silo{}", material_class, silo);
}

bool is_older_section_name(std::string_view name) {
  auto bin = name.find("_Bin");
  // The search for "_Silo" begins after "_Bin", so "X_Silo3_Bin2" is not taken as older form.
  return bin != std::string_view::npos && name.find("_Silo", bin + 4) != std::string_view::npos;
}

OlderSectionName parse_older_section_name(const std::string& name, const std::string& file) {
  std::vector<std::string_view> parts;
  std::string_view rest(name);
  // Splits at every "_" and keeps empty parts: "Aggregate_Bin2_Silo3" gives ["Aggregate", "Bin2",
  // "Silo3"].
  for (;;) {
    auto pos = rest.find('_');
    parts.push_back(rest.substr(0, pos));
    if (pos == std::string_view::npos) break;
    rest.remove_prefix(pos + 1);
  }
  std::optional<std::int64_t> bin, silo;
  if (parts.size() == 3) {
    // The first three and the first four characters (the "Bin" and "Silo" places) are skipped, so
    // what follows must be all digits.
    if (parts[1].size() > 3) bin = to_int(parts[1].substr(3));
    if (parts[2].size() > 4) silo = to_int(parts[2].substr(4));
  }
  // Four parts, as in "A_Bin2_Silo3_x", or a non-numeric bin, as in "A_BinX_Silo3", fail here.
  if (!bin || !silo)
    throw PlantFileError(fmt::format(
        "{}: [{}]: section name is not of the form <class>_Bin<number>_Silo<number>", file, name));
  return OlderSectionName{std::string(parts[0]), *bin, *silo};
}

std::optional<std::int64_t> get_index(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  std::size_t start = key->size();
  while (start > 0 && (*key)[start - 1] >= '0' && (*key)[start - 1] <= '9') --start;
  return to_int(std::string_view(*key).substr(start));
}

std::optional<std::string> get_material_type(std::string_view name) {
  for (const char* t :
       {"Aggregate", "Admixture", "Cement", "Lift", "Miscellaneous", "Mixer", "Water"})
    if (name.rfind(t, 0) == 0) return std::string(t);
  return std::nullopt;
}

Value placements_from_ini_f(const std::filesystem::path& file, const SiloToBin* silo_to_bin) {
  const DunraConfigParser p(file);
  Value out = Value::object();
  for (const auto& section : p.sections()) {
    if (is_older_section_name(section)) continue;
    auto type = get_material_type(section);
    out[section] = placement_entry(p, section, type ? Value(*type) : Value(nullptr));
  }
  // Older-form sections exist for every bin a silo could feed; only the one
  // matching the actual wiring describes what is in the silo.
  if (silo_to_bin && !silo_to_bin->empty()) {
    for (const auto& section : p.sections()) {
      if (!is_older_section_name(section)) continue;
      const auto n = parse_older_section_name(section, file.string());
      auto it = silo_to_bin->find({n.material_class, n.silo});
      if (it == silo_to_bin->end() || it->second != n.bin) continue;
      out[n.newer_key()] = placement_entry(p, section, Value(n.material_class));
    }
  }
  return out;
}

SiloToBin load_silo_to_bin_mapping(const std::filesystem::path& base_ini) {
  const DunraConfigParser p(base_ini);
  static const char* kSection = "BinaryOutput_Signals";
  if (!p.has_section(kSection))
    throw PlantFileError(fmt::format("{}: no section [{}]", base_ini.string(), kSection));
  static const std::pair<const char*, const char*> kClasses[] = {
      {"Aggregate", "AGG"}, {"Cement", "CEM"}, {"Water", "WTR"}, {"Admixture", "ADM"}};
  SiloToBin out;
  for (const auto& [cls, abbrev] : kClasses) {
    // This makes 4 classes × 9 silos × 9 bins = 324 lookups. The bins rise, so a silo wired into
    // bins 2 and 5 ends up mapped to 5.
    for (int silo = 1; silo <= 9; ++silo) {
      for (int bin = 1; bin <= 9; ++bin) {
        // Silo 3 and bin 2 of Aggregate look up "O_AGG3intoBin2".
        auto v = p.get(kSection, fmt::format("O_{}{}intoBin{}", abbrev, silo, bin), std::nullopt);
        // Unlike the structure builder, an empty value counts as wired here.
        if (v && *v != "x" && *v != "255") out[{cls, silo}] = bin;
      }
    }
  }
  return out;
}

}  // namespace dunra
