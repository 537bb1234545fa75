/*
 * Turns a plant subcommand's argument list into a PlantArgs and reads number and 0/1 values back
 * out of its extra options. It also builds the manager's world state from those arguments.
 * parse_plant_args fills PlantArgs first, and every other function here only reads it. resolve
 * hands the given file options to find_plant_files. load_world calls resolve, then picks the
 * placement file and the shared-memory source, and passes a ManagerState with its settings filled
 * to the manager's world check.
 */
#include "plant_options.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include "dunralib/plant/search_lists.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunralib/plant/vemo_map.hpp"
#include "dunramanager/startup.hpp"
#include "dunramanager/world.hpp"

namespace dunratool {

// The list is built on the first call and returned by reference, so a caller may keep the
// reference. Its names are the ones slot below maps to fields.
const std::vector<std::string>& all_plant_options() {
  static const std::vector<std::string> options = {
      "--structure-hjson", "--base-ini", "--settings-ini", "--parameters-hjson", "--parameters-ini"};
  return options;
}

PlantArgs parse_plant_args(const Args& args, const std::vector<std::string>& allowed,
                           const std::vector<std::string>& extra,
                           const std::vector<std::string>& flags,
                           const std::vector<std::string>& repeated) {
  PlantArgs out;
  // Maps a plant file option to its field in out.given and returns nullptr for any other name. So
  // a name listed in `allowed` that is not a plant file option is never taken as a file.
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
  // Example: {"--base-ini", "b.ini", "x"} sets given.base_ini to "b.ini", sets any_given and
  // leaves positional as {"x"}.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked before the "--" test, because "-v" would otherwise be kept as a positional argument.
    if (a == "--verbose" || a == "-v") {
      out.verbose = true;
      continue;
    }
    // Anything not starting with "--" is positional, including single-dash words other than "-v".
    if (a.rfind("--", 0) != 0) {
      out.positional.push_back(a);
      continue;
    }
    // Flags are matched on the whole argument, so "--flag=x" is not a flag and is then looked up
    // by its name before "=".
    if (listed(flags, a)) {
      out.flags.insert(a);
      continue;
    }
    auto eq = a.find('=');
    std::string name = a.substr(0, eq);
    const bool is_extra = listed(extra, name);
    const bool is_repeated = listed(repeated, name);
    // A name in both `repeated` and `extra` is collected as repeated, since that branch is taken
    // first below.
    const bool is_file = listed(allowed, name) && slot(name);
    if (!is_extra && !is_repeated && !is_file)
      throw UsageError{fmt::format("unknown option {}", name)};
    const std::string what = is_file ? "a FILE" : "a value";
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
        throw UsageError{fmt::format("{} needs {}", name, what)};
      value = args[++i];
    }
    // This catches "--name=" with nothing after the "=".
    if (value.empty()) throw UsageError{fmt::format("{} needs {}", name, what)};
    if (is_repeated) {
      out.repeated[name].push_back(value);
      continue;
    }
    if (is_extra) {
      out.extra[name] = value;
      continue;
    }
    *slot(name) = std::filesystem::path(value);
    out.any_given = true;
  }
  return out;
}

std::optional<double> number_option(const PlantArgs& a, const std::string& name, Range range) {
  const auto it = a.extra.find(name);
  if (it == a.extra.end()) return std::nullopt;
  const std::string& text = it->second;
  double v = 0;
  // from_chars takes no leading "+".
  const char* begin = text.data() + (text.size() > 1 && text[0] == '+' && text[1] != '-' ? 1 : 0);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, v);
  // ptr != end rejects trailing text such as "2x". isfinite rejects "inf" and "nan", which
  // from_chars accepts.
  if (ec != std::errc() || ptr != end || !std::isfinite(v))
    throw UsageError{fmt::format("{} needs a number, not '{}'", name, text)};
  // Written as !(v > 0) so that both 0 and -0 are refused.
  if (range == Range::kPositive && !(v > 0))
    throw UsageError{fmt::format("{} must be greater than 0, not {}", name, text)};
  // -0 passes here, since -0 < 0 is false.
  if (range == Range::kNonNegative && v < 0)
    throw UsageError{fmt::format("{} must not be negative, not {}", name, text)};
  return v;
}

std::optional<bool> zero_one_option(const PlantArgs& a, const std::string& name) {
  const auto it = a.extra.find(name);
  if (it == a.extra.end()) return std::nullopt;
  // Only the exact texts "0" and "1" pass; "01" or "true" are refused.
  if (it->second != "0" && it->second != "1")
    throw UsageError{fmt::format("{} takes 0 or 1, not '{}'", name, it->second)};
  return it->second == "1";
}

void setup_logging(bool verbose) {
  // spdlog registers the logger under the name "dunratool" and throws on a second logger with that
  // name, so this is called once.
  auto logger = spdlog::stderr_logger_mt("dunratool");
  logger->set_pattern("%l: %v");
  logger->set_level(verbose ? spdlog::level::debug : spdlog::level::warn);
  spdlog::set_default_logger(logger);
}

dunra::PlantFiles resolve(const PlantArgs& a) {
  dunra::PlantFiles f = dunra::find_plant_files(a.given);
  // Only files that were found are logged. At info level they show only with --verbose, since the
  // level is warn otherwise.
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
  // A --placement-ini path is used as given, without the search list. If it is not a regular file,
  // it is reported as "no such file".
  if (const auto it = a.extra.find("--placement-ini"); it != a.extra.end())
    placement = it->second;
  else
    placement = dunra::try_file(dunra::placement_ini_places());
  if (!placement || !std::filesystem::is_regular_file(*placement))
    throw dunra::Error(placement ? fmt::format("{}: no such file", placement->string())
                                 : std::string("placement file not found (give --placement-ini F)"));

  // The map stays owned here until manager_try_load_world returns, because that call gets only a
  // reference to it.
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
  s.settings.structure_hjson_fn = text(files.structure_hjson);
  s.settings.parameters_hjson_fn = text(files.parameters_hjson);
  s.settings.parameters_ini_fn = text(files.parameters_ini);
  s.settings.base_ini_fn = text(files.base_ini);
  s.settings.settings_ini_fn = text(files.settings_ini);
  s.settings.placement_ini_fn = placement->string();
  // The plant kind depends only on whether a structure.hjson was found.
  const dunra::PlantKindSettings kind = dunra::plant_kind_settings(files.structure_hjson.has_value());
  s.settings.disallow_multiple_cements = kind.disallow_multiple_cements;
  s.settings._take_moistures_from_silos = kind.take_moistures_from_silos;
  s.settings.show_material_delays_warnings = kind.show_material_delays_warnings;
  return dunra::manager_try_load_world(std::move(s), *shm);
}

}  // namespace dunratool
