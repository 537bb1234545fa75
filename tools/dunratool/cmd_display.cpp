// dunratool queue / fill: what the operator's pages would show for a saved
// state, before the pages exist. Both read the state file the manager saves,
// load the plant the way the other plant subcommands do (the saved state
// holds no structure, placements or live values) and print JSON: `queue` the
// queue and plant displays, `fill` the order dialog's data for one order
// with the values typed in the dialog given as --input. The control
// channels' operating flags are not saved, so the plant display of a saved
// state shows them as not yet reported (null).
// Example: dunratool fill manager.json B102 --input '{"display_mode": "batch"}'
// lists every material of one batch of order B102, its water distribution,
// its problems and the buttons the dialog would enable.
#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "command.hpp"
#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunramanager/calc/display.hpp"
#include "dunramanager/calc/fill_data.hpp"
#include "dunramanager/state_file.hpp"
#include "plant_options.hpp"

namespace dunratool {
namespace {

const std::vector<std::string> kExtra = {"--placement-ini", "--shm-json"};

// The saved state with the plant of the plant options: the world's plant,
// readings and the plant files it was loaded from. Settings the state file
// holds (water mode, quirks, checks, defaults by recipe) stay as saved.
dunra::ManagerState load_state_with_world(const PlantArgs& a) {
  dunra::ManagerState s = dunra::manager_load_state(a.positional[0]);
  dunra::ManagerState w = load_world(a);
  s.settings.structure_hjson_fn = w.settings.structure_hjson_fn;
  s.settings.base_ini_fn = w.settings.base_ini_fn;
  s.settings.parameters_hjson_fn = w.settings.parameters_hjson_fn;
  s.settings.parameters_ini_fn = w.settings.parameters_ini_fn;
  s.settings.settings_ini_fn = w.settings.settings_ini_fn;
  s.settings.placement_ini_fn = w.settings.placement_ini_fn;
  s.settings._take_moistures_from_silos = w.settings._take_moistures_from_silos;
  s.plant = std::move(w.plant);
  s.readings.moistures = std::move(w.readings.moistures);
  s.readings.temperatures = std::move(w.readings.temperatures);
  s.readings.densities = std::move(w.readings.densities);
  return s;
}

int run_queue(const Args& args) {
  const PlantArgs a = parse_plant_args(args, all_plant_options(), kExtra);
  if (a.positional.size() != 1) throw UsageError{"queue takes one STATE_FILE"};
  setup_logging(a.verbose);
  const dunra::ManagerState s = load_state_with_world(a);
  dunra::Value out = dunra::Value::object();
  out["queue"] = dunra::prepare_queue_display_data(s);
  out["plant"] = dunra::prepare_plant_display_data(s);
  std::cout << dunra::to_json_text(out) << "\n";
  return 0;
}

const Command queue("queue",
                    fmt::format("queue STATE_FILE {} [--placement-ini F] [--shm-json F]",
                                kPlantOptions),
                    "the queue and plant displays of a saved state, as the pages get them",
                    &run_queue);

int run_fill(const Args& args) {
  const PlantArgs a = parse_plant_args(args, all_plant_options(),
                                       {"--placement-ini", "--shm-json", "--input"});
  if (a.positional.size() != 2) throw UsageError{"fill takes STATE_FILE and ORDER_ID"};
  dunra::Value input = dunra::Value::object();
  if (const auto it = a.extra.find("--input"); it != a.extra.end()) {
    try {
      input = dunra::parse_json(it->second);
    } catch (const dunra::Error& e) {
      throw UsageError{fmt::format("--input is not JSON: {}", e.what())};
    }
    if (!input.is_object()) throw UsageError{"--input must be a JSON object"};
  }
  setup_logging(a.verbose);
  const dunra::ManagerState s = load_state_with_world(a);
  const std::string& id = a.positional[1];
  if (!s.order_params.contains(id))
    throw dunra::Error(fmt::format("{}: no order {}", a.positional[0], id));
  std::cout << dunra::to_json_text(dunra::get_fill_data(&s, id, &input)) << "\n";
  return 0;
}

const Command fill(
    "fill",
    fmt::format("fill STATE_FILE ORDER_ID {} [--placement-ini F] [--shm-json F] [--input JSON]",
                kPlantOptions),
    "the order dialog's data for one order of a saved state, with the dialog's typed values "
    "as a JSON object (display_mode, water_correction, banned_waters ...)",
    &run_fill);

}  // namespace
}  // namespace dunratool
