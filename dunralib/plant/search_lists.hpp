// The fixed places where the manager (and dunratool, to see what the manager
// would see) look for the plant's exchange directories and settings files when
// no option names them. Relative entries are taken from the working directory;
// "/dunra300/..." entries lie under DUNRA_ROOT (resolve_fixed_path).
// Pure functions of the environment and file system; any thread may call them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace dunra {

using PathList = std::vector<std::filesystem::path>;

// The six places of an exchange directory: `name` ("dis_man", "man_dis",
// "man_ctr" or "ctr_man") under ../comm, ../comm/cs, ../comm/sk, then under
// /dunra300/comm, /dunra300/comm/cs, /dunra300/comm/sk.
PathList exchange_dir_places(std::string_view name);

PathList structure_hjson_places();
PathList base_ini_places();
PathList settings_ini_places();
PathList parameters_hjson_places();
PathList parameters_ini_places();
PathList placement_ini_places();
PathList captions_places();
PathList consistence_ini_places();
PathList config_hjson_places();
PathList config_ini_places();

// The first entry that is an existing regular file (try_file) or directory
// (try_dir), or nothing.
std::optional<std::filesystem::path> try_file(const PathList& places);
std::optional<std::filesystem::path> try_dir(const PathList& places);

}  // namespace dunra
