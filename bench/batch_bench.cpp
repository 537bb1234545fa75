// Benchmarks of the batch calculation that the loop thread runs for every batch
// request and the capacity checks run for the queued orders about once a
// second: the material list of one batch as records
// (gen_next_batch_request_materials), the same corrected and turned into the
// request file's exchange records (request_records), and the water
// distribution alone (recalc_water), the part whose cost grows
// with the number of waters (20 halving steps per pair of water groups).
//
// Inputs: the demo plant400 with the demo shared-memory values, and
// bench/orders/bench_recipe.ord, a winter recipe of nine dry materials (four
// aggregates, two cements, fly ash, two admixtures) and four waters. The demo
// plant has three water silos; a fourth (rain water, 1.02 kg/l at 8 C, in the
// recycled-water bin) is added in memory so that the distribution sees four
// groups. Everything is loaded once, outside the timed loops.
//
// Run: cmake --build <build> --target batch_bench && <build>/bench/batch_bench
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dunralib/formats/records.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/calc/batch_request.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/readings.hpp"
#include "dunramanager/calc/water.hpp"
#include "dunramanager/state.hpp"
#include "dunramanager/world.hpp"
#include "demo_plant.hpp"

namespace {

using dunra::Value;
using dunra::bench::Plant;
using dunra::bench::plant;

constexpr double kBatchVolume = 3.0;         // the demo mixer's volume
constexpr double kWaterCorrection = 4.0;     // kg/m3, as an operator might set it
constexpr double kTargetTemperature = 25.0;  // the recipe's Water_Temperature

dunra::BatchInputs inputs(const Plant& p, bool legacy_water) {
  return dunra::BatchInputs{
      .recipe = *p.typed_recipe,
      .volume = kBatchVolume,
      .water_correction = kWaterCorrection,
      .solids_correction = std::nullopt,
      .target_temperature = kTargetTemperature,
      .recycled_water_disabled = false,
      .banned_waters = std::nullopt,
      .temperatures = p.s.readings.temperatures,
      .densities = p.s.readings.densities,
      .moistures = p.s.readings.moistures,
      .plant = *p.s.plant,
      .legacy_water = legacy_water,
      .quirk_internal_moisture = false,
      .quirk_water_density = false,
  };
}

// The recipe must reach the calculation as described above, or the figures
// would measure something else. The number of waters that get a share is
// shown with the figures ("waters_dosed").
bool fixture_ok(benchmark::State& state, const Plant& p, const dunra::BatchMaterials& b) {
  std::size_t dry = 0, waters_dosed = 0;
  for (const auto& m : b.materials) {
    if (m["_type"] != "Water")
      ++dry;
    else if (m["Weight"].get<double>() > 0)
      ++waters_dosed;
  }
  state.counters["waters_dosed"] = static_cast<double>(waters_dosed);
  if (p.waters.size() != 4 || dry != 9 || waters_dosed < 2) {
    state.SkipWithError("bench recipe or plant not as expected");
    return false;
  }
  return true;
}

// Arg: legacy_water (1, the manager's default: legacy densities from the
// placements; 0: the densities read from the plant).
void BM_gen_next_batch_request_materials(benchmark::State& state) {
  const Plant& p = plant();
  const dunra::BatchInputs in = inputs(p, state.range(0) != 0);
  if (!fixture_ok(state, p, dunra::to_value(dunra::gen_next_batch_request_materials(in)))) return;
  for (auto _ : state) {
    dunra::Batch b = dunra::gen_next_batch_request_materials(in);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_gen_next_batch_request_materials)->ArgName("legacy_water")->Arg(1)->Arg(0);

// The same batch with the weighing-error correction and its exchange records,
// as the control channel builds them for the request file.
void BM_request_records(benchmark::State& state) {
  const Plant& p = plant();
  const dunra::BatchInputs in = inputs(p, state.range(0) != 0);
  if (!fixture_ok(state, p, dunra::to_value(dunra::gen_next_batch_request_materials(in)))) return;
  dunra::NumberMap correction;
  for (const auto& r : dunra::gen_next_batch_request_materials(in).records)
    if (!r.is_water()) correction[std::string(r.key_text())] = -1.5;
  for (auto _ : state) {
    dunra::Batch b = dunra::gen_next_batch_request_materials(in);
    dunra::apply_material_error_correction(b.records, correction);
    dunra::BatchMaterials m = dunra::to_value(b);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_request_records)->ArgName("legacy_water")->Arg(1)->Arg(0);

// The distribution of the recipe's reduced liquid over the four waters with
// the densities read from the plant (four groups: 0.99, 1.0, 1.02, 1.06 kg/l)
// and the allowed solids of the same batch. Arg: target temperature (0: none).
void BM_recalc_water(benchmark::State& state) {
  const Plant& p = plant();
  const dunra::BatchMaterials b =
      dunra::to_value(dunra::gen_next_batch_request_materials(inputs(p, false)));
  if (!fixture_ok(state, p, b)) return;
  const double liquid = b.more_data["batch_water_reduced"].get<double>();
  const double allowed_solids = b.more_data["solids_corrected"].get<double>();
  dunra::Dict<double> densities, temperatures;
  for (const auto& name : p.waters) {
    const std::string silo =
        dunra::material_name_to_silo(name, p.s.plant->placement_index()).value();
    densities[name] = p.s.readings.densities.at(silo).second;
    temperatures[name] = p.s.readings.temperatures.at(silo);
  }
  const std::optional<double> target =
      state.range(0) != 0 ? std::optional<double>(static_cast<double>(state.range(0)))
                          : std::nullopt;
  for (auto _ : state) {
    dunra::Dict<double> r =
        dunra::recalc_water(liquid, allowed_solids, target, p.waters, densities, temperatures);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_recalc_water)->ArgName("target_temperature")->Arg(0)->Arg(25);

}  // namespace

BENCHMARK_MAIN();
