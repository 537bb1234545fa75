#include "dunramanager/calc/water.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/number_format.hpp"
#include "dunramanager/calc/density.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"

// Every sum below is written in the order of operations the plant's results
// were established with; the distribution compares such sums against limits,
// so regrouping a single term would change which steps are taken.

namespace dunra {
namespace {

bool has_type(const Value& m, const char* type) {
  return text_view(m, "_type") == type;
}

double average_density(const std::string* silo, const SiloDensities& d) {
  if (!silo) return 1.0;
  const auto it = d.find(*silo);
  return it == d.end() ? 1.0 : it->second.first;
}

}  // namespace

double get_water_correction_op(const ManagerState& state, const OrderParameters& params) {
  if (params.water_correction) return params.water_correction->value();
  return number_at(recipe_defaults(state, member(params._recipe, "Number")), "water_correction")
      .value_or(0.0);
}

double get_water_correction(const ManagerState& state, const std::string& order_id) {
  const auto it = state.order_params.find(order_id);
  return it == state.order_params.end() ? 0.0 : get_water_correction_op(state, it->second);
}

std::vector<std::string> get_available_waters(const Value& recipe, const PlacementIndex& placements,
                                              bool legacy_water, bool recycled_water_disabled) {
  std::vector<std::string> names;
  const auto add = [&](std::string_view n) {
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end())
      names.emplace_back(n);
  };
  const bool have_placements = placements.is_object();
  if (legacy_water) {
    for (const auto& m : materials_of(recipe))
      if (has_type(m, "Water")) add(text_view(m, "Name"));
    if (have_placements)
      for (const auto& [key, p] : placements.value().get_ref<const Value::object_t&>())
        if (text_view(p, "type") == "Water") {
          const std::string_view n = text_view(p, "name");
          if (!n.empty() && !is_water_recycled(n, placements)) add(n);
        }
  } else if (have_placements) {
    // In the order of the silo keys, without copying them.
    std::vector<const std::pair<const std::string, Value>*> entries;
    for (const auto& entry : placements.value().get_ref<const Value::object_t&>())
      entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
      const Value& p = entry->second;
      if (text_view(p, "type") == "Water") add(text_view(p, "name"));
    }
  }
  if (recycled_water_disabled)
    std::erase_if(names, [&](const std::string& n) { return is_water_recycled(n, placements); });
  return names;
}

std::pair<double, double> get_pure_water_and_solids(const Value& recipe, const PlacementIndex& placements,
                                                    const SiloDensities& densities,
                                                    bool pure_liquid) {
  double liquid = 0.0;
  double solids = 0.0;
  for (const auto& m : materials_of(recipe)) {
    if (!has_type(m, "Water")) continue;
    const std::string_view name = text_view(m, "Name");
    if (name.empty()) continue;
    const double a = average_density(placements.silo_of(name), densities);
    const double w = number_at(m, "Weight").value_or(0.0);
    liquid += pure_liquid ? w * 1.0 : w * m_to_liquids(a);
    solids += w * m_to_solids(a);
  }
  return {liquid, solids};
}

double get_water_in_aggregates(const Value& recipe, const PlacementIndex& placements,
                               const SiloReadings& moistures, bool subtract_internal_humidity) {
  double total = 0.0;
  for (const auto& m : materials_of(recipe)) {
    if (!has_type(m, "Aggregate")) continue;
    const std::string_view name = text_view(m, "Name");
    if (name.empty()) continue;
    double moisture = 0.0;
    if (const std::string* silo = placements.silo_of(name)) {
      const auto it = moistures.find(*silo);
      if (it != moistures.end()) moisture = it->second;
    }
    const double h =
        subtract_internal_humidity ? number_at(m, "Internal_Humidity").value_or(0.0) : 0.0;
    total += number_at(m, "Weight").value_or(0.0) * (moisture - h) / 100;
  }
  return total;
}

double get_water_in_admixtures(const Value& recipe) {
  double total = 0.0;
  for (const auto& m : materials_of(recipe)) {
    if (!has_type(m, "Admixture")) continue;
    const auto weight = number_at(m, "Weight");
    if (!weight) continue;
    const double dh = number_at(m, "Dehydrate").value_or(100.0);
    total += *weight * (100 - dh) / 100;
  }
  return total;
}

double get_flush_water(const Value& recipe, const PlacementIndex& placements,
                       const StructureDict& structure) {
  std::vector<std::string_view> bins;
  for (const auto& m : materials_of(recipe)) {
    const std::string_view name = text_view(m, "Name");
    if (name.empty() || number_at(m, "Weight").value_or(0.0) == 0.0) continue;
    const std::string* silo = placements.silo_of(name);
    if (!silo) continue;
    const std::string_view bin = find_bin_view(*silo, structure);
    if (!bin.empty() && std::find(bins.begin(), bins.end(), bin) == bins.end()) bins.push_back(bin);
  }
  double total = 0.0;
  for (const auto bin : bins)
    if (const auto f = number_at(member(structure, bin), "flush_weight")) total += *f;
  return total;
}

namespace {

// A material's own ACCAWR. The record reader converts only the listed
// material fields, so this one arrives as the file's text ("0,4"); read it as
// a number, decimal comma allowed. Absent when missing or not a number.
std::optional<double> own_accawr(const Value& m) {
  const Value& v = member(m, "ACCAWR");
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string text = v.get<std::string>();
  std::replace(text.begin(), text.end(), ',', '.');
  const auto k = parse_ini_float(text);
  if (!k || !std::isfinite(*k)) return std::nullopt;
  return k;
}

}  // namespace

