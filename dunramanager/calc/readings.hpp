// Live plant readings: the moisture of each aggregate silo, the temperature and
// the density of each water silo, from the structure's settings and the
// shared-memory items of probes, thermometers and density meters. The world
// loading calls these about once a second and keeps the results in the state;
// they read only their arguments and return new maps. Any thread may call
// them with maps it holds (a live ShmMap is used by one thread at a time).
//
// Worked example (probe mode): AggregateSilo3 with humidity_theoretical 4.0,
// a structure node MoistureProbe1 and the items MEMSH_MA_Humidity_Probe1 = 5.1,
// MEMSH_G_Humidity_Probe1_Silo = 3 gives 5.1; with the probe reading 3.2 it
// gives 4.0 (a probe only ever raises the theoretical moisture). In the silo
// display mode the same silo (index 3) takes MEMSH_G_AGG_Humidity_Display3
// instead, but only when some probe exists in the structure and the table.
#pragma once

#include <utility>

#include "dunralib/plant/shm_map.hpp"
#include "dunralib/plant/structure.hpp"
#include "dunralib/formats/value.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/dict.hpp"

namespace dunra {

// Silo node key -> value, in structure order.
using SiloReadings = Dict<double>;
// Water silo key -> (average density, current density) in kg/l.
using SiloDensities = Dict<std::pair<double, double>>;

// Moisture (percent of dry mass) of every structure node whose key begins
// with "AggregateSilo". Each starts at the node's `humidity_theoretical` (0
// when absent or not a number). For each probe j = 1..4 that has both a
// structure node "MoistureProbe<j>" and the item "MEMSH_MA_Humidity_Probe<j>":
//  - with `take_moistures_from_silos` (the state's `_take_moistures_from_silos`)
//    the moisture becomes the item "MEMSH_G_AGG_Humidity_Display<_index>";
//  - otherwise, when "MEMSH_G_Humidity_Probe<j>_Silo" equals the silo number
//    (all trailing digits of the key: AggregateSilo112 is silo 112), the
//    probe's reading replaces the moisture if it is greater.
// Never fails: an item that is missing or not a number, and a node without
// `_index` or without trailing digits, leave the moisture as it was.
SiloReadings get_moistures(bool take_moistures_from_silos, const StructureDict& structure,
                           const ShmMap& shm);

// Temperature (degrees C) of every node whose key begins with "WaterSilo":
// the node's `temperature` (0 when absent), raised to "MEMSH_MA_Thermometer<j>"
// (j = 1..4, when that item exists) if "MEMSH_G_Thermometer<j>_Silo" equals
// the silo number and the reading is greater. No thermometer node is needed
// in the structure. Never fails; missing or non-numeric items are skipped.
SiloReadings get_temperatures(const StructureDict& structure, const ShmMap& shm);

// (average, current) density of every node whose key K begins with
// "WaterSilo". Current: the item "MEMSH_MA_<K>_Density"; when missing, zero
// or not a number, the node's `density_current`; when that is absent or zero,
// 1.0. Average: the node's `density_average`; when absent (or zero, which the
// density model cannot divide by) logs the warning
// "no average density found for <K>, using current" and takes the current.
// Example: no density_average, item 0, density_current 1.05 -> (1.05, 1.05).
SiloDensities get_densities(const StructureDict& structure, const ShmMap& shm);

// The densities used in the legacy water mode, for every placement whose
// `type` is "Water", keyed by placement key: (1.000001, 1.000001) when the
// placement's `name` is a recycled water (is_water_recycled), else (1.0, 1.0).
// The tiny excess puts recycled water into a group of its own in the water
// distribution while its solids stay negligible. Never fails.
SiloDensities get_water_densities_legacy(const PlacementIndex& placements);

}  // namespace dunra
