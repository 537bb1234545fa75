// dunratool structure / silo-to-bin / placements / parameters: the plant's
// structure, silo-to-bin wiring, placements and parameters as the manager
// reads them. PLANT OPTIONS name the plant files like the manager's own
// options; without any, the files are found through the manager's search
// lists from the working directory (so the tool runs in a manager folder).
#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dunralib/json_text.hpp"
#include "dunralib/parameters.hpp"
#include "dunralib/placements.hpp"
#include "dunralib/plant_files.hpp"
#include "dunralib/structure.hpp"

namespace dunratool {
namespace {

constexpr const char* kPlantOptions =
    "[--structure-hjson F] [--base-ini F] [--settings-ini F] [--parameters-hjson F] "
    "[--parameters-ini F] [--verbose]";

struct PlantArgs {
  dunra::PlantFiles given;
  bool any_given = false;
  bool verbose = false;
  std::vector<std::string> positional;
};

// Parses PLANT OPTIONS ("--opt F" or "--opt=F"); `allowed` limits them.
PlantArgs parse_plant_args(const Args& args, const std::vector<std::string>& allowed) {
  PlantArgs out;
  auto slot = [&](const std::string& name) -> std::optional<std::filesystem::path>* {
    if (name == "--structure-hjson") return &out.given.structure_hjson;
    if (name == "--base-ini") return &out.given.base_ini;
    if (name == "--settings-ini") return &out.given.settings_ini;
    if (name == "--parameters-hjson") return &out.given.parameters_hjson;
    if (name == "--parameters-ini") return &out.given.parameters_ini;
    return nullptr;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--verbose" || a == "-v") {
      out.verbose = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) {
      out.positional.push_back(a);
      continue;
    }
    auto eq = a.find('=');
    std::string name = a.substr(0, eq);
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end() || !slot(name))
      throw UsageError{fmt::format("unknown option {}", name)};
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) throw UsageError{fmt::format("{} needs a FILE", name)};
      value = args[++i];
    }
    if (value.empty()) throw UsageError{fmt::format("{} needs a FILE", name)};
    *slot(name) = std::filesystem::path(value);
    out.any_given = true;
  }
  return out;
}

const std::vector<std::string> kAllPlantOptions = {
    "--structure-hjson", "--base-ini", "--settings-ini", "--parameters-hjson", "--parameters-ini"};

// Log lines of the loaders go to standard error, so standard output stays JSON.
void setup_logging(bool verbose) {
  auto logger = spdlog::stderr_logger_mt("dunratool");
  logger->set_pattern("%l: %v");
  logger->set_level(verbose ? spdlog::level::debug : spdlog::level::warn);
  spdlog::set_default_logger(logger);
}

dunra::PlantFiles resolve(const PlantArgs& a) {
  dunra::PlantFiles f = dunra::find_plant_files(a.given);
  auto show = [](const char* what, const std::optional<std::filesystem::path>& p) {
    if (p) spdlog::info("using {} in {}", what, p->string());
  };
  show("structure.hjson", f.structure_hjson);
  show("parameters.hjson", f.parameters_hjson);
  show("parameters.ini", f.parameters_ini);
  show("base.ini", f.base_ini);
  show("settings.ini", f.settings_ini);
  return f;
}

void print(const dunra::Value& v) {
  std::cout << dunra::to_json_text(v) << "\n";
}

int run_structure(const Args& args) {
  PlantArgs a = parse_plant_args(args, kAllPlantOptions);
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
  PlantArgs a = parse_plant_args(args, kAllPlantOptions);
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
  PlantArgs a = parse_plant_args(args, kAllPlantOptions);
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
