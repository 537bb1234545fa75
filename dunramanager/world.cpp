/*
 * Finds out, by modification time, which plant files changed, rebuilds the plant snapshot from
 * them, and refreshes the live readings from shared memory. Each loader takes the state by value,
 * builds a new plant from an edited copy of the old layout, and returns the state.
 * manager_try_load_world runs them in a fixed order: file-time checks, then the structure, then
 * the placements (using the silo-to-bin map of the plant as it stands after the structure step),
 * then the three readings. A load on a first run lets its exception escape. A later reload passes
 * a copy of the state, so a failure keeps the old part.
 */
#include "dunramanager/world.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "dunralib/plant/plant_files.hpp"
#include "dunralib/plant/structure.hpp"
#include "dunramanager/calc/readings.hpp"

namespace dunra {
namespace {

// Seconds since the epoch; absent when the file cannot be examined, which the
// checks treat as "unchanged" so a file briefly missing reloads nothing.
std::optional<double> file_mod_time(const std::filesystem::path& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  // Any filesystem error gives no time, which note_if_newer treats as unchanged.
  if (ec) return std::nullopt;
  // file_clock may use a different epoch from system_clock, so the time is converted before it is
  // counted as seconds.
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

// Records the file's time when it is newer than the recorded one (or none is
// recorded) and answers whether it did. The time is recorded before the load
// it triggers, so a file that fails to load is not retried until it changes.
bool note_if_newer(const std::optional<std::string>& file, std::optional<double>& recorded) {
  if (!file) return false;
  const std::optional<double> t = file_mod_time(*file);
  // Only a strictly later time counts. With 100.0 recorded, a file at 100.0 or 99.0 gives false; a
  // file at 101.5 records 101.5 and gives true.
  if (!t || (recorded && *recorded >= *t)) return false;
  recorded = t;
  return true;
}

PlantFiles plant_files_of(const ManagerState& s) {
  // Unset file names stay unset, so the loader sees no such file rather than an empty path.
  auto path = [](const std::optional<std::string>& p) -> std::optional<std::filesystem::path> {
    if (!p) return std::nullopt;
    return std::filesystem::path(*p);
  };
  PlantFiles f;
  f.structure_hjson = path(s.settings.structure_hjson_fn);
  f.parameters_hjson = path(s.settings.parameters_hjson_fn);
  f.parameters_ini = path(s.settings.parameters_ini_fn);
  f.base_ini = path(s.settings.base_ini_fn);
  f.settings_ini = path(s.settings.settings_ini_fn);
  return f;
}

}  // namespace

ManagerState manager_load_structure(ManagerState state) {
  spdlog::info("loading structure");
  // The loader edits a copy of the current layout, so placements and the other parts carry over
  // into the new plant.
  PlantLayout layout = state.plant->layout();
  layout.structure = load_structure_helper(plant_files_of(state));
  // The map is derived from the new structure, so the two always match in the snapshot.
  layout.silo_to_bin = silo_to_bin_from_structure(layout.structure);
  state.plant = make_plant(std::move(layout));
  return state;
}

ManagerState manager_load_placements(ManagerState state, const std::filesystem::path& path,
                                     const SiloToBin& silo_to_bin) {
  spdlog::info("loading placements from {}", path.string());
  PlantLayout layout = state.plant->layout();
  layout.placements = placements_from_ini_f(path, &silo_to_bin);
  state.plant = make_plant(std::move(layout));
  return state;
}

ManagerState manager_load_moistures(ManagerState state, const ShmMap& shm) {
  state.readings.moistures =
      get_moistures(state.settings._take_moistures_from_silos, state.plant->structure(), shm);
  return state;
}

ManagerState manager_load_temperatures(ManagerState state, const ShmMap& shm) {
  state.readings.temperatures = get_temperatures(state.plant->structure(), shm);
  return state;
}

ManagerState manager_load_densities(ManagerState state, const ShmMap& shm) {
  state.readings.densities = get_densities(state.plant->structure(), shm);
  return state;
}

ManagerState manager_try_load_world(ManagerState state, const ShmMap& shm) {
  // The file whose change asked for the structure, named when the load fails.
  std::optional<std::string> trigger;
  // Both parameter files are checked on every call, so both times get recorded. When both changed,
  // the later assignment makes trigger name parameters.ini.
  if (note_if_newer(state.settings.parameters_hjson_fn, state._parameters_hjson_mod_t)) {
    spdlog::info("will reload structure (parameters.hjson changed)");
    trigger = state.settings.parameters_hjson_fn;
  }
  if (note_if_newer(state.settings.parameters_ini_fn, state._parameters_ini_mod_t)) {
    spdlog::info("will reload structure (parameters.ini changed)");
    trigger = state.settings.parameters_ini_fn;
  }
  // An empty structure means nothing has been loaded yet.
  const bool first_run = state.plant->structure().empty();
  if (first_run) spdlog::debug("first run. will load structure.");

  if (trigger || first_run) {
    if (first_run) {
      // Nothing to keep yet: the caller (start-up) must see the failure.
      state = manager_load_structure(std::move(state));
    } else {
      try {
        // A copy is passed on purpose. On a throw, state keeps its old plant together with the
        // newly recorded file time, so the same file is not retried until it changes again.
        state = manager_load_structure(state);
      } catch (const std::exception& e) {
        spdlog::error("cannot reload structure after {} changed: {}; keeping the structure loaded before",
                      *trigger, e.what());
      }
    }
  }

  if (state.settings.placement_ini_fn) {
    const std::string path = *state.settings.placement_ini_fn;
    // This is read before note_if_newer fills the time in; an absent time marks the first
    // placement load.
    const bool loaded_before = state._placement_ini_mod_t.has_value();
    if (note_if_newer(state.settings.placement_ini_fn, state._placement_ini_mod_t)) {
      spdlog::info("loading new placements from {}", path);
      // The map is held in a local so it stays valid while state is moved into the call below; it
      // is the map of the structure loaded just above, if there was one.
      const SiloToBin silo_to_bin = state.plant->silo_to_bin();
      if (!loaded_before) {
        // On the first load a failure passes to the caller, as it does for the structure.
        state = manager_load_placements(std::move(state), path, silo_to_bin);
      } else {
        try {
          state = manager_load_placements(state, path, silo_to_bin);
        } catch (const std::exception& e) {
          spdlog::error("cannot load placements from {}: {}; keeping the placements loaded before",
                        path, e.what());
        }
      }
    }
  }

  // The readings are taken on every call, whether or not a file changed, against whatever
  // structure is now in place.
  state = manager_load_moistures(std::move(state), shm);
  state = manager_load_temperatures(std::move(state), shm);
  state = manager_load_densities(std::move(state), shm);
  return state;
}

}  // namespace dunra
