/*
 * Builds the water records and summary of one batch. It sums the recipe's water, applies the
 * operator's correction, subtracts the water brought by aggregates, admixtures and flushes, and
 * lists the available waters. It then gives each water a dosing key and hands the reduced liquid
 * to distribute_water. The outer calc_batch_waters overloads choose the density table and turn the
 * WaterBatch into Values, while the innermost one does the work. water_final_values and
 * add_water_final_values compute the mass-weighted temperature, liquids and solids of weighed
 * water materials.
 */
#include "dunramanager/calc/water_distribution.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "dunramanager/calc/density.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/calc/water.hpp"

namespace dunra {
namespace {

// Own keys are tried as Water1 up to Water19; a water that finds all of them taken gets no key.
constexpr int kMaxWaterKeys = 19;

// The first recipe material named `name`, of any type; nullptr when none.
const RecipeMaterial* recipe_material(const RecipeView& recipe, std::string_view name) {
  for (const auto& m : recipe.materials)
    if (m.name == name) return &m;
  return nullptr;
}

// Uses the second element of the silo's density pair. Without a silo or a reading the density is
// 1.0.
double current_density(const std::string* silo, const SiloDensities& d) {
  if (!silo) return 1.0;
  const auto it = d.find(*silo);
  return it == d.end() ? 1.0 : it->second.second;
}

}  // namespace

const SiloDensities& water_densities_for(const WaterInputs& in) {
  // In legacy mode the densities come from the plant rather than from the inputs.
  return in.legacy_water ? in.plant.legacy_water_densities() : in.densities;
}

WaterResult calc_batch_waters(const WaterInputs& in) {
  // Outside legacy mode water_densities_for would return in.densities anyway, so both paths agree.
  if (!in.legacy_water) return calc_batch_waters(in, in.densities);
  return calc_batch_waters(in, water_densities_for(in));
}

WaterResult calc_batch_waters(const WaterInputs& in, const SiloDensities& d) {
  // The batch holds views and pointers into in and the plant, so it is turned into Values here
  // while they are alive.
  const WaterBatch batch = calc_batch_waters(in, in.recipe.view(in.plant.placement_index()), d);
  WaterResult out;
  out.records = to_value(batch.records);
  out.more_data = to_value(batch.summary);
  return out;
}

WaterBatch calc_batch_waters(const WaterInputs& in, const RecipeView& recipe,
                             const SiloDensities& d) {
  const double water_correction = in.water_correction.value_or(0.0);
  const double volume = in.volume;

  // quirk_water_density makes every kg of recipe water count as liquid.
  auto [liquid, solids] = get_pure_water_and_solids(recipe, d, in.quirk_water_density);
  // A negative correction larger than the recipe water is cut at 0.
  const double corrected = std::max(liquid + water_correction, 0.0);
  const double in_aggregates =
      get_water_in_aggregates(recipe, in.moistures, in.quirk_internal_moisture);
  const double in_admixtures = get_water_in_admixtures(recipe);
  const double flush = get_flush_water(recipe, in.plant);
  // A zero volume has no batch to flush; counting the flush as 0 per m3
  // keeps the sums finite (every weight is multiplied by 0 anyway).
  const double flush_per_m3 = volume == 0.0 ? 0.0 : flush / volume;
  const double subtracted = flush_per_m3 + in_aggregates + in_admixtures;
  const double in_aggregates_wc =
      in.quirk_internal_moisture ? in_aggregates : get_water_in_aggregates(recipe, in.moistures, true);
  const double subtracted_wc = flush_per_m3 + in_aggregates_wc + in_admixtures;

  if (in.legacy_water) {
    if (liquid > 0) {
      const double r = solids / liquid;
      // In legacy mode solids follow the liquid at the recipe's solids-per-liquid ratio. For
      // example, 100 liquid, 5 solids, correction 10 and 20 subtracted give r = 0.05 and solids 5
      // + 0.5 - 1 = 4.5.
      solids = solids + r * water_correction;
      solids = solids - r * subtracted;
    } else {
      // Without liquid there is no ratio, so the solids are 0.
      solids = 0.0;
    }
  }

  const std::vector<std::string_view> available = get_available_waters(
      recipe, in.plant.placement_index(), in.legacy_water, in.recycled_water_disabled);
  const std::size_t n_available = available.size();

  // Each water's recipe material, silo and placement, looked up once.
  std::vector<const RecipeMaterial*> recipe_of(n_available);
  std::vector<std::pair<const std::string*, const Value*>> silo_of(n_available);
  for (std::size_t i = 0; i < n_available; ++i) {
    recipe_of[i] = recipe_material(recipe, available[i]);
    silo_of[i] = in.plant.placement_index().silo_and_placement_of(available[i]);
  }

  // Keys: a water of the recipe keeps its material's key; the others take
  // the first free "Water<k>". A water without a key could not be dosed, so
  // it takes no part in the distribution.
  std::vector<std::string> own_keys(n_available);
  std::vector<bool> keyless(n_available, false);
  {
    std::vector<std::string_view> taken;
    for (const auto& m : recipe.materials)
      if (!m.name.empty() && m.key->is_string())
        taken.emplace_back(m.key->get_ref<const std::string&>());
    for (std::size_t i = 0; i < n_available; ++i) {
      if (recipe_of[i]) continue;
      for (int k = 1; k <= kMaxWaterKeys; ++k) {
        std::string candidate = "Water" + std::to_string(k);
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) {
          own_keys[i] = std::move(candidate);
          taken.emplace_back(own_keys[i]);  // own_keys does not grow: the view stays valid
          break;
        }
      }
      // Only waters outside the recipe reach this line, so a recipe water is never keyless.
      keyless[i] = own_keys[i].empty();
    }
  }

