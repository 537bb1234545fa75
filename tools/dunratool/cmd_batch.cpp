// dunratool batch / split: what the manager would compute for one batch of an
// order, and how it would split an order's volume into batches. `batch` loads
// the plant the way the manager's start-up does (structure, placements, live
// values, moistures from the silos' display items on plants with
// structure.hjson), reads the order file's "Recipe" the way the order intake
// does and prints every field of every material record with the water summary,
// so a commissioning engineer can answer "why did the plant dose this much
// water?". Example: a sand of 1000 kg/m3 in a silo at 4 % moisture with
// --volume 1.5 gives `_weight_dry` 1500 and `Weight` 1560, and the 60 kg of
// water it brings appear in more_data's "water_in_aggregates" (40 kg per m3)
// and are missing from the water records.
#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/records.hpp"
#include "dunramanager/calc/batch_request.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/state.hpp"
#include "plant_options.hpp"

namespace dunratool {
namespace {

// The order file's "Recipe" as the order intake reads it (materials with
// `_k_orig` and `_type`). A file without one cannot be computed.
dunra::Value read_recipe(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw dunra::Error(fmt::format("{}: no such file", path));
  dunra::Value recipe = dunra::recipe_from_ini_f(path);
  if (recipe.is_null()) throw dunra::Error(fmt::format("{}: no \"Recipe\" section", path));
  return recipe;
}

// {"materials": [...], "more_data": {...}} with one material record a line,
// so the batch reads like a table of what is dosed.
void print_batch(const dunra::BatchMaterials& b) {
  dunra::JsonStyle one_line;
  one_line.indent = -1;
  std::cout << "{\n  \"materials\": [";
  const char* sep = "\n    ";
  for (const auto& m : b.materials) {
    std::cout << sep << dunra::to_json_text(m, one_line);
    sep = ",\n    ";
  }
  std::cout << (b.materials.empty() ? "],\n" : "\n  ],\n");
  std::cout << "  \"more_data\": {";
  sep = "\n    ";
  for (auto it = b.more_data.begin(); it != b.more_data.end(); ++it) {
    std::cout << sep << dunra::to_json_text(dunra::Value(it.key()), one_line) << ": "
              << dunra::to_json_text(*it, one_line);
    sep = ",\n    ";
  }
  std::cout << (b.more_data.empty() ? "}\n}\n" : "\n  }\n}\n");
}

int run_batch(const Args& args) {
  const PlantArgs a = parse_plant_args(
      args, all_plant_options(),
      {"--placement-ini", "--shm-json", "--volume", "--water-correction", "--solids-correction",
       "--water-temperature", "--legacy-water"},
      {"--recycled-water-disabled", "--quirk-internal-moisture", "--quirk-water-density"},
      {"--banned-water"});
  if (a.positional.size() != 1) throw UsageError{"batch takes one ORDER_FILE"};
  const auto volume = number_option(a, "--volume", Range::kPositive);
  if (!volume) throw UsageError{"batch needs --volume V"};
  std::optional<std::vector<std::string>> banned_waters;
  if (const auto it = a.repeated.find("--banned-water"); it != a.repeated.end())
    banned_waters = it->second;
  auto flag = [&](const char* f) { return a.flags.contains(f); };
  setup_logging(a.verbose);

  const dunra::Recipe recipe(read_recipe(a.positional[0]));
  dunra::ManagerState s = load_world(a);
  s.settings.legacy_water = zero_one_option(a, "--legacy-water").value_or(true);
  s.settings.quirk_internal_moisture = flag("--quirk-internal-moisture");
  s.settings.quirk_water_density = flag("--quirk-water-density");
  const dunra::BatchInputs in =
      dunra::batch_inputs(dunra::plant_context(s), recipe, *volume,
                          {.water_correction = number_option(a, "--water-correction"),
                           .solids_correction = number_option(a, "--solids-correction"),
                           .target_temperature = number_option(a, "--water-temperature"),
                           .recycled_water_disabled = flag("--recycled-water-disabled"),
                           .banned_waters = banned_waters});
  print_batch(dunra::to_value(dunra::gen_next_batch_request_materials(in)));
  return 0;
}

const Command batch(
    "batch",
    fmt::format("batch ORDER_FILE {} [--placement-ini F] [--shm-json F] --volume V "
                "[--water-correction X] [--solids-correction X] [--water-temperature T] "
                "[--recycled-water-disabled] [--banned-water NAME]... [--legacy-water 0|1] "
                "[--quirk-internal-moisture] [--quirk-water-density]",
                kPlantOptions),
    "the material records and water summary of one batch of V m3 of the order's recipe, "
    "as the manager would compute them (live values as for readings)",
    &run_batch);

// ---- split --------------------------------------------------------------

int run_split(const Args& args) {
  const PlantArgs a = parse_plant_args(args, {}, {"--volume", "--limit"}, {"--uneven", "--continuous"});
  if (!a.positional.empty()) throw UsageError{"split takes no FILE"};
  const auto volume = number_option(a, "--volume", Range::kNonNegative);
  const auto limit = number_option(a, "--limit", Range::kNonNegative);
  const bool uneven = a.flags.contains("--uneven");
  const bool continuous = a.flags.contains("--continuous");
  if (!volume) throw UsageError{"split needs --volume V"};
  std::cout << dunra::to_json_text(dunra::to_value(
                   dunra::calc_batch_volume_etc(*volume, continuous, uneven, limit)))
            << "\n";
  return 0;
}

const Command split("split", "split --volume V [--limit L] [--uneven] [--continuous]",
                    "the batch split of an order of V m3 under the batch volume limit L "
                    "(batch_count, batch_volume, batch_volume_last)",
                    &run_split);

}  // namespace
}  // namespace dunratool
