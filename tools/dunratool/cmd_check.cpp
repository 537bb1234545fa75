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
#include <charconv>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "command.hpp"
#include "dunralib/error.hpp"
#include "dunralib/json_text.hpp"
#include "dunralib/search_lists.hpp"
#include "dunralib/shm_map.hpp"
#include "dunralib/vemo_map.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/calc/capacity.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/intake.hpp"
#include "dunramanager/state.hpp"
#include "dunramanager/world.hpp"
#include "plant_options.hpp"

namespace dunratool {
namespace {

// Options of `check` beyond the plant options.
const std::vector<std::string> kValueOptions = {
    "--placement-ini",     "--shm-json",          "--batch-volume-limit-override",
    "--water-correction",  "--water-temperature", "--legacy-water"};
const std::vector<std::string> kFlags = {"--uneven", "--continuous", "--recycled-water-disabled",
                                         "--no-check-capacities"};

struct CheckArgs {
  Args rest;  // for parse_plant_args
  std::vector<std::string> flags;
  std::optional<std::vector<std::string>> banned_waters;
};

bool listed(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Takes the flags and the repeatable --banned-water out of the arguments
// (parse_plant_args knows options with one value each), stepping over the
// values of the other options so that a value is never read as an option.
CheckArgs split_args(const Args& args) {
  CheckArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string name = a.substr(0, a.find('='));
    if (listed(kFlags, a)) {
      out.flags.push_back(a);
    } else if (name == "--banned-water") {
      std::string value;
      if (a.size() > name.size()) {
        value = a.substr(name.size() + 1);
      } else {
        if (i + 1 >= args.size()) throw UsageError{"--banned-water needs a NAME"};
        value = args[++i];
      }
      if (value.empty()) throw UsageError{"--banned-water needs a NAME"};
      if (!out.banned_waters) out.banned_waters.emplace();
      out.banned_waters->push_back(value);
    } else {
      out.rest.push_back(a);
      const bool takes_value = listed(kValueOptions, name) || listed(all_plant_options(), name);
      if (takes_value && a == name && i + 1 < args.size()) out.rest.push_back(args[++i]);
    }
  }
  return out;
}

std::optional<double> number_option(const PlantArgs& a, const std::string& name) {
  const auto it = a.extra.find(name);
  if (it == a.extra.end()) return std::nullopt;
  const std::string& text = it->second;
  double x = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (ec != std::errc{} || end != text.data() + text.size())
    throw UsageError{fmt::format("{} needs a number, not '{}'", name, text)};
  return x;
}

dunra::Value text_list(const std::vector<std::string>& list) {
  dunra::Value out = dunra::Value::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

int run_check(const Args& args) {
  const CheckArgs c = split_args(args);
  PlantArgs a = parse_plant_args(c.rest, all_plant_options(), kValueOptions);
  if (a.positional.size() != 1) throw UsageError{"check takes one ORDER_FILE"};
  const std::string order_file = a.positional.front();
  auto flag = [&](const char* f) { return listed(c.flags, f); };
  const auto override_limit = number_option(a, "--batch-volume-limit-override");
  const auto water_correction = number_option(a, "--water-correction");
  const auto water_temperature = number_option(a, "--water-temperature");
  std::optional<bool> legacy_water;
  if (const auto it = a.extra.find("--legacy-water"); it != a.extra.end()) {
    if (it->second != "0" && it->second != "1") throw UsageError{"--legacy-water takes 0 or 1"};
    legacy_water = it->second == "1";
  }
  setup_logging(a.verbose);
  if (!std::filesystem::is_regular_file(order_file))
    throw dunra::Error(fmt::format("{}: no such file", order_file));
  // The state as the manager's start-up leaves it; the configuration's
  // defaults apart from what the options set.
  dunra::ManagerState s = load_world(a);
  if (legacy_water) s.legacy_water = *legacy_water;
  if (flag("--no-check-capacities")) s.check_capacities = false;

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
  if (c.banned_waters) o.banned_waters = c.banned_waters;

  std::optional<double> limit_override;
  if (o.batch_volume_limit_override) limit_override = o.batch_volume_limit_override->value();
  const bool continuous = o.continuous_mode.value_or(false);
  const auto limit = dunra::calc_batch_volume_limit(
      o._recipe, continuous ? std::nullopt : dunra::get_mixer_volume(s._stru), limit_override);

  const dunra::ProblemsAndWarnings pw = dunra::find_problems_and_warnings(
      s, o, s._stru, s._moistures, s._temperatures, s._densities,
      flag("--recycled-water-disabled"), o.banned_waters, limit, s.check_capacities,
      s.show_material_delays_warnings, s._silo_to_bin);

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
