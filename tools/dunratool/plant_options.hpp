// PLANT OPTIONS of dunratool's plant subcommands (structure, silo-to-bin,
// placements, parameters, readings): the options that name the plant files
// like the manager's own options, their parsing, and the files found from
// them through the manager's search lists. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "command.hpp"
#include "dunralib/plant_files.hpp"
#include "dunramanager/state.hpp"

namespace dunratool {

// The usage text of the PLANT OPTIONS.
inline constexpr const char* kPlantOptions =
    "[--structure-hjson F] [--base-ini F] [--settings-ini F] [--parameters-hjson F] "
    "[--parameters-ini F] [--verbose]";

// Every plant file option.
const std::vector<std::string>& all_plant_options();

struct PlantArgs {
  dunra::PlantFiles given;
  bool any_given = false;  // some plant file option was given
  bool verbose = false;
  std::vector<std::string> positional;
  std::map<std::string, std::string> extra;  // option name -> value, for `extra` options
};

// Parses "--opt F" or "--opt=F". `allowed` are the plant file options the
// subcommand takes; `extra` are further options with a value that land in
// PlantArgs::extra. "--verbose" / "-v" is always taken. Throws UsageError for
// an unknown option or a missing or empty value.
PlantArgs parse_plant_args(const Args& args, const std::vector<std::string>& allowed,
                           const std::vector<std::string>& extra = {});

// Sends log lines to standard error ("level: message"), debug and up with
// --verbose, warnings and up otherwise, so standard output stays JSON.
void setup_logging(bool verbose);

// The plant files as the manager would find them (find_plant_files), each
// found file logged at info level.
dunra::PlantFiles resolve(const PlantArgs& a);

// The state as the manager's start-up leaves it after its first world check:
// the plant files (resolve), the placement file of --placement-ini or the
// search list, the settings of the plant kind, and structure, placements and
// live values read from the shared-memory table or the JSON object of
// --shm-json. Throws dunra::Error for a missing placement file and what the
// world check throws.
dunra::ManagerState load_world(const PlantArgs& a);

}  // namespace dunratool
