// The manager's own configuration file, in either of its two forms: the INI
// form (section "General", plant INI dialect) and the Hjson form (an object
// whose members name Configuration fields). Both update the start-up
// Configuration; the start-up then applies the command line and plant kind.
// Main thread only, during start-up.
#pragma once

#include <filesystem>

#include "dunramanager/journal/tolerances.hpp"
#include "dunramanager/state.hpp"
#include "dunralib/formats/value.hpp"

namespace dunra {

// Sets the twelve fields the INI form knows from the file's "General"
// section, each to its default where the file is silent or unreadable:
// LegacyWater (legacy_water, true only for 1), ExtraCopyTo (existing
// directories; others dropped with the warning "<dir> does not exist,
// removing from list"), Control (channels "name,to,from" separated by ";";
// a missing or malformed value is warned about and no channel is kept),
// CheckCapacities, ContinuousMode, DisableCorrections,
// BatchMoistureAdjustmentLimitRatio and the five Quirk* keys. With no channel
// from the file, the exchange directory lists are searched for the channel
// "default". A missing file reads as empty. Throws IniError for a file that
// does not parse and dunra::Error when the channel search finds nothing.
Configuration update_cfg_from_ini(Configuration cfg, const std::filesystem::path& file);

// Replaces each Configuration field named by a member of `map` with the
// member's value as it is; members that name no field are ignored. Throws
// dunra::Error when `map` is not an object or a value is of the wrong kind
// for its field (a text for a boolean, say).
Configuration _merge_config_from_dict(Configuration cfg, const Value& map);

// The channel "default" from the first to-control and from-control
// directories of the search lists, logged as "no control specified, adding
// default (autodetected) <to>:<from>". Throws dunra::Error when either list
// finds no directory.
Dict<ChannelControl> autodetect_default_channel();

// The batching tolerances of the INI form's "General" section: "ToleranceSet"
// picks the built-in set ("EN", the default, or "NA"), and "ToleranceCement",
// "ToleranceAddition", "ToleranceAggregate", "ToleranceWater" and
// "ToleranceAdmixture" override one class each (± percent of the requested
// mass). An unknown set, or a value that is not a number of 0 or more, is
// warned about with its key and the default kept. A missing file gives the
// defaults. Throws IniError for a file that does not parse.
BatchTolerances batch_tolerances_from_ini(const std::filesystem::path& file);

// The same from the Hjson form's object: "batch_tolerance_set" ("EN" or "NA")
// and "batch_tolerances" (an object of class -> percent). Values of the wrong
// kind are warned about and the default kept; other members are ignored.
BatchTolerances batch_tolerances_from_dict(const Value& map);

}  // namespace dunra
