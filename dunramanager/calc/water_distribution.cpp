#include "dunramanager/calc/water_distribution.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "dunramanager/calc/density.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/calc/water.hpp"

namespace dunra {
namespace {

constexpr int kMaxWaterKeys = 19;

// The first recipe material named `name`, of any type; null when none.
const Value* recipe_material(const Value& recipe, const std::string& name) {
  if (!recipe.is_object() || !recipe.contains("materials") || !recipe["materials"].is_array())
    return nullptr;
  for (const auto& m : recipe["materials"])
    if (text_at(m, "Name") == name) return &m;
  return nullptr;
}

double current_density(const std::optional<std::string>& silo, const SiloDensities& d) {
  if (!silo) return 1.0;
  const auto it = d.find(*silo);
  return it == d.end() ? 1.0 : it->second.second;
}

}  // namespace

SiloDensities water_densities_for(const WaterInputs& in) {
  return in.legacy_water ? get_water_densities_legacy(in.placements) : in.densities;
}

WaterResult calc_batch_waters(const WaterInputs& in) {
  const SiloDensities legacy = in.legacy_water ? water_densities_for(in) : SiloDensities{};
  const SiloDensities& d = in.legacy_water ? legacy : in.densities;
  const double water_correction = in.water_correction.value_or(0.0);
  const double volume = in.volume;

  auto [liquid, solids] =
      get_pure_water_and_solids(in.recipe, in.placements, d, in.quirk_water_density);
  const double corrected = std::max(liquid + water_correction, 0.0);
  const double in_aggregates =
      get_water_in_aggregates(in.recipe, in.placements, in.moistures, in.quirk_internal_moisture);
  const double in_admixtures = get_water_in_admixtures(in.recipe);
  const double flush = get_flush_water(in.recipe, in.placements, in.structure);
  // A zero volume has no batch to flush; counting the flush as 0 per m3
  // keeps the sums finite (every weight is multiplied by 0 anyway).
  const double flush_per_m3 = volume == 0.0 ? 0.0 : flush / volume;
  const double subtracted = flush_per_m3 + in_aggregates + in_admixtures;
  const double in_aggregates_wc =
      get_water_in_aggregates(in.recipe, in.placements, in.moistures, true);
  const double subtracted_wc = flush_per_m3 + in_aggregates_wc + in_admixtures;

  if (in.legacy_water) {
    if (liquid > 0) {
      const double r = solids / liquid;
      solids = solids + r * water_correction;
      solids = solids - r * subtracted;
    } else {
      solids = 0.0;
    }
  }

  const std::vector<std::string> available =
      get_available_waters(in.recipe, in.placements, in.legacy_water, in.recycled_water_disabled);

  // Keys: a water of the recipe keeps its material's key; the others take
  // the first free "Water<k>". A water without a key could not be dosed, so
  // it takes no part in the distribution.
  std::vector<std::string> taken;
  for (const auto& m :
       in.recipe.is_object() && in.recipe.contains("materials") && in.recipe["materials"].is_array()
           ? in.recipe["materials"]
           : Value::array())
    if (!text_at(m, "Name").empty() && member(m, "_k_orig").is_string())
      taken.push_back(member(m, "_k_orig").get<std::string>());
  std::vector<Value> keys;
  std::vector<std::string> without_key;
  for (const auto& n : available) {
    if (const Value* m = recipe_material(in.recipe, n)) {
      keys.push_back(member(*m, "_k_orig"));
      continue;
    }
    Value key = nullptr;
    for (int k = 1; k <= kMaxWaterKeys; ++k) {
      const std::string candidate = "Water" + std::to_string(k);
      if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) {
        key = candidate;
        taken.push_back(candidate);
        break;
      }
    }
    if (key.is_null()) without_key.push_back(n);
    keys.push_back(key);
  }

  Dict<double> densities_by_name;
  Dict<double> temperatures_by_name;
  for (const auto& n : available) {
    const auto silo = material_name_to_silo(n, in.placements);
    densities_by_name[n] = current_density(silo, d);
    if (silo) {
      const auto t = in.temperatures.find(*silo);
      if (t != in.temperatures.end()) temperatures_by_name[n] = t->second;
    }
  }

  const double reduced = std::max(corrected - subtracted, 0.0);
  const double reduced_wc = std::max(corrected - subtracted_wc, 0.0);
  const auto ratio = calc_water_to_cement_ratio(in.recipe, reduced_wc);
  const double allowed = std::max(solids + in.solids_correction.value_or(0.0), 0.0);

