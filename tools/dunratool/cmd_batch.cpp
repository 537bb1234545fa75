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

#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "dunralib/json_text.hpp"
#include "dunralib/records.hpp"
#include "dunralib/search_lists.hpp"
#include "dunralib/shm_map.hpp"
#include "dunralib/vemo_map.hpp"
#include "dunramanager/calc/batch_request.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/state.hpp"
#include "dunramanager/world.hpp"
#include "plant_options.hpp"

namespace dunratool {
namespace {

// The value of option `name` at args[i], given as "--name=VALUE" or
// "--name VALUE" (then i moves past it). `what` names the value in the
// usage error for a missing or empty one; a following option is not taken
// as the value, so "--banned-water --volume 1" is refused rather than
// banning a water named "--volume".
std::string take_value(const Args& args, std::size_t& i, const std::string& name,
                       const char* what) {
  const std::string& a = args[i];
  std::string value;
  if (a.size() > name.size() && a[name.size()] == '=') {
    value = a.substr(name.size() + 1);
  } else {
    if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
      throw UsageError{fmt::format("{} needs {}", name, what)};
    value = args[++i];
  }
  if (value.empty()) throw UsageError{fmt::format("{} needs {}", name, what)};
  return value;
}

// True when `arg` is option `name`, alone or as "--name=VALUE".
bool is_option(const std::string& arg, const std::string& name) {
  return arg == name ||
         (arg.size() > name.size() && arg.rfind(name, 0) == 0 && arg[name.size()] == '=');
}

enum class Range { kAny, kNonNegative, kPositive };

// A decimal number as the whole text; anything else, a value that is not
// finite or one outside `range` is a usage error naming the option.
double parse_number(const std::string& name, const std::string& text, Range range) {
  double v = 0;
  // from_chars takes no leading "+", which a correction such as +5 may carry.
  const char* begin = text.data() + (text.size() > 1 && text[0] == '+' && text[1] != '-' ? 1 : 0);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, v);
  if (ec != std::errc() || ptr != end || !std::isfinite(v))
    throw UsageError{fmt::format("{} needs a number, not '{}'", name, text)};
  if (range == Range::kPositive && !(v > 0))
    throw UsageError{fmt::format("{} must be greater than 0, not {}", name, text)};
  if (range == Range::kNonNegative && v < 0)
    throw UsageError{fmt::format("{} must not be negative, not {}", name, text)};
  return v;
}

// The number of option `name` at args[i] (see take_value, parse_number).
double take_number(const Args& args, std::size_t& i, const std::string& name, Range range) {
  return parse_number(name, take_value(args, i, name, "a number"), range);
}

// ---- batch --------------------------------------------------------------

struct BatchOptions {
  std::optional<double> volume;
  std::optional<double> water_correction;
  std::optional<double> solids_correction;
  std::optional<double> water_temperature;
  bool recycled_water_disabled = false;
  std::optional<std::vector<std::string>> banned_waters;
  bool legacy_water = true;
  bool quirk_internal_moisture = false;
  bool quirk_water_density = false;
  Args rest;  // plant options, --placement-ini, --shm-json, ORDER_FILE
};

// Takes out batch's own options (flags, the repeatable --banned-water, the
// numbers); the rest goes to parse_plant_args. An option of the rest that
// takes a value keeps its value with it, so a value is never read as one of
// batch's flags.
BatchOptions parse_batch_options(const Args& args) {
  BatchOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--recycled-water-disabled") {
      o.recycled_water_disabled = true;
    } else if (a == "--quirk-internal-moisture") {
      o.quirk_internal_moisture = true;
    } else if (a == "--quirk-water-density") {
      o.quirk_water_density = true;
    } else if (is_option(a, "--banned-water")) {
      if (!o.banned_waters) o.banned_waters.emplace();
      o.banned_waters->push_back(take_value(args, i, "--banned-water", "a NAME"));
    } else if (is_option(a, "--volume")) {
      o.volume = take_number(args, i, "--volume", Range::kPositive);
    } else if (is_option(a, "--water-correction")) {
      o.water_correction = take_number(args, i, "--water-correction", Range::kAny);
    } else if (is_option(a, "--solids-correction")) {
      o.solids_correction = take_number(args, i, "--solids-correction", Range::kAny);
    } else if (is_option(a, "--water-temperature")) {
      o.water_temperature = take_number(args, i, "--water-temperature", Range::kAny);
    } else if (is_option(a, "--legacy-water")) {
      const std::string v = take_value(args, i, "--legacy-water", "0 or 1");
      if (v != "0" && v != "1")
        throw UsageError{fmt::format("--legacy-water takes 0 or 1, not '{}'", v)};
      o.legacy_water = v == "1";
    } else {
      o.rest.push_back(a);
      const bool takes_value =
          a.rfind("--", 0) == 0 && a != "--verbose" && a.find('=') == std::string::npos;
      if (takes_value && i + 1 < args.size()) o.rest.push_back(args[++i]);
    }
  }
  if (!o.volume) throw UsageError{"batch needs --volume V"};
  return o;
}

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
  BatchOptions o = parse_batch_options(args);
  PlantArgs a = parse_plant_args(o.rest, all_plant_options(), {"--placement-ini", "--shm-json"});
  if (a.positional.size() != 1) throw UsageError{"batch takes one ORDER_FILE"};
  setup_logging(a.verbose);

  const dunra::Value recipe = read_recipe(a.positional[0]);
  const dunra::ManagerState s = load_world(a);
  const dunra::BatchInputs in{
      .recipe = recipe,
      .volume = *o.volume,
      .water_correction = o.water_correction,
      .solids_correction = o.solids_correction,
      .target_temperature = o.water_temperature,
      .recycled_water_disabled = o.recycled_water_disabled,
      .banned_waters = o.banned_waters,
      .temperatures = s._temperatures,
      .densities = s._densities,
      .moistures = s._moistures,
      .placements = s._placements,
      .structure = s._stru,
      .silo_to_bin = s._silo_to_bin,
      .legacy_water = o.legacy_water,
      .quirk_internal_moisture = o.quirk_internal_moisture,
      .quirk_water_density = o.quirk_water_density,
  };
  print_batch(dunra::gen_next_batch_request_materials(in));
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
  std::optional<double> volume;
  std::optional<double> limit;
  bool uneven = false;
  bool continuous = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--uneven") {
      uneven = true;
    } else if (a == "--continuous") {
      continuous = true;
    } else if (is_option(a, "--volume")) {
      volume = take_number(args, i, "--volume", Range::kNonNegative);
    } else if (is_option(a, "--limit")) {
      limit = take_number(args, i, "--limit", Range::kNonNegative);
    } else if (a.rfind("--", 0) == 0) {
      throw UsageError{fmt::format("unknown option {}", a)};
    } else {
      throw UsageError{"split takes no FILE"};
    }
  }
  if (!volume) throw UsageError{"split needs --volume V"};
  std::cout << dunra::to_json_text(dunra::calc_batch_volume_etc(*volume, continuous, uneven, limit))
            << "\n";
  return 0;
}

const Command split("split", "split --volume V [--limit L] [--uneven] [--continuous]",
                    "the batch split of an order of V m3 under the batch volume limit L "
                    "(batch_count, batch_volume, batch_volume_last)",
                    &run_split);

}  // namespace
}  // namespace dunratool
