// Where the simulator finds the manager's exchange directories: the same
// places the manager uses (its command-line options, its configuration file,
// then the fixed search lists), so both meet in the same folders without
// being told twice. Called once on the main thread at start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/plantsim/options.hpp"

namespace dunra::plantsim {

// The channels named in a manager configuration file: the INI form's
// "Control" key of section "General" ("name,to,from" separated by ";"), or
// the Hjson form's "channels_control" object (name -> {path_to, path_from}).
// Empty when the file names none or a piece is malformed (logged). Throws
// dunra::Error when the file cannot be read or parsed.
std::vector<ChannelDirs> channels_from_config(const std::string& file);

// The channels to serve: --control options, else the configuration file's
// (-c), else "default" from the first to-control and from-control
// directories of the search lists. Throws dunra::Error when none is found.
std::vector<ChannelDirs> resolve_channels(const Options& opts);

// The dispatch (dis_man) or to-dispatch (man_dis) directory: the option,
// else the search list. Throws dunra::Error when none is found.
std::string resolve_exchange_dir(const std::optional<std::string>& option, const char* name);

}  // namespace dunra::plantsim
