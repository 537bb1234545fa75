// The parameter file "parameters.ini": numeric settings of mixers, lifts,
// bins, scales, silos and the plant, as a parameter map from node-like key
// (Mixer1, Lift1, AggregateSilo3, AggregateBin1, Miscellaneous) to the
// section's keys with numeric values. Read when the structure is (re)loaded;
// the reader keeps no state; any thread may call it.
//
// Section names and the keys they give:
//   [General]                 skipped
//   [Mixer], [Lift]           Mixer1, Lift1
//   [Aggregate_Bin2_Silo3]    AggregateSilo3 (only when bin 2 is the silo's
//                             wired bin, if a silo-to-bin map is given)
//   [Aggregate_Bin1]          AggregateBin1 (every "_" removed)
// Values: "" -> absent, "2.5" -> 2.5 (float), "1" -> 1 (integer).
#pragma once

#include <filesystem>

#include "dunralib/plant/placements.hpp"
#include "dunralib/formats/value.hpp"

namespace dunra {

// The parameter map of `file` (cp1250; a missing file gives an empty map). A
// later section giving the same key replaces the earlier entry whole; without
// a map (or with an empty one) the last older-form section of a silo wins.
// Throws PlantFileError naming file, section and key for a value that is not
// empty, not a number with ".", and not a decimal integer (1e-05, "abc"),
// and for a malformed older-form section name; IniError when the file does
// not parse.
Value parameters_from_ini_f(const std::filesystem::path& file,
                            const SiloToBin* silo_to_bin = nullptr);

}  // namespace dunra
