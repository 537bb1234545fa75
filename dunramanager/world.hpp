// The world: the manager's picture of the plant (structure, silo-to-bin map,
// placements, and the live moistures, temperatures and densities) kept in
// ManagerState (the plant snapshot and the readings). Loaded once at start-up and checked again by
// the tick about once a second: the structure is rebuilt when a parameters
// file changes, the placements when the placement file changes, and the live
// values are read at every check. Only the thread that owns the state (the
// main thread during start-up, then the loop thread) calls these.
#pragma once

#include <filesystem>

#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// One world check, in order:
//  1. parameters.hjson (`parameters_hjson_fn`): when its modification time is
//     known and none is recorded or the recorded one is smaller, records it,
//     logs "will reload structure (parameters.hjson changed)" and marks the
//     structure for loading;
//  2. the same for `parameters_ini_fn` ("... (parameters.ini changed)");
//  3. an empty plant structure logs "first run. will load structure." (debug) and
//     marks it too;
//  4. a marked structure is loaded (manager_load_structure);
//  5. a placement file whose modification time is newer than the recorded one
//     is recorded, logged as "loading new placements from <path>" and loaded
//     (manager_load_placements with the current silo-to-bin map);
//  6. moistures, temperatures and densities are read from `shm`.
// Modification times are recorded before the load, so a file is loaded once
// per change; a file that went missing or went back in time is not loaded.
// Failures: while nothing has been loaded yet (empty structure; no placement
// time recorded before this check) a load failure passes to the caller, which
// at start-up ends the manager (e.g. StructureError "neither dunra400 nor
// dunra300"). Once a world exists, a changed file that cannot be read or
// parsed is logged as an error naming the file and the reason, and that part
// of the world stays as it was until the file changes again.
ManagerState manager_try_load_world(ManagerState state, const ShmMap& shm);

// Logs "loading structure", builds the structure from the files named in the
// state (load_structure_helper) and its silo-to-bin map into a new plant
// snapshot. Throws what the loader throws; the state is then unchanged.
ManagerState manager_load_structure(ManagerState state);

// Logs "loading placements from <path>" and reads the placement file with
// `silo_to_bin` into a new plant snapshot (a missing file gives an empty map).
// Throws IniError / PlantFileError for a file that does not parse.
ManagerState manager_load_placements(ManagerState state, const std::filesystem::path& path,
                                     const SiloToBin& silo_to_bin);

// Store get_moistures (with `_take_moistures_from_silos`), get_temperatures
// and get_densities of the structure and `shm` in `_moistures`, `_temperatures` and
// `_densities`. Never fail.
ManagerState manager_load_moistures(ManagerState state, const ShmMap& shm);
ManagerState manager_load_temperatures(ManagerState state, const ShmMap& shm);
ManagerState manager_load_densities(ManagerState state, const ShmMap& shm);

}  // namespace dunra
