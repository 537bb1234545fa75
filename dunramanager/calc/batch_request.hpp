// The material records of one batch request: every recipe material's weight
// for one mixer batch (dry materials scaled to the batch volume, aggregates
// made wet with their silo's moisture, then the water records), the
// weighing-error correction carried from batch to batch, and the plant quirk
// that adjusts delays.
//
// The control channel sends a batch request from these records, the capacity
// checks and the order dialog build the same list without correction. All
// are pure functions of their arguments, so the loop and web threads may call
// them at once.
//
// Worked example: a recipe aggregate of 1000 kg/m3 in a silo at 4 % moisture,
// batch volume 1.5 m3: `_weight_dry` 1500, `Weight` 1500 * ((100 + 4) / 100)
// = 1560, `Humidity` 4.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dunralib/plant/structure.hpp"
#include "dunralib/formats/value.hpp"
#include "dunramanager/calc/water_distribution.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// Everything one batch's material list depends on: the recipe, the batch
// volume V, the operator's corrections, the plant readings and data, the
// water mode and the quirks (see WaterInputs).
using BatchInputs = WaterInputs;

// What one order's batch is computed with beside the plant, its readings and
// the settings.
struct OrderBatchSettings {
  std::optional<double> water_correction = std::nullopt;    // kg/m3
  std::optional<double> solids_correction = std::nullopt;   // kg/m3
  std::optional<double> target_temperature = std::nullopt;  // degrees C
  bool recycled_water_disabled = false;
  std::optional<std::vector<std::string>> banned_waters = std::nullopt;
};

// What every order's batches are computed with: the plant snapshot, its
// live readings and the settings (the water mode, the quirks, the checks).
struct PlantContext {
  const Plant& plant;
  const Readings& readings;
  const Settings& settings;
};

// The state's plant, readings and settings; the state must outlive it.
inline PlantContext plant_context(const ManagerState& state) {
  return {*state.plant, state.readings, state.settings};
}

// The inputs of one batch of `recipe` at `volume` m3 in `plant`'s context.
// The arguments but `order` must outlive the result.
BatchInputs batch_inputs(const PlantContext& plant, const Recipe& recipe, double volume,
                         OrderBatchSettings order);

struct BatchMaterials {
  // Material records in order: the named non-water recipe materials in
  // recipe order (fields `_k_orig`, `_type`, `Name`, `Long_Name`, `Delay`,
  // `Bin`, `Silo_Major`, `Silo_Minor`, `Weight`, `_weight_dry`, and for
  // aggregates `Humidity`, `Internal_Humidity`), then one water record per
  // available water (calc_batch_waters).
  Value materials = Value::array();
  // The water summary of calc_batch_waters with the final water values.
  Value more_data = Value::object();
};

// The same batch as records: the named non-water recipe materials in recipe
// order, then the waters (kind kWater), with the water summary and its final
// values. The records point into the recipe, the placements and the
// structure of `in`, which must outlive the result unchanged.
struct Batch {
  std::vector<BatchRecord> records;
  WaterSummary water;
};

// The material list of one batch as records: no map is built, the request
// file, the dialog and the tools make the exchange records with to_value.
// Never throws on missing plant data: a material without placement has no
// bin and no silo; a silo without moisture counts as dry.
Batch gen_next_batch_request_materials(const BatchInputs& in);
// The exchange records and more_data of a batch.
BatchMaterials to_value(const Batch& batch);

// Water records without a `Delay` of their own that are dosed from a silo
// and are not recipe materials take the greatest `Delay` among the recipe's
// waters (named or not); absent when none has one. Returns the new list.
Value fix_water_delays(const Value& materials, const Value& recipe);
// The same on `materials` itself (no list becomes an empty list).
void fix_water_delays_in_place(Value& materials, const Value& recipe);

// The correction map (material key -> kg) for the batch about to be sent,
// for every named non-water recipe material, by `mode`:
//  kNone      0;
//  kNext      minus the order's `last_error` of the key (0 when absent);
//  kRemaining minus the order's `total_error` of the key, divided by the
//             number of batches of `batch_count` not in `batches_sent`
//             (not divided when none remains).
// Throws dunra::Error "unknown batch_correction <text>" for an unknown mode,
// "unknown batch_correction (absent)" for an absent one.
NumberMap gen_next_batch_request_materials_cor(
    const Recipe& recipe, const OrderParameters& params, std::optional<std::int64_t> batch_count,
    const std::optional<OrUnknown<CorrectionMode>>& mode);

// Every non-water record's weight becomes max(weight + correction of its key,
// 0). Water records, and records without a weight, stay as they are.
void apply_material_error_correction(std::vector<BatchRecord>& records,
                                     const NumberMap& correction);

// The weighing error (material key -> kg, dosed minus requested, aggregates
// compared dry) between a batch request record and the first batch evidence
// record of the same batch (both as read by the exchange record readers).
// Covers non-water request materials with a non-zero `Silo_Major` and a
// numeric `Weight` whose key has an evidence material with a numeric weight.
NumberMap get_error(const Value& batch_request, const Value& batch_evidence);

// Gives all records that reach the same last container before the mixer one
// common delay (the smallest positive present delay; 0 yields to any present
// delay, an absent one to any positive one). Changes `materials` in place
// and returns it; logs the per-container delays and every override at debug
// level.
Value& fix_same_bin_but_different_delay(Value& materials, const StructureDict& structure);

}  // namespace dunra
