/*
 * Builds the ordered candidate paths for each settings file and exchange directory, passing every
 * entry through resolve_fixed_path. The list functions only make paths; try_file and try_dir do
 * the file-system checks, so a caller pairs a list with one of them, as find_plant_files does. In
 * each list, working-directory entries come before the "/dunra300" ones.
 */
#include "dunralib/plant/search_lists.hpp"

#include <string>

#include "dunralib/runtime/logging.hpp"

namespace dunra {
namespace {

// Resolves the entries in the given order, so list order is search order.
PathList places(std::initializer_list<const char*> entries) {
  PathList out;
  for (const char* e : entries) out.push_back(resolve_fixed_path(e));
  return out;
}

}  // namespace

PathList exchange_dir_places(std::string_view name) {
  const std::string n(name);
  PathList out;
  // Base-major order: the three ../comm forms come before any /dunra300 one, so "man_ctr" is first
  // ../comm/man_ctr, then ../comm/cs/man_ctr.
  for (const char* base : {"../comm/", "../comm/cs/", "../comm/sk/", "/dunra300/comm/",
                           "/dunra300/comm/cs/", "/dunra300/comm/sk/"})
    out.push_back(resolve_fixed_path(std::string(base) + n));
  return out;
}

PathList structure_hjson_places() {
  return places({"../set/structure.hjson", "/dunra300/set/structure.hjson"});
}

PathList base_ini_places() {
  return places({"../set/base.ini", "../set/base/base.ini", "/dunra300/set/base.ini",
                 "/dunra300/set/base/base.ini"});
}

PathList settings_ini_places() {
  return places({"../set/settings.ini", "../set/settings/settings.ini",
                 "/dunra300/set/settings.ini", "/dunra300/set/settings/settings.ini"});
}

PathList parameters_hjson_places() {
  return places({"../set/parameters.hjson", "/dunra300/set/parameters.hjson"});
}

PathList parameters_ini_places() {
  return places({"../set/parameters.ini", "../set/parameters/parameters.ini",
                 "/dunra300/set/parameters.ini", "/dunra300/set/parameters/parameters.ini"});
}

// Root-major order: the five placemnt.ini forms under ../comm, then the same five under
// /dunra300/comm, ten candidates in all.
PathList placement_ini_places() {
  PathList out;
  for (const char* root : {"../comm", "/dunra300/comm"})
    for (const char* rest : {"/placemnt.ini", "/placemnt/placemnt.ini", "/cs/placemnt/placemnt.ini",
                             "/sk/placemnt/placemnt.ini", "/en/placemnt/placemnt.ini"})
      out.push_back(resolve_fixed_path(std::string(root) + rest));
  return out;
}

PathList captions_places() { return places({"captions.json"}); }

PathList consistence_ini_places() {
  return places({"cons.ini", "../pemra_hack/cons.ini", "/dunra300/pemra_hack/cons.ini"});
}

PathList config_hjson_places() {
  return places({"manager.hjson", "../conf/manager.hjson", "/dunra300/conf/manager.hjson"});
}

PathList config_ini_places() {
  return places({"manager.ini", "../conf/manager.ini", "/dunra300/conf/manager.ini",
                 "/dunra300/manager/manager.ini"});
}

// The error_code overload makes a missing or unreadable path count as not found instead of
// throwing; a directory of that name does not match.
std::optional<std::filesystem::path> try_file(const PathList& list) {
  for (const auto& p : list) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

// The same scan as try_file, but only directories match, so a plain file of that name is passed
// over.
std::optional<std::filesystem::path> try_dir(const PathList& list) {
  for (const auto& p : list) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return p;
  }
  return std::nullopt;
}

}  // namespace dunra