std::optional<double> calc_water_to_cement_ratio(const Value& recipe, double water) {
  const double recipe_k = number_at(recipe, "ACCAWR").value_or(0.0);
  double c = 0.0;
  for (const auto& m : materials_of(recipe)) {
    if (text_view(m, "Name").empty()) continue;
    const double w = number_at(m, "Weight").value_or(0.0);
    if (has_type(m, "Cement"))
      c += w;
    else if (has_type(m, "Addition"))
      c += w * own_accawr(m).value_or(recipe_k);
  }
  if (c == 0.0) return std::nullopt;
  return water / c;
}

double calc_batch_solids2(const std::vector<std::pair<double, double>>& density_mass) {
  double total = 0.0;
  for (const auto& [density, mass] : density_mass) total += mass * m_to_solids(density);
  return total;
}

double calc_batch_temp2(const std::vector<std::pair<std::optional<double>, double>>& temp_mass) {
  double mean = 0.0;
  double so_far = 0.0;
  for (const auto& [t, m] : temp_mass) {
    if (m == 0.0 || !t) continue;
    mean = (mean * so_far + *t * m) / (so_far + m);
    so_far += m;
  }
  return mean;
}

double calc_batch_temp(const Dict<double>& masses, const SiloReadings& temperatures) {
  std::vector<std::pair<std::optional<double>, double>> pairs;
  for (const auto& [silo, mass] : masses) {
    const auto it = temperatures.find(silo);
    pairs.emplace_back(it == temperatures.end() ? std::nullopt : std::optional(it->second), mass);
  }
  return calc_batch_temp2(pairs);
}

Dict<double> recalc_water(double liquid, double allowed_solids,
                          std::optional<double> target_temperature,
                          const std::vector<std::string>& names, const Dict<double>& densities,
                          const Dict<double>& temperatures) {
  Dict<double> result;
  if (names.empty()) return result;
  if (target_temperature && *target_temperature == 0.0) target_temperature.reset();
  // Taken out of the optional once: g++ -O2 cannot see through it in the loop
  // below and warns of an uninitialised read.
  const bool has_target = target_temperature.has_value();
  const double target = target_temperature.value_or(0.0);

  struct Group {
    double density;
    double temperature;
    std::vector<std::string> names;
  };
  std::vector<Group> groups;  // in order of first occurrence: the order of every sum
  for (const auto& n : names) {
    const auto d = densities.find(n);
    const auto t = temperatures.find(n);
    if (d == densities.end() || t == temperatures.end()) continue;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) {
      return x.density == d->second && x.temperature == t->second;
    });
    if (g == groups.end())
      groups.push_back({d->second, t->second, {n}});
    else if (std::find(g->names.begin(), g->names.end(), n) == g->names.end())
      g->names.push_back(n);
  }
  if (groups.empty()) return result;

  std::vector<std::size_t> clean_first(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) clean_first[i] = i;
  std::stable_sort(clean_first.begin(), clean_first.end(), [&](std::size_t a, std::size_t b) {
    if (groups[a].density != groups[b].density) return groups[a].density < groups[b].density;
    return groups[a].temperature > groups[b].temperature;
  });

  // The density factors of each group, worked out once: the search below
  // asks for them some hundred times.
  std::vector<double> to_m(groups.size()), solids_share(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    to_m[i] = liquids_to_m(groups[i].density);
    solids_share[i] = m_to_solids(groups[i].density);
  }
  const auto solids_of = [&](const std::vector<double>& amounts) {
    double s = 0.0;
    for (std::size_t i = 0; i < groups.size(); ++i) s += amounts[i] * solids_share[i];
    return s;
  };
  // calc_batch_temp2 over the groups, without building its pair list.
  const auto temp_of = [&](const std::vector<double>& amounts) {
    double mean = 0.0;
    double so_far = 0.0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const double m = amounts[i];
      if (m == 0.0) continue;
      mean = (mean * so_far + groups[i].temperature * m) / (so_far + m);
      so_far += m;
    }
    return mean;
  };

  std::vector<double> amounts(groups.size(), 0.0);
  std::vector<double> candidate(groups.size(), 0.0);
  amounts[clean_first[0]] = liquid * to_m[clean_first[0]];

  for (std::size_t fi = 0; fi < clean_first.size(); ++fi) {
    const std::size_t f = clean_first[fi];
    for (std::size_t ti = clean_first.size() - 1; ti > fi; --ti) {
      const std::size_t t = clean_first[ti];
      double step = 1000.0;
      while (step > 0.001) {
        step = step / 2;
        if (amounts[f] < step * to_m[f]) continue;
        candidate = amounts;
        candidate[f] = amounts[f] - step * to_m[f];
        candidate[t] = amounts[t] + step * to_m[t];
        if (solids_of(candidate) > allowed_solids) continue;
        if (has_target) {
          const double cand_t = temp_of(candidate);
          if (cand_t < target && cand_t < temp_of(amounts)) continue;
        }
        std::swap(amounts, candidate);
      }
    }
  }

  for (std::size_t i = 0; i < groups.size(); ++i) {
    const double amount = amounts[i] <= 0.002 ? 0.0 : amounts[i];
    const double share = amount / static_cast<double>(groups[i].names.size());
    for (const auto& n : groups[i].names) result[n] = share;
  }
  return result;
}

}  // namespace dunra
