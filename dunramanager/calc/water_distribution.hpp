// The water records of one batch: from the recipe, the plant readings and the
// operator's corrections to one record per available water with its weight,
// liquids, solids and key, and the summary `more_data` that the order dialog
// shows. The batch request generation, the capacity checks and the order
// dialog call it; pure, so the loop and web threads may call it at once.
//
// Worked example: recipe water 160 kg/m3 of clean water, correction +5,
// 1200 kg/m3 of aggregate at 4 % moisture: liquid 160, corrected 165, water
// in aggregates 48 (1200 * (4 - 0) / 100), reduced 117; the one clean water
// with a temperature gets a record of 117 * V kg.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/structure.hpp"
#include "dunramanager/calc/batch_record.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/readings.hpp"
#include "dunramanager/calc/recipe_view.hpp"
#include "dunramanager/order_file.hpp"
#include "dunramanager/plant.hpp"

namespace dunra {

struct WaterInputs {
  const Recipe& recipe;
  double volume = 1.0;                       // V, m3; the weights' multiplier
  std::optional<double> water_correction;    // kg/m3; absent counts as 0
  std::optional<double> solids_correction;   // kg/m3; absent counts as 0
  std::optional<double> target_temperature;  // degrees C; 0 counts as absent
  bool recycled_water_disabled = false;
  std::optional<std::vector<std::string>> banned_waters;
  const SiloReadings& temperatures;
  const SiloDensities& densities;  // read from the plant; unused in legacy mode
  const SiloReadings& moistures;
  const Plant& plant;  // structure, wiring, placements
  bool legacy_water = true;
  bool quirk_internal_moisture = false;
  bool quirk_water_density = false;
};

struct WaterResult {
  Value records = Value::array();  // one water record per available water
  // "batch_water", "batch_water_corr", "batch_water_reduced",
  // "water_in_aggregates", "water_in_admixtures", "solids_corrected",
  // "water_to_cement_ratio" (null when the recipe has no cement), and
  // "waters_without_key" (names, present only when some water got no key).
  Value more_data = Value::object();
};

// The final values of a batch's waters (add_water_final_values).
struct WaterFinalValues {
  double temperature = 0.0;
  double liquids = 0.0;
  double solids = 0.0;
};

// The summary of WaterResult::more_data as numbers.
struct WaterSummary {
  double batch_water = 0.0;
  double batch_water_corr = 0.0;
  double batch_water_reduced = 0.0;
  double water_in_aggregates = 0.0;
  double water_in_admixtures = 0.0;
  double solids_corrected = 0.0;
  std::optional<double> water_to_cement_ratio;
  std::vector<std::string_view> waters_without_key;
  std::optional<WaterFinalValues> final_values;  // set once the records are final
};

// The water records (BatchRecord of kind kWater) and their summary.
struct WaterBatch {
  std::vector<BatchRecord> records;
  WaterSummary summary;
};

// The water densities the computation uses: the legacy densities from the
// placements in the legacy mode (made once with the plant snapshot), else
// `densities`.
const SiloDensities& water_densities_for(const WaterInputs& in);

// Steps from the recipe's water to the water records (fields `_type`,
// `Name`, `Long_Name`, `Bin`, `Silo_Major`, `Silo_Minor`, `Delay`, `Weight`,
// `_weight_orig`, `_liquids`, `_solids`, `Density`, `Temperature`, `_silo`,
// `_k_orig`, in that order). A water outside the recipe takes the first free
// key "Water1".."Water19"; when none is free it gets no record and no water
// (it is left out of the distribution, so the liquid goes to the others) and
// its name is listed in more_data's "waters_without_key". A zero volume
// counts the flush water per m3 as 0. Never throws on missing data: each
// absent value takes its stated default.
WaterResult calc_batch_waters(const WaterInputs& in);
// The same with the densities of water_densities_for(in) already at hand.
WaterResult calc_batch_waters(const WaterInputs& in, const SiloDensities& water_densities);
// The same as records that point into the inputs; `recipe` is the view of
// in.recipe through in.placements.
WaterBatch calc_batch_waters(const WaterInputs& in, const RecipeView& recipe,
                             const SiloDensities& water_densities);

// The more_data map of a summary: the keys of WaterResult::more_data, then
// the final values' keys when they are set.
Value to_value(const WaterSummary& summary);

// The final values over (Weight, `_silo`) of each water record in order;
// see add_water_final_values.
WaterFinalValues water_final_values(
    const std::vector<std::pair<double, const std::string*>>& weight_silo,
    const SiloReadings& temperatures, const SiloDensities& densities);

// Adds "water_final_temperature", "water_final_liquids" and
// "water_final_solids" to `more_data` from the records of `_type` "Water" in
// `materials` (after any delay fixes): the mean temperature of their
// `Weight`s at their `_silo`'s temperature, and the sums of Weight *
// m_to_liquids / m_to_solids of the silo's current density in `densities`
// (1.0 when missing), in record order.
void add_water_final_values(Value& more_data, const Value& materials,
                            const SiloReadings& temperatures, const SiloDensities& densities);

}  // namespace dunra
