// The plant settings files the structure and parameters are loaded from. The
// manager's state names them (absent where a plant has none); dunratool fills
// them from its options or from the manager's search lists.
// Plain data; the caller owns it. find_plant_files looks at the file system
// only and may run on any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace dunra {

struct PlantFiles {
  std::optional<std::filesystem::path> structure_hjson;   // newer plant kind
  std::optional<std::filesystem::path> parameters_hjson;  // newer plant kind only
  std::optional<std::filesystem::path> parameters_ini;
  std::optional<std::filesystem::path> base_ini;      // older plant kind
  std::optional<std::filesystem::path> settings_ini;  // older plant kind
};

// Completes `given` the way the manager's start-up does, without its log
// lines: when neither a structure.hjson nor a base.ini is given, structure.hjson
// is searched; with a structure.hjson known, base.ini and settings.ini are not
// searched (given ones are kept); otherwise missing base.ini and settings.ini
// are searched. parameters.hjson is searched when not given, and once one is
// known the parameters INI is dropped whatever was given; else a missing
// parameters.ini is searched. Files not found stay absent; never fails.
PlantFiles find_plant_files(const PlantFiles& given);

}  // namespace dunra
