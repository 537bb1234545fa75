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
  for (const auto& m : materials_of(recipe))
    if (text_view(m, "Name") == name) return &m;
  return nullptr;
}

double current_density(const std::string* silo, const SiloDensities& d) {
  if (!silo) return 1.0;
  const auto it = d.find(*silo);
  return it == d.end() ? 1.0 : it->second.second;
}

}  // namespace

SiloDensities water_densities_for(const WaterInputs& in) {
  return in.legacy_water ? get_water_densities_legacy(in.placements) : in.densities;
}

WaterResult calc_batch_waters(const WaterInputs& in) {
  if (!in.legacy_water) return calc_batch_waters(in, in.densities);
  return calc_batch_waters(in, water_densities_for(in));
}

WaterResult calc_batch_waters(const WaterInputs& in, const SiloDensities& d) {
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
  for (const auto& m : materials_of(in.recipe))
    if (!text_view(m, "Name").empty() && member(m, "_k_orig").is_string())
      taken.push_back(member(m, "_k_orig").get<std::string>());
  // Each water's recipe material and silo, looked up once.
  std::vector<const Value*> recipe_of;
  std::vector<const std::string*> silo_of;
  for (const auto& n : available) {
    recipe_of.push_back(recipe_material(in.recipe, n));
    silo_of.push_back(in.placements.silo_of(n));
  }
  std::vector<Value> keys;
  std::vector<std::string> without_key;
  for (std::size_t i = 0; i < available.size(); ++i) {
    const std::string& n = available[i];
    if (const Value* m = recipe_of[i]) {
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
  for (std::size_t i = 0; i < available.size(); ++i) {
    const std::string& n = available[i];
    const std::string* silo = silo_of[i];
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
    const Value* m = recipe_of[i];
    if (keys[i].is_null() && !m) continue;  // no key: no record
    const std::string* silo = silo_of[i];
    const Value& placement = silo ? member(in.placements.value(), *silo) : null_value();
    const auto silo_major = get_index(silo ? std::optional<std::string>(*silo) : std::nullopt);
    const double density = densities_by_name.at(n);
    const auto got = distribution.find(n);
    const double weight = (got == distribution.end() ? 0.0 : got->second) * volume;

    const std::string long_name = m ? text_at(*m, "Long_Name") : std::string{};
    Value bin = nullptr;
    if (!in.silo_to_bin.empty() && silo_major && *silo_major != 0) {
      const auto b = in.silo_to_bin.find({"Water", *silo_major});
      if (b != in.silo_to_bin.end()) bin = b->second;
    }
    const Value& orig_weight = m ? member(*m, "Weight") : null_value();
    const auto t = temperatures_by_name.find(n);

    Value rec = record_with_room(15);
    add_member(rec, "_type", "Water");
    add_member(rec, "Name", n);
    add_member(rec, "Long_Name", !long_name.empty() ? Value(long_name) : member(placement, "name_long"));
    add_member(rec, "Bin", std::move(bin));
    add_member(rec, "Silo_Major", silo_major ? Value(*silo_major) : Value(nullptr));
    add_member(rec, "Silo_Minor", member(placement, "silo_minor"));
    add_member(rec, "Delay", m ? member(*m, "Delay") : Value(nullptr));
    add_member(rec, "Weight", weight);
    add_member(rec, "_weight_orig",
               orig_weight.is_number() ? Value(orig_weight.get<double>() * volume) : Value(nullptr));
    add_member(rec, "_liquids", weight * m_to_liquids(density));
    add_member(rec, "_solids", weight * m_to_solids(density));
    add_member(rec, "Density", density);
    add_member(rec, "Temperature", t == temperatures_by_name.end() ? Value(nullptr) : Value(t->second));
    add_member(rec, "_silo", silo ? Value(*silo) : Value(nullptr));
    add_member(rec, "_k_orig", keys[i]);
    out.records.push_back(std::move(rec));
  }

  Value& md = out.more_data;
  md.get_ref<Value::object_t&>().reserve(8);
  add_member(md, "batch_water", liquid);
  add_member(md, "batch_water_corr", corrected);
  add_member(md, "batch_water_reduced", reduced);
  add_member(md, "water_in_aggregates", in_aggregates);
  add_member(md, "water_in_admixtures", in_admixtures);
  add_member(md, "solids_corrected", allowed);
  add_member(md, "water_to_cement_ratio", ratio ? Value(*ratio) : Value(nullptr));
  if (!without_key.empty()) add_member(md, "waters_without_key", without_key);
  return out;
}

void add_water_final_values(Value& more_data, const Value& materials,
                            const SiloReadings& temperatures, const SiloDensities& densities) {
  std::vector<std::pair<std::optional<double>, double>> temp_mass;
  double liquids = 0.0;
  double solids = 0.0;
  if (materials.is_array())
    for (const auto& m : materials) {
      if (text_view(m, "_type") != "Water") continue;
      const Value& w = member(m, "Weight");
      const double weight = w.is_number() ? w.get<double>() : 0.0;
      const Value& s = member(m, "_silo");
      const std::string* silo = s.is_string() ? &s.get_ref<const std::string&>() : nullptr;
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
