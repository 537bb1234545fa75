// dunratool check: the problems and warnings of one order file as the manager
// would find them while a control channel is free. The plant comes through the
// manager's own world loading (structure, placements, live values from the
// shared-memory table or from the JSON object of --shm-json), the order
// through the manager's own intake (so it gets the same starting parameters),
// and the batch volume limit from the recipe, the mixer volume (not in
// continuous mode) and the override. The options stand for what the operator
// may set on the order and for the plant's flags.
//
// Example: dunratool check B105.ord --structure-hjson structure.hjson
//   --parameters-hjson parameters.hjson --placement-ini placemnt.ini
//   --shm-json shm.json
// prints {"problems": ["{not_placed}: ..."], "warnings": [], "batch_volume_limit": 3.0}.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "command.hpp"
#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/calc/capacity.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/intake.hpp"
#include "dunramanager/state.hpp"
#include "plant_options.hpp"

namespace dunratool {
namespace {

dunra::Value text_list(const std::vector<std::string>& list) {
  dunra::Value out = dunra::Value::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

int run_check(const Args& args) {
  const PlantArgs a = parse_plant_args(
      args, all_plant_options(),
      {"--placement-ini", "--shm-json", "--batch-volume-limit-override", "--water-correction",
       "--water-temperature", "--legacy-water"},
      {"--uneven", "--continuous", "--recycled-water-disabled", "--no-check-capacities"},
      {"--banned-water"});
  if (a.positional.size() != 1) throw UsageError{"check takes one ORDER_FILE"};
  const std::string order_file = a.positional.front();
  auto flag = [&](const char* f) { return a.flags.contains(f); };
  const auto override_limit = number_option(a, "--batch-volume-limit-override");
  const auto water_correction = number_option(a, "--water-correction");
  const auto water_temperature = number_option(a, "--water-temperature");
  const auto legacy_water = zero_one_option(a, "--legacy-water");
  setup_logging(a.verbose);
  if (!std::filesystem::is_regular_file(order_file))
    throw dunra::Error(fmt::format("{}: no such file", order_file));
  // The state as the manager's start-up leaves it; the configuration's
  // defaults apart from what the options set.
  dunra::ManagerState s = load_world(a);
  if (legacy_water) s.settings.legacy_water = *legacy_water;
  if (flag("--no-check-capacities")) s.settings.check_capacities = false;

  bool accepted = false;
  std::tie(s, accepted) = dunra::manager_load_order(std::move(s), order_file);
  if (!accepted || s.queue.empty())
    throw dunra::Error(fmt::format("{}: not an order file (run with --verbose to see why)", order_file));
  dunra::OrderParameters o = s.order_params.at(s.queue.back());

  // What the operator may have set in the order dialog.
  if (flag("--uneven")) o.uneven_batches = true;
  if (flag("--continuous")) o.continuous_mode = true;
  if (water_correction) o.water_correction = *water_correction;
  if (water_temperature) o.water_temperature = *water_temperature;
  if (override_limit) o.batch_volume_limit_override = *override_limit;
  if (const auto it = a.repeated.find("--banned-water"); it != a.repeated.end())
    o.banned_waters = it->second;

  std::optional<double> limit_override;
  if (o.batch_volume_limit_override) limit_override = o.batch_volume_limit_override->value();
  const bool continuous = o.continuous_mode.value_or(false);
  const auto limit = dunra::calc_batch_volume_limit(
      o._recipe.record(), continuous ? std::nullopt : dunra::get_mixer_volume(s.plant->structure()),
      limit_override);

  const dunra::ProblemsAndWarnings pw = dunra::find_problems_and_warnings(
      dunra::plant_context(s), o, dunra::recipe_defaults(s, (*o._recipe)["Number"]),
      {.recycled_water_disabled = flag("--recycled-water-disabled"),
       .banned_waters = o.banned_waters},
      limit);

  dunra::Value out = dunra::Value::object();
  out["problems"] = text_list(pw.problems);
  out["warnings"] = text_list(pw.warnings);
  out["batch_volume_limit"] = limit ? dunra::Value(*limit) : dunra::Value();
  std::cout << dunra::to_json_text(out) << "\n";
  return 0;
}

const Command check(
    "check",
    fmt::format("check ORDER_FILE {} [--placement-ini F] [--shm-json F] "
                "[--batch-volume-limit-override L] [--uneven] [--continuous] "
                "[--water-correction X] [--water-temperature T] [--recycled-water-disabled] "
                "[--banned-water NAME]... [--no-check-capacities] [--legacy-water 0|1]",
                kPlantOptions),
    "the problems and warnings of an order as the manager would find them while a channel is free "
    "(live values from the shared-memory table, or from the JSON object of --shm-json)",
    &run_check);

}  // namespace
}  // namespace dunratool