  std::vector<std::string> to_distribute;
  for (const auto& n : available) {
    const bool banned =
        in.banned_waters &&
        std::find(in.banned_waters->begin(), in.banned_waters->end(), n) != in.banned_waters->end();
    const bool keyless = std::find(without_key.begin(), without_key.end(), n) != without_key.end();
    if (!banned && !keyless) to_distribute.push_back(n);
  }
  const Dict<double> distribution =
      recalc_water(reduced, allowed, in.target_temperature, to_distribute, densities_by_name,
                   temperatures_by_name);

  WaterResult out;
  for (std::size_t i = 0; i < available.size(); ++i) {
    const std::string& n = available[i];
    if (keys[i].is_null() && !recipe_material(in.recipe, n)) continue;  // no key: no record
    const auto silo = material_name_to_silo(n, in.placements);
    const Value& placement = silo ? member(in.placements.value(), *silo) : null_value();
    const Value* m = recipe_material(in.recipe, n);
    const auto silo_major = get_index(silo);
    const double density = densities_by_name.at(n);
    const auto got = distribution.find(n);
    const double weight = (got == distribution.end() ? 0.0 : got->second) * volume;

    Value rec = record_with_room(16);
    rec["_type"] = "Water";
    rec["Name"] = n;
    const std::string long_name = m ? text_at(*m, "Long_Name") : std::string{};
    rec["Long_Name"] = !long_name.empty() ? Value(long_name) : member(placement, "name_long");
    Value bin = nullptr;
    if (!in.silo_to_bin.empty() && silo_major && *silo_major != 0) {
      const auto b = in.silo_to_bin.find({"Water", *silo_major});
      if (b != in.silo_to_bin.end()) bin = b->second;
    }
    rec["Bin"] = bin;
    rec["Silo_Major"] = silo_major ? Value(*silo_major) : Value(nullptr);
    rec["Silo_Minor"] = member(placement, "silo_minor");
    rec["Delay"] = m ? member(*m, "Delay") : Value(nullptr);
    rec["Weight"] = weight;
    const Value orig_weight = m ? member(*m, "Weight") : Value(nullptr);
    rec["_weight_orig"] =
        orig_weight.is_number() ? Value(orig_weight.get<double>() * volume) : Value(nullptr);
    rec["_liquids"] = weight * m_to_liquids(density);
    rec["_solids"] = weight * m_to_solids(density);
    rec["Density"] = density;
    const auto t = temperatures_by_name.find(n);
    rec["Temperature"] = t == temperatures_by_name.end() ? Value(nullptr) : Value(t->second);
    rec["_silo"] = silo ? Value(*silo) : Value(nullptr);
    rec["_k_orig"] = keys[i];
    out.records.push_back(std::move(rec));
  }

  Value& md = out.more_data;
  md["batch_water"] = liquid;
  md["batch_water_corr"] = corrected;
  md["batch_water_reduced"] = reduced;
  md["water_in_aggregates"] = in_aggregates;
  md["water_in_admixtures"] = in_admixtures;
  md["solids_corrected"] = allowed;
  md["water_to_cement_ratio"] = ratio ? Value(*ratio) : Value(nullptr);
  if (!without_key.empty()) md["waters_without_key"] = without_key;
  return out;
}

void add_water_final_values(Value& more_data, const Value& materials,
                            const SiloReadings& temperatures, const SiloDensities& densities) {
  std::vector<std::pair<std::optional<double>, double>> temp_mass;
  double liquids = 0.0;
  double solids = 0.0;
  if (materials.is_array())
    for (const auto& m : materials) {
      if (text_at(m, "_type") != "Water") continue;
      const Value w = member(m, "Weight");
      const double weight = w.is_number() ? w.get<double>() : 0.0;
      const Value s = member(m, "_silo");
      const std::optional<std::string> silo =
          s.is_string() ? std::optional(s.get<std::string>()) : std::nullopt;
      std::optional<double> t;
      if (silo) {
        const auto it = temperatures.find(*silo);
        if (it != temperatures.end()) t = it->second;
      }
      temp_mass.emplace_back(t, weight);
      const double density = current_density(silo, densities);
      liquids += weight * m_to_liquids(density);
      solids += weight * m_to_solids(density);
    }
  more_data["water_final_temperature"] = calc_batch_temp2(temp_mass);
  more_data["water_final_liquids"] = liquids;
  more_data["water_final_solids"] = solids;
}

}  // namespace dunra
