// The manager's main: start-up (command line, log, directories and plant
// files, configuration, shared memory, state), the threads, the wait for the
// quit file, a quit message, the end of the GUI shell or a SIGINT/SIGTERM,
// and the shutdown in a fixed order with a last save of the state.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "dunramanager/command_line.hpp"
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
struct StartupFiles {
  Configuration cfg;
  std::optional<std::string> captions_json;
  bool structure_hjson_found = false;
};
std::optional<StartupFiles> find_startup_files(const CommandLine& cl);

// The whole program: returns the exit code (0 after a normal shutdown, 1
// when a required file or directory is missing or the start-up fails).
int manager_main(const std::vector<std::string>& args);

}  // namespace dunra
