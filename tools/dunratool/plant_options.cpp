#include "plant_options.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>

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

}  // namespace dunratool
