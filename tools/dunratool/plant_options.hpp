// PLANT OPTIONS of dunratool's plant subcommands (structure, silo-to-bin,
// placements, parameters, readings): the options that name the plant files
// like the manager's own options, their parsing, and the files found from
// them through the manager's search lists. Main thread only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command.hpp"
#include "dunralib/plant/plant_files.hpp"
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
  std::set<std::string> flags;               // the `flags` given
  std::map<std::string, std::vector<std::string>> repeated;  // option -> values in order
};

// Parses "--opt VALUE" or "--opt=VALUE". `allowed` are the plant file options
// the subcommand takes; `extra` are further options with one value that land
// in PlantArgs::extra (the last one given wins); `flags` take no value;
// `repeated` may be given several times, each value kept. "--verbose" / "-v"
// is always taken. A value is never taken from a following "--option", so a
// forgotten value is reported rather than swallowing the next option. Throws
// UsageError for an unknown option or a missing or empty value.
PlantArgs parse_plant_args(const Args& args, const std::vector<std::string>& allowed,
                           const std::vector<std::string>& extra = {},
                           const std::vector<std::string>& flags = {},
                           const std::vector<std::string>& repeated = {});

enum class Range { kAny, kNonNegative, kPositive };

// The number given for option `name` (an extra option), absent when not
// given. A decimal number as the whole text (a leading "+" allowed, as a
// correction may carry one); anything else, a value that is not finite or
// one outside `range` is a UsageError naming the option.
std::optional<double> number_option(const PlantArgs& a, const std::string& name,
                                    Range range = Range::kAny);

// The 0 or 1 given for option `name`, absent when not given; any other value
// is a UsageError.
std::optional<bool> zero_one_option(const PlantArgs& a, const std::string& name);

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