  std::vector<double> density_of(n_available);
  std::vector<std::optional<double>> temperature_of(n_available);
  for (std::size_t i = 0; i < n_available; ++i) {
    const std::string* silo = silo_of[i].first;
    density_of[i] = current_density(silo, d);
    if (silo) {
      const auto t = in.temperatures.find(*silo);
      if (t != in.temperatures.end()) temperature_of[i] = t->second;
    }
  }

  // reduced is what gets dosed; reduced_wc only feeds the water-to-cement ratio.
  const double reduced = std::max(corrected - subtracted, 0.0);
  const double reduced_wc = std::max(corrected - subtracted_wc, 0.0);
  const auto ratio = calc_water_to_cement_ratio(recipe, reduced_wc);
  // The allowed solids are the recipe solids, possibly scaled in legacy mode, plus the solids
  // correction, never below 0.
  const double allowed = std::max(solids + in.solids_correction.value_or(0.0), 0.0);

  std::vector<WaterCandidate> to_distribute;
  for (std::size_t i = 0; i < n_available; ++i) {
    const std::string_view n = available[i];
    const bool banned =
        in.banned_waters &&
        std::find(in.banned_waters->begin(), in.banned_waters->end(), n) != in.banned_waters->end();
    // The candidate id is the index into available, so share[i] lines up with it. Banned waters
    // keep a share of 0 but still get a record.
    if (!banned && !keyless[i]) to_distribute.push_back({i, density_of[i], temperature_of[i]});
  }
  std::vector<double> share(n_available, 0.0);
  for (const auto& [i, s] :
       distribute_water(reduced, allowed, in.target_temperature, to_distribute))
    share[i] = s;

  WaterBatch out;
  out.records.reserve(n_available);
  for (std::size_t i = 0; i < n_available; ++i) {
    const RecipeMaterial* m = recipe_of[i];
    // Keyless implies not in the recipe, so this drops every keyless water; such waters are listed
    // in the summary instead.
    if (keyless[i] && !m) continue;  // no key: no record
    const auto [silo, placement] = silo_of[i];
    const auto silo_major = get_index(silo ? std::optional<std::string>(*silo) : std::nullopt);
    const double density = density_of[i];
    // The share is per m3 and the weight is per batch: 40 kg/m3 over 2.5 m3 gives 100 kg.
    const double weight = share[i] * volume;

    BatchRecord rec;
    rec.kind = BatchRecord::Kind::kWater;
    rec.name = available[i];
    if (m) {
      rec.long_name = m->long_name;
      rec.delay = m->delay;
      rec.key = m->key;
      // The recipe's own weight per m3 times the volume, kept beside the distributed weight.
      if (m->weight->is_number()) rec.weight_orig = m->weight->get<double>() * volume;
    }
    rec.own_key = std::move(own_keys[i]);
    if (placement) {
      // The record keeps pointers into the placement Value, so it must not outlive the plant's
      // placement index.
      rec.placement_long_name = &member(*placement, "name_long");
      rec.silo_minor = &member(*placement, "silo_minor");
    }
    // A silo_major that is absent or 0 gives no bin number.
    if (silo_major && *silo_major != 0) rec.bin = in.plant.bin_number("Water", *silo_major);
    rec.silo_major = silo_major;
    rec.weight = weight;
    rec.liquids = weight * m_to_liquids(density);
    rec.solids = weight * m_to_solids(density);
    rec.density = density;
    rec.temperature = temperature_of[i];
    rec.silo = silo;
    out.records.push_back(std::move(rec));
  }

