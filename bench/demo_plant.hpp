// The plant the benchmarks compute on: the demo plant400 with the demo
// shared-memory values, a fourth water silo added in memory (rain water,
// 1.02 kg/l at 8 C, in the recycled-water bin) and the recipe of
// bench/orders/bench_recipe.ord (nine dry materials, four waters). Loaded
// once per benchmark program, outside the timed loops; read-only after.
#pragma once

#include <spdlog/spdlog.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dunralib/formats/records.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/calc/readings.hpp"
#include "dunramanager/state.hpp"
#include "dunramanager/world.hpp"

namespace dunra::bench {

// The demo's shared-memory item file ("NAME TYPE [VALUE]" a line, "#"
// comments) as the JSON object MemoryShmMap takes.
inline Value read_shm_items(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot read");
  Value items = Value::object();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, type, value;
    if (!(fields >> name >> type) || name[0] == '#') continue;
    std::getline(fields >> std::ws, value);
    if (type == "$")
      items[name] = value;
    else if (type == "D")
      items[name] = std::stod(value);
    else
      items[name] = std::stoll(value);
  }
  return items;
}

struct Plant {
  ManagerState s;
  Value recipe;
  RecipeRef typed_recipe;           // the same, read once as an order holds it
  std::vector<std::string> waters;  // the recipe's four waters
};

inline Plant load_plant() {
  spdlog::set_level(spdlog::level::warn);  // the world loading's info lines
  const std::string demo = DUNRA_DEMO_DIR;
  const MemoryShmMap shm(read_shm_items(demo + "/shm_items.txt"));
  Plant p;
  p.s.settings.structure_hjson_fn = demo + "/plant400/structure.hjson";
  p.s.settings.parameters_hjson_fn = demo + "/plant400/parameters.hjson";
  p.s.settings.placement_ini_fn = demo + "/plant400/placemnt.ini";
  p.s.settings._take_moistures_from_silos = true;
  p.s = manager_try_load_world(std::move(p.s), shm);

  // The fourth water: a silo like the recycled water's, with its own
  // temperature and density, and the material placed in it.
  PlantLayout layout = p.s.plant->layout();
  Value silo = layout.structure.at("WaterSilo2");
  silo["_index"] = 4;
  silo["temperature"] = 8.0;
  silo["density_current"] = 1.02;
  silo["density_average"] = 1.02;
  silo.erase("thermometer");
  layout.structure["WaterSilo4"] = silo;
  Value placement = layout.placements.at("WaterSilo2");
  placement["name"] = "Voda dešťová";
  placement["name_long"] = "Voda dešťová z nádrže";
  layout.placements["WaterSilo4"] = placement;
  layout.silo_to_bin[{"Water", 4}] = layout.silo_to_bin.at({"Water", 2});
  p.s.plant = make_plant(std::move(layout));
  p.s.readings.temperatures = get_temperatures(p.s.plant->structure(), shm);
  p.s.readings.densities = get_densities(p.s.plant->structure(), shm);

  p.recipe = recipe_from_ini_f(std::string(DUNRA_BENCH_DIR) + "/orders/bench_recipe.ord");
  if (p.recipe.is_null()) throw std::runtime_error("bench_recipe.ord: no Recipe");
  p.typed_recipe = p.recipe;
  for (const auto& m : p.recipe["materials"])
    if (m["_type"] == "Water") p.waters.push_back(m["Name"].get<std::string>());
  return p;
}

inline const Plant& plant() {
  static const Plant p = load_plant();
  return p;
}

}  // namespace dunra::bench
