/*
 * Completes a PlantFiles from the fixed search lists. The newer plant kind (structure.hjson) is
 * preferred unless a base.ini is given, and a known parameters.hjson displaces any parameters INI.
 */
#include "dunralib/plant/plant_files.hpp"

#include "dunralib/plant/search_lists.hpp"

namespace dunra {

PlantFiles find_plant_files(const PlantFiles& given) {
  PlantFiles f = given;
  // A given base.ini alone keeps structure.hjson from being searched.
  if (!f.structure_hjson && !f.base_ini) f.structure_hjson = try_file(structure_hjson_places());
  if (!f.structure_hjson) {
    if (!f.base_ini) f.base_ini = try_file(base_ini_places());
    if (!f.settings_ini) f.settings_ini = try_file(settings_ini_places());
  }
  if (!f.parameters_hjson) f.parameters_hjson = try_file(parameters_hjson_places());
  if (f.parameters_hjson) {
    // A parameters.hjson sets the INI form aside, as on the plant.
    f.parameters_ini.reset();
  } else if (!f.parameters_ini) {
    f.parameters_ini = try_file(parameters_ini_places());
  }
  return f;
}

}  // namespace dunra