  WaterSummary& sum = out.summary;
  // batch_water is the recipe liquid before the correction and the subtractions.
  sum.batch_water = liquid;
  sum.batch_water_corr = corrected;
  sum.batch_water_reduced = reduced;
  sum.water_in_aggregates = in_aggregates;
  sum.water_in_admixtures = in_admixtures;
  sum.solids_corrected = allowed;
  sum.water_to_cement_ratio = ratio;
  for (std::size_t i = 0; i < n_available; ++i)
    if (keyless[i]) sum.waters_without_key.push_back(available[i]);
  return out;
}

Value to_value(const WaterSummary& sum) {
  // Room for the seven fixed members, the optional list and the three final values: 11.
  Value md = record_with_room(11);
  add_member(md, "batch_water", sum.batch_water);
  add_member(md, "batch_water_corr", sum.batch_water_corr);
  add_member(md, "batch_water_reduced", sum.batch_water_reduced);
  add_member(md, "water_in_aggregates", sum.water_in_aggregates);
  add_member(md, "water_in_admixtures", sum.water_in_admixtures);
  add_member(md, "solids_corrected", sum.solids_corrected);
  add_member(md, "water_to_cement_ratio", or_null(sum.water_to_cement_ratio));
  if (!sum.waters_without_key.empty()) {
    Value names = Value::array();
    for (const auto n : sum.waters_without_key) names.push_back(std::string(n));
    add_member(md, "waters_without_key", std::move(names));
  }
  // Final values are written only when they have been set.
  if (sum.final_values) {
    add_member(md, "water_final_temperature", sum.final_values->temperature);
    add_member(md, "water_final_liquids", sum.final_values->liquids);
    add_member(md, "water_final_solids", sum.final_values->solids);
  }
  return md;
}

WaterFinalValues water_final_values(
    const std::vector<std::pair<double, const std::string*>>& weight_silo,
    const SiloReadings& temperatures, const SiloDensities& densities) {
  std::vector<std::pair<std::optional<double>, double>> temp_mass;
  temp_mass.reserve(weight_silo.size());
  WaterFinalValues f;
  for (const auto& [weight, silo] : weight_silo) {
    std::optional<double> t;
    if (silo) {
      const auto it = temperatures.find(*silo);
      if (it != temperatures.end()) t = it->second;
    }
    temp_mass.emplace_back(t, weight);
    const double density = current_density(silo, densities);
    f.liquids += weight * m_to_liquids(density);
    f.solids += weight * m_to_solids(density);
  }
  f.temperature = calc_batch_temp2(temp_mass);
  return f;
}

void add_water_final_values(Value& more_data, const Value& materials,
                            const SiloReadings& temperatures, const SiloDensities& densities) {
  std::vector<std::pair<double, const std::string*>> weight_silo;
  if (materials.is_array())
    for (const auto& m : materials) {
      // Only _type "Water" entries of an array are read. A missing weight counts as 0 and a
      // non-text silo as none.
      if (text_view(m, "_type") != "Water") continue;
      const Value& w = member(m, "Weight");
      const Value& s = member(m, "_silo");
      weight_silo.emplace_back(w.is_number() ? w.get<double>() : 0.0,
                               s.is_string() ? &s.get_ref<const std::string&>() : nullptr);
    }
  const WaterFinalValues f = water_final_values(weight_silo, temperatures, densities);
  // Assignment replaces any earlier final values in more_data.
  more_data["water_final_temperature"] = f.temperature;
  more_data["water_final_liquids"] = f.liquids;
  more_data["water_final_solids"] = f.solids;
}

}  // namespace dunra
