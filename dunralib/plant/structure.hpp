// The plant structure model: one map (StructureDict) from node key (Mixer1,
// AggregateSilo3, WaterFlowmeter1 ...) to node, each node a map of fields
// (`_type`, `sink`, `scale`, signals, settings). Following `sink` from a silo
// leads through bins, flow meters, conveyers and lifts to a mixer and "Final".
// Here: reading structure.hjson, laying parameters over nodes, the manager's
// structure loader. Loaded maps are owned by the caller and never edited in
// place; the functions keep no state and any thread may call them.
//
// Worked example of the parameter overlay: node AggregateSilo2 {_type: Silo}
// and the parameters.ini section [Aggregate_Bin1_Silo2] with
// Humidity_Theoretical=4.5 and HumidityProbe_Number=2 give, through
// from_legacy_params, {AggregateSilo2: {humidity_theoretical: 4.5,
// moisture_probe: "MoistureProbe2"}}; merge_deep lays that over the node.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/plant_files.hpp"
#include "dunralib/formats/value.hpp"

namespace dunra {

// Node key -> node (a map of fields). An ordered map: nodes keep the order in
// which they were read or made.
using StructureDict = Value;

// A structure that cannot be loaded or merged.
class StructureError : public Error {
 public:
  using Error::Error;
};

// One row of the legacy parameter map: node field <- parameters.ini key.
struct LegacyParam {
  const char* field;
  const char* ini_key;
};
// Node type -> its rows in table order; types without an entry (Conveyer,
// General ...) take nothing from parameters.ini.
const std::vector<std::pair<std::string, std::vector<LegacyParam>>>& legacy_params_map();

// The node fields that the parameter map gives each node: the type is
// `_params_from_type` when present and not empty, else `_type`; the parameter
// entry is the one under `_params_from_k` when present and not empty, else
// under the node key. Absent values are left out, and so are nodes that get
// nothing. `_moisture_probe_number` n and `_thermometer_number` n become
// `moisture_probe` "MoistureProbe<n>" and `thermometer` "Thermometer<n>"
// (nothing for 0). Never fails; nodes that are not maps are skipped.
Value from_legacy_params(const StructureDict& structure, const Value& parameters);

// Deep merge by leaf paths: for each map in order, every leaf (anything but a
// map; lists are leaves) is set at its path, creating maps on the way. Later
// leaves win, nothing is removed, an empty map adds nothing, inputs are not
// changed. Example: merge_deep({{"A", {{"x", 1}, {"y", 2}}}}, {{"A", {{"y", 3}}}})
// gives {"A": {"x": 1, "y": 3}}. Throws StructureError naming the path when a
// later map holds a map where an earlier one holds a plain value.
Value merge_deep(const std::vector<Value>& maps);

// structure.hjson as it is (UTF-8 Hjson). Throws dunra::Error / HjsonError
// naming the file when it cannot be read or parsed, and StructureError when
// the content is not an object whose members are all objects.
StructureDict structure_from_structure_hjson_pre(const std::filesystem::path& file);

// Material class (the one of "Water", "Cement", "Admixture", "Aggregate" the
// name begins with) and index (the greatest number 99..0 whose decimal form
// ends the name: AggregateSilo12 -> 12, Bin05 -> 5, Silo100 -> 0); each
// absent when the name has none.
std::pair<std::optional<std::string>, std::optional<std::int64_t>> get_material_type_and_index(
    std::string_view name);
// A copy of `node` with `_material_type` and `_index` set (null when absent).
Value add_material_type_and_index(const Value& node, std::string_view name);

// The manager's structure loader. With `structure_hjson` (newer plant kind):
// that file, parameters.hjson merged over it when given, then the legacy
// mapping of parameters.ini (read without a silo-to-bin map) merged over it
// when given. Else, with base_ini, parameters_ini and settings_ini all given
// (older plant kind): structure_from_base_ini_pre. Else throws StructureError
// "neither dunra400 nor dunra300". Every node of the result carries
// `_material_type` and `_index`. Read and parse failures pass through.
StructureDict load_structure_helper(const PlantFiles& files);

// (class, silo index) -> index of the silo's sink, for every node of `_type`
// "Silo" or "FlowSilo" whose name has a class and index and whose sink has an
// index: AggregateSilo3 with sink AggregateBin2 gives (Aggregate, 3) -> 2.
SiloToBin silo_to_bin_from_structure(const StructureDict& structure);

}  // namespace dunra
