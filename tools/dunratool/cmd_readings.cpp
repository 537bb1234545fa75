// dunratool readings: what the manager would see of the plant now, through
// the manager's own world check (structure, placements, live values) and
// lookups: moistures, temperatures, densities (also those of the legacy water
// mode), the silo-to-bin map, the mixer volume, and for every placed material
// its silo, bin, scale and last container before the mixer. Live values come
// from the plant's shared-memory table, or from a JSON object with --shm-json.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "command.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/readings.hpp"
#include "dunramanager/state.hpp"
#include "plant_options.hpp"

namespace dunratool {
namespace {

dunra::Value opt(const std::optional<std::string>& s) {
  return s ? dunra::Value(*s) : dunra::Value();
}

dunra::Value readings_value(const dunra::SiloReadings& m) {
  dunra::Value out = dunra::Value::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

dunra::Value densities_value(const dunra::SiloDensities& m) {
  dunra::Value out = dunra::Value::object();
  for (const auto& [k, v] : m) out[k] = dunra::Value::array({v.first, v.second});
  return out;
}

// JSON text like to_json_text's, but an array of plain values (a density
// pair, a [class, silo, bin] row) stays on one line so the output reads like
// a table.
void write_value(std::ostream& out, const dunra::Value& v, int depth) {
  const dunra::JsonStyle one_line{.indent = -1};
  const bool flat_array =
      v.is_array() && !v.empty() &&
      std::none_of(v.begin(), v.end(), [](const dunra::Value& e) { return e.is_structured(); });
  if (!v.is_structured() || v.empty() || flat_array) {
    out << dunra::to_json_text(v, one_line);
    return;
  }
  const std::string inner(2 * (depth + 1), ' ');
  const char* sep = "\n";
  out << (v.is_object() ? "{" : "[");
  for (auto it = v.begin(); it != v.end(); ++it) {
    out << sep << inner;
    if (v.is_object()) out << dunra::to_json_text(dunra::Value(it.key()), one_line) << ": ";
    write_value(out, *it, depth + 1);
    sep = ",\n";
  }
  out << "\n" << std::string(2 * depth, ' ') << (v.is_object() ? "}" : "]");
}

// Each placed material once (by `name`, first placement first), with what the
// batch calculation finds for it.
dunra::Value materials_value(const dunra::ManagerState& s) {
  dunra::Value out = dunra::Value::object();
  for (const auto& [key, placement] : s.plant->placements().items()) {
    if (!placement.is_object()) continue;
    const auto it = placement.find("name");
    if (it == placement.end() || !it->is_string()) continue;
    const std::string name = it->get<std::string>();
    if (out.contains(name)) continue;
    const auto silo = dunra::material_name_to_silo(name, s.plant->placements());
    dunra::Value m = dunra::Value::object();
    m["silo"] = opt(silo);
    m["bin"] = opt(dunra::find_bin_for(silo, s.plant->structure()));
    m["scale"] = silo ? opt(dunra::find_scale_for(*silo, s.plant->structure())) : dunra::Value();
    m["last_container_before_mixer"] =
        silo ? dunra::Value(dunra::_find_last_container_before_mixer(*silo, s.plant->structure()))
             : dunra::Value();
    m["recycled_water"] = dunra::is_water_recycled(name, s.plant->placements());
    out[name] = std::move(m);
  }
  return out;
}

int run_readings(const Args& args) {
  PlantArgs a = parse_plant_args(args, all_plant_options(), {"--placement-ini", "--shm-json"});
  if (!a.positional.empty()) throw UsageError{"readings takes no FILE"};
  setup_logging(a.verbose);
  const dunra::ManagerState s = load_world(a);

  dunra::Value out = dunra::Value::object();
  out["moistures_from_silos"] = s.settings._take_moistures_from_silos;
  out["moistures"] = readings_value(s.readings.moistures);
  out["temperatures"] = readings_value(s.readings.temperatures);
  out["densities"] = densities_value(s.readings.densities);
  out["densities_legacy"] =
      densities_value(dunra::get_water_densities_legacy(s.plant->placements()));
  dunra::Value stb = dunra::Value::array();
  for (const auto& [key, bin] : s.plant->silo_to_bin())
    stb.push_back(dunra::Value::array({key.first, key.second, bin}));
  out["silo_to_bin"] = std::move(stb);
  const auto volume = dunra::get_mixer_volume(s.plant->structure());
  out["mixer_volume"] = volume ? dunra::Value(*volume) : dunra::Value();
  out["materials"] = materials_value(s);
  write_value(std::cout, out, 0);
  std::cout << "\n";
  return 0;
}

const Command readings(
    "readings",
    fmt::format("readings {} [--placement-ini F] [--shm-json F]", kPlantOptions),
    "what the manager would see now: moistures, temperatures, densities, wiring, material lookups "
    "(live values from the shared-memory table, or from the JSON object of --shm-json)",
    &run_readings);

}  // namespace
}  // namespace dunratool
