#include "plant_options.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "dunralib/search_lists.hpp"
#include "dunralib/shm_map.hpp"
#include "dunralib/vemo_map.hpp"
#include "dunramanager/startup.hpp"
#include "dunramanager/world.hpp"

namespace dunratool {

const std::vector<std::string>& all_plant_options() {
  static const std::vector<std::string> options = {
      "--structure-hjson", "--base-ini", "--settings-ini", "--parameters-hjson", "--parameters-ini"};
  return options;
}

PlantArgs parse_plant_args(const Args& args, const std::vector<std::string>& allowed,
                           const std::vector<std::string>& extra) {
  PlantArgs out;
  auto slot = [&](const std::string& name) -> std::optional<std::filesystem::path>* {
    if (name == "--structure-hjson") return &out.given.structure_hjson;
    if (name == "--base-ini") return &out.given.base_ini;
    if (name == "--settings-ini") return &out.given.settings_ini;
    if (name == "--parameters-hjson") return &out.given.parameters_hjson;
    if (name == "--parameters-ini") return &out.given.parameters_ini;
    return nullptr;
  };
  auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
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
    const bool is_extra = listed(extra, name);
    if (!is_extra && (!listed(allowed, name) || !slot(name)))
      throw UsageError{fmt::format("unknown option {}", name)};
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) throw UsageError{fmt::format("{} needs a FILE", name)};
      value = args[++i];
    }
    if (value.empty()) throw UsageError{fmt::format("{} needs a FILE", name)};
    if (is_extra) {
      out.extra[name] = value;
      continue;
    }
    *slot(name) = std::filesystem::path(value);
    out.any_given = true;
  }
  return out;
}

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

dunra::ManagerState load_world(const PlantArgs& a) {
  const dunra::PlantFiles files = resolve(a);

  std::optional<std::filesystem::path> placement;
  if (const auto it = a.extra.find("--placement-ini"); it != a.extra.end())
    placement = it->second;
  else
    placement = dunra::try_file(dunra::placement_ini_places());
  if (!placement || !std::filesystem::is_regular_file(*placement))
    throw dunra::Error(placement ? fmt::format("{}: no such file", placement->string())
                                 : std::string("placement file not found (give --placement-ini F)"));

  std::unique_ptr<dunra::ShmMap> shm;
  if (const auto it = a.extra.find("--shm-json"); it != a.extra.end())
    shm = std::make_unique<dunra::MemoryShmMap>(dunra::MemoryShmMap::from_json_file(it->second));
  else
    shm = std::make_unique<dunra::DunraVemo>();

  auto text = [](const std::optional<std::filesystem::path>& p) -> std::optional<std::string> {
    if (!p) return std::nullopt;
    return p->string();
  };
  dunra::ManagerState s;
  s.structure_hjson_fn = text(files.structure_hjson);
  s.parameters_hjson_fn = text(files.parameters_hjson);
  s.parameters_ini_fn = text(files.parameters_ini);
  s.base_ini_fn = text(files.base_ini);
  s.settings_ini_fn = text(files.settings_ini);
  s.placement_ini_fn = placement->string();
  const dunra::PlantKindSettings kind = dunra::plant_kind_settings(files.structure_hjson.has_value());
  s.disallow_multiple_cements = kind.disallow_multiple_cements;
  s._take_moistures_from_silos = kind.take_moistures_from_silos;
  s.show_material_delays_warnings = kind.show_material_delays_warnings;
  return dunra::manager_try_load_world(std::move(s), *shm);
}

}  // namespace dunratool
