// dunratool structure / silo-to-bin / placements / parameters: the plant's
// structure, silo-to-bin wiring, placements and parameters as the manager
// reads them. PLANT OPTIONS name the plant files like the manager's own
// options; without any, the files are found through the manager's search
// lists from the working directory (so the tool runs in a manager folder).
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/plant/parameters.hpp"
#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/plant_files.hpp"
#include "dunralib/plant/structure.hpp"
#include "plant_options.hpp"

namespace dunratool {
namespace {

void print(const dunra::Value& v) {
  std::cout << dunra::to_json_text(v) << "\n";
}

int run_structure(const Args& args) {
  PlantArgs a = parse_plant_args(args, all_plant_options());
  if (!a.positional.empty()) throw UsageError{"structure takes no FILE"};
  setup_logging(a.verbose);
  print(dunra::load_structure_helper(resolve(a)));
  return 0;
}

// One [class, silo, bin] a line, so the wiring reads like a table.
void print_silo_to_bin(const dunra::SiloToBin& m) {
  dunra::JsonStyle one_line;
  one_line.indent = -1;
  std::cout << "[";
  const char* sep = "\n  ";
  for (const auto& [key, bin] : m) {
    std::cout << sep
              << dunra::to_json_text(dunra::Value::array({key.first, key.second, bin}), one_line);
    sep = ",\n  ";
  }
  std::cout << (m.empty() ? "]\n" : "\n]\n");
}

int run_silo_to_bin(const Args& args) {
  PlantArgs a = parse_plant_args(args, all_plant_options());
  if (!a.positional.empty()) throw UsageError{"silo-to-bin takes no FILE"};
  setup_logging(a.verbose);
  const auto& g = a.given;
  if (g.base_ini && !g.structure_hjson && !g.settings_ini && !g.parameters_hjson &&
      !g.parameters_ini) {
    print_silo_to_bin(dunra::load_silo_to_bin_mapping(*g.base_ini));
    return 0;
  }
  print_silo_to_bin(dunra::silo_to_bin_from_structure(dunra::load_structure_helper(resolve(a))));
  return 0;
}

void require_file(const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    throw dunra::Error(fmt::format("{}: no such file", file));
}

int run_placements(const Args& args) {
  PlantArgs a = parse_plant_args(args, all_plant_options());
  if (a.positional.size() != 1) throw UsageError{"placements takes one FILE"};
  setup_logging(a.verbose);
  require_file(a.positional[0]);
  // The manager reads placements with the wiring of the loaded structure.
  const auto map = dunra::silo_to_bin_from_structure(dunra::load_structure_helper(resolve(a)));
  print(dunra::placements_from_ini_f(a.positional[0], &map));
  return 0;
}

int run_parameters(const Args& args) {
  PlantArgs a = parse_plant_args(args, {"--base-ini"});
  if (a.positional.size() != 1) throw UsageError{"parameters takes one FILE"};
  setup_logging(a.verbose);
  require_file(a.positional[0]);
  // With base.ini: as the older plant kind's structure builder reads it, with
  // base.ini's wiring; without: as the newer plant kind reads it.
  if (a.given.base_ini) {
    const auto map = dunra::load_silo_to_bin_mapping(*a.given.base_ini);
    print(dunra::parameters_from_ini_f(a.positional[0], &map));
  } else {
    print(dunra::parameters_from_ini_f(a.positional[0]));
  }
  return 0;
}

const Command structure("structure", fmt::format("structure {}", kPlantOptions),
                        "the plant structure as the manager loads it", &run_structure);
const Command silo_to_bin(
    "silo-to-bin", fmt::format("silo-to-bin {}", kPlantOptions),
    "the silo-to-bin wiring as [class, silo, bin] (with --base-ini alone: from base.ini's outputs)",
    &run_silo_to_bin);
const Command placements("placements", fmt::format("placements FILE {}", kPlantOptions),
                         "the placement map of FILE, with the plant's wiring", &run_placements);
const Command parameters("parameters", "parameters FILE [--base-ini F] [--verbose]",
                         "the parameter map of FILE (with base.ini's wiring when given)",
                         &run_parameters);

}  // namespace
}  // namespace dunratool
