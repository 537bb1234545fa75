#include "dunramanager/intake.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/records.hpp"
#include "dunralib/formats/text.hpp"
#include "dunralib/plant/file_exchange.hpp"
#include "dunralib/runtime/crash_point.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/order_lifecycle.hpp"
#include "dunramanager/order_lookup.hpp"
#include "dunramanager/outbox.hpp"

namespace dunra {
namespace {

namespace fs = std::filesystem;

// Files listed for less than this are possibly still being written.
constexpr double kMinListedSeconds = 1.0;

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The recipe's stored default `field`, or null when it has none.
Value recipe_default(const ManagerState& state, const Value& recipe_number,
                     const std::string& field) {
  return member(recipe_defaults(state, recipe_number), field.c_str());
}

// Stages a copy of `source` whose loss must not stop the scan, logging a
// failure as `what` (error level); nothing is added then.
void stage_logged(const fs::path& source, const fs::path& target, const char* what, OutboxJob& job,
                  bool retry = false) {
  try {
    job.steps.push_back(stage_copy(source, target, retry));
  } catch (...) {
    log_failure(LogLevel::kError, what, std::current_exception());
  }
}

// Takes in one delete request; returns the answer's extension.
std::string take_delete_request(ManagerState& state, const std::string& path) {
  std::optional<std::string> number;
  try {
    DunraConfigParser p(path, "cp1250");
    number = p.get("Order", "Number", std::nullopt);
  } catch (...) {
    // A request that is not INI deletes nothing; it is answered like one
    // without a number.
    log_failure(LogLevel::kError, "cannot read delete request " + path, std::current_exception());
    return "dnc";
  }
  if (!number || number->empty()) {
    spdlog::error("no order number found in {}", path);
    return "dnc";
  }
  const auto id = find_order_by_number(state.order_params, *number);
  if (!id) return "dnc";
  bool deleted = false;
  std::tie(state, deleted) = manager_delete_order(std::move(state), *id, true, false);
  return deleted ? "dac" : "dnc";
}

}  // namespace

ManagerState manager_check_dir_dispatch(ManagerState state, double t,
                                        const std::string& directory) {
  state.dispatch_files_seen = find_files_with_t(directory, t, state.dispatch_files_seen);
  const auto is_due = [&](const std::string& name, const Number& first_seen) {
    return !is_tmp_fn(name) && !(t - first_seen.value() < kMinListedSeconds) &&
           !ends_with(name, ".que") && !outbox_will_remove(state, directory + "/" + name);
  };
  // Mostly only working files are listed: nothing to take in, nothing to copy.
  if (std::none_of(state.dispatch_files_seen.begin(), state.dispatch_files_seen.end(),
                   [&](const auto& e) { return is_due(e.first, e.second); }))
    return state;
  // Each file is taken in here and its answers staged; what the dispatch
  // program sees (answers, copies, the file's deletion) happens once the
  // state holding the taken file is saved (the outbox).
  const NumberMap seen = state.dispatch_files_seen;
  for (const auto& [name, first_seen] : seen) {
    if (!is_due(name, first_seen)) continue;
    const std::string path = directory + "/" + name;
    spdlog::info("found file {}", path);
    const std::string ext = to_lower_ascii(name.size() >= 4 ? name.substr(name.size() - 4) : name);
    const std::string base = name.substr(0, name.size() >= 4 ? name.size() - 4 : 0);
    const fs::path archive = fs::path(directory) / "archive" / name;
    OutboxJob job{.kind = "intake", .what = path};
    if (ext == ".ord") {
      bool accepted = false;
      std::tie(state, accepted) = manager_load_order(std::move(state), path);
      if (accepted) {
        // The file may vanish after it was read, or the answer may not be
        // writable: the order is then refused like a broken one, since a
        // queued order without its working copy or answer is a lie to both
        // sides. The working copy is the manager's own: a kill before the
        // state holds the order leaves it to be overwritten when the same
        // ".ord" is taken in again.
        const std::string id = strip_fn(path);
        const std::string que = path.substr(0, path.size() - 4) + ".que";
        bool que_written = false;
        try {
          copy_safe(path, que);
          que_written = true;
          crash_point("intake.que.after");
          state.order_params.at(id).ffn = que;
          job.steps.push_back(
              stage_copy(path, fs::path(state.settings.man_dis_dir) / (base + ".acc")));
        } catch (...) {
          log_failure(LogLevel::kError, "cannot accept order " + path + ", refusing it",
                      std::current_exception());
          drop_order(state, id);
          std::error_code ec;
          if (que_written) fs::remove(que, ec);
        }
      }
      stage_logged(path, archive, "copy to archive failed", job);
    } else if (ext == ".ddd") {
      const std::string answer = take_delete_request(state, path);
      // An unreadable request must not stop the scan, so its copies only log.
      stage_logged(path, fs::path(state.settings.man_dis_dir) / (base + "." + answer),
                   "answer to delete request failed", job, true);
      stage_logged(path, archive, "copy to archive failed", job);
    }
    for (const auto& dir : state.settings.extra_copy_to) {
      spdlog::debug("extra copy of {} to {}", name, dir);
      stage_logged(path, fs::path(dir) / name, "extra copy failed", job);
    }
    job.steps.push_back(remove_step(path));
    state.outbox.push_back(std::move(job));
    crash_point("intake.stage.after");
  }
  return state;
}

std::pair<ManagerState, bool> manager_load_order(ManagerState state, const std::string& path) {
  const std::string id = strip_fn(path);
  if (std::find(state.queue.begin(), state.queue.end(), id) != state.queue.end()) {
    spdlog::error("{} already in queue, not accepting", id);
    return {std::move(state), false};
  }
  spdlog::info("loading order file from {}", path);
  Value order;
  Value recipe;
  try {
    order = order_from_ini_f(path);
  } catch (...) {
    log_failure(LogLevel::kError, "exception while loading order from " + path,
                std::current_exception());
    return {std::move(state), false};
  }
  try {
    recipe = recipe_from_ini_f(path);
  } catch (...) {
    log_failure(LogLevel::kError, "exception while loading recipe from " + path,
                std::current_exception());
    return {std::move(state), false};
  }
  if (order.is_null()) {
    spdlog::error("failed to read order");
    return {std::move(state), false};
  }
  if (recipe.is_null()) {
    spdlog::error("failed to read recipe");
    return {std::move(state), false};
  }
  if (state.settings.quirk_nanofiler_delay && recipe.contains("materials"))
    recipe["materials"] = hack_nanofiler_delay(std::move(recipe["materials"]));

  const Value recipe_number = member(recipe, "Number");
  const Value batch_moisture = member(recipe, "Batch_Moisture");
  if (recipe_number.is_string() &&
      recipe_default(state, recipe_number, "batch_moisture").is_null() && !batch_moisture.is_null())
    state = set_default_for_recipe(std::move(state), recipe_number.get<std::string>(),
                                   "batch_moisture", batch_moisture);

  OrderParameters o;
  o.ffn = path;
  o._order = order;
  o._recipe = recipe;

  const Value cons_class = member(recipe, "Consistency_Class");
  const Value def_correction = recipe_default(state, recipe_number, "batch_correction");
  if (cons_class.is_string() &&
      std::find(state.settings.disable_corrections.begin(),
                state.settings.disable_corrections.end(),
                cons_class.get<std::string>()) != state.settings.disable_corrections.end())
    o.batch_correction = CorrectionMode::kNone;
  else if (def_correction.is_string())
    o.batch_correction =
        OrUnknown<CorrectionMode>::from_text(def_correction.get_ref<const std::string&>());
  else
    o.batch_correction = CorrectionMode::kRemaining;

  const Value def_continuous = recipe_default(state, recipe_number, "continuous_mode");
  if (def_continuous.is_boolean())
    o.continuous_mode = def_continuous.get<bool>();
  else if (def_continuous.is_number())
    o.continuous_mode = def_continuous.get<double>() != 0;
  else
    o.continuous_mode = state.settings.continuous_mode_enabled;

  const Value warm_water = member(recipe, "Warm_Water");
  const Value water_temperature = member(recipe, "Water_Temperature");
  if (warm_water.is_number() && warm_water.get<double>() == 0) {
    o.water_temperature.reset();
  } else if (water_temperature.is_number()) {
    o.water_temperature = Number::from_value(water_temperature);
  } else if (state.water_temperature_last) {
    o.water_temperature = state.water_temperature_last;
  } else {
    spdlog::warn("unable to determine water temperature");
  }

  const Value def_banned = recipe_default(state, recipe_number, "banned_waters");
  if (def_banned.is_array()) {
    std::vector<std::string> banned;
    for (const auto& w : def_banned)
      if (w.is_string()) banned.push_back(w.get<std::string>());
    o.banned_waters = std::move(banned);
  }

  state.order_params[id] = std::move(o);
  state.queue.push_back(id);
  return {std::move(state), true};
}

Value hack_nanofiler_delay(Value materials) {
  if (!materials.is_array()) return materials;
  for (auto& m : materials) {
    if (!m.is_object()) continue;
    const Value name = member(m, "Name");
    const Value long_name = member(m, "Long_Name");
    if (name != "nanofiler" && long_name != "nanofiler") continue;
    spdlog::debug("overriding delay of nanofiler ({}) to 2", render_ini_value(member(m, "_k_orig")));
    m["Delay"] = 2;
  }
  return materials;
}

}  // namespace dunra
