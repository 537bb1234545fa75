// Placement file ("placemnt.ini": which material lies in which silo) and the
// silo-to-bin map read from base.ini's output wiring. Both section name forms
// are understood: the older AggregateBin-and-silo form (Aggregate_Bin2_Silo3)
// and the newer silo-only form (AggregateSilo3); results always use the newer.
// The readers build new maps from the files and keep no state; any thread may
// call them.
//
// Worked example: a placement file with [AggregateSilo3] Name=0/4 and
// [Aggregate_Bin2_Silo3] Name=0/8, read with a map {(Aggregate, 3) -> 2},
// gives AggregateSilo3 named "0/8"; with {(Aggregate, 3) -> 1} or no map at
// all it gives "0/4": only the section matching the real wiring counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/value.hpp"

namespace dunra {

// (class, silo number) -> number of the bin the silo feeds, for the classes
// "Aggregate", "Admixture", "Cement" and "Water".
using SiloToBin = std::map<std::pair<std::string, std::int64_t>, std::int64_t>;

// A placement or parameter file (or base.ini) that cannot be understood.
class PlantFileError : public Error {
 public:
  using Error::Error;
};

// An older-form section name split into its parts.
struct OlderSectionName {
  std::string material_class;     // "Aggregate"
  std::int64_t bin;               // 2
  std::int64_t silo;              // 3
  std::string newer_key() const;  // "AggregateSilo3"
};

// True when `name` contains "_Bin" and, somewhere after it, "_Silo".
bool is_older_section_name(std::string_view name);
// Splits an older-form name at "_" into class, "Bin<n>" and "Silo<n>".
// Throws PlantFileError naming `file` and the section when it does not split
// into exactly three parts with decimal bin and silo numbers.
OlderSectionName parse_older_section_name(const std::string& name, const std::string& file);

// The decimal digits ending `key` as a number: AggregateSilo12 -> 12;
// absent for an absent key, a key without trailing digit (Mixer) or a number
// too large for 64 bits.
std::optional<std::int64_t> get_index(const std::optional<std::string>& key);

// The first of "Aggregate", "Admixture", "Cement", "Lift", "Miscellaneous",
// "Mixer", "Water" that `name` begins with, else absent ("Addition..." too).
std::optional<std::string> get_material_type(std::string_view name);

// The placement map: newer silo key -> {type, subtype, name, name_long,
// silo_minor, substitution}, every field possibly absent (null). Blank texts
// and unparseable integers are absent. Older-form sections count only when
// `silo_to_bin` is given and not empty, and then only the one whose bin is
// the silo's wired bin; it replaces a newer-form section of the same silo.
// A missing file gives an empty map. Throws IniError for a file that does not
// parse and PlantFileError for a malformed older-form name that is looked at.
Value placements_from_ini_f(const std::filesystem::path& file,
                            const SiloToBin* silo_to_bin = nullptr);

// The silo-to-bin map from base.ini's [BinaryOutput_Signals]: (class, silo)
// -> bin for every O_<ABBR><silo>intoBin<bin> (silo and bin 1 to 9) whose
// value is neither "x" nor "255" (an empty value counts as wired). A silo
// wired into several bins maps to the highest. Throws PlantFileError naming
// the file when the section is missing (a missing file has no sections).
SiloToBin load_silo_to_bin_mapping(const std::filesystem::path& base_ini);

}  // namespace dunra
