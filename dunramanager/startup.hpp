// The manager's main: start-up (command line, log, directories and plant
// files, configuration, shared memory, state), the threads, the wait for the
// quit file, a quit message, the end of the GUI shell or a SIGINT/SIGTERM,
// and the shutdown in a fixed order with a last save of the state.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "dunramanager/command_line.hpp"
#include "dunramanager/journal/tolerances.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

inline constexpr const char* kLogFile = "/dunra300/log/manager.log";
inline constexpr const char* kQuitFile = "quit";
inline constexpr int kWebPort = 7779;

// Start-up steps 3 to 18 as far as the files go: the Configuration built from
// the command line, the search lists and the configuration file, with the
// plant kind applied. Answers nothing (after logging the critical line) when
// a required directory or file is not found; throws when the configuration
// file cannot be read or the channel search finds nothing.
// The settings that follow from the plant kind: a plant described by
// structure.hjson (the newer kind) allows several cements in a recipe, takes
// moistures straight from the silos' display items and shows uneven material
// delays; an older plant does none of these.
struct PlantKindSettings {
  bool disallow_multiple_cements = true;
  bool take_moistures_from_silos = false;
  bool show_material_delays_warnings = false;
};
PlantKindSettings plant_kind_settings(bool structure_hjson_found);

struct StartupFiles {
  Configuration cfg;
  std::optional<std::string> captions_json;
  bool structure_hjson_found = false;
  BatchTolerances tolerances = default_batch_tolerances();  // from the configuration file
};
std::optional<StartupFiles> find_startup_files(const CommandLine& cl);

// The whole program: returns the exit code (0 after a normal shutdown, 1
// when a required file or directory is missing or the start-up fails).
int manager_main(const std::vector<std::string>& args);

}  // namespace dunra
