/*
 * Loads the plant structure map and lays parameters over it. For the newer plant kind,
 * load_structure_helper reads structure.hjson, then deep-merges parameters.hjson and the nodes
 * that from_legacy_params builds from parameters.ini; each later map wins leaf by leaf. For the
 * older kind it hands the three INI files to structure_from_base_ini_pre. Either way, each node
 * then gets a material class and index, which get_material_type_and_index reads from the node key
 * alone. silo_to_bin_from_structure reuses that name parsing to pair silos with the index of the
 * node they feed.
 */
#include "dunralib/plant/structure.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "dunralib/formats/hjson.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/number_format.hpp"
#include "dunralib/plant/parameters.hpp"
#include "dunralib/plant/structure_base_ini.hpp"

namespace dunra {
namespace {

const std::vector<LegacyParam> kSiloParams = {
    {"humidity_theoretical", "Humidity_Theoretical"},
    {"_moisture_probe_number", "HumidityProbe_Number"},
    {"temperature", "Temperature"},
    {"_thermometer_number", "Thermometer_Number"},
    {"density_current", "Density_Current"},
    {"density_average", "Density_Average"},
    {"time_distance_to_conveyer_end", "TimeDistanceToConveyerEnd"},
    {"measure_increment_volume_delay", "MeasureIncrement_Volume_Delay"},
    {"fine_dosing_threshold", "Batch_Fine"},
    {"vibration_automatic", "Vibration_Automatic"},
    {"vibrate_after", "Vibration_Start_Delay"},
    {"aeration_automatic", "Ripple_Automatic"},
    {"aerate_after", "Ripple_Start_Delay"},
    {"automatic_pour_retries", "AutomaticPourRetries"},
};

// "MoistureProbe" + 2 -> "MoistureProbe2". A whole number written as a float
// (2.0) names the same node rather than a node "MoistureProbe2.0".
std::string reference(const char* prefix, const Value& number) {
  // A float holding a whole number is printed through int64, so 3.0 gives "Thermometer3".
  if (number.is_number_float()) {
    double d = number.get<double>();
    // The 1e15 bound keeps the cast well inside int64; larger or fractional values, such as 2.5,
    // go through format_float instead.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
      return fmt::format("{}{}", prefix, static_cast<std::int64_t>(d));
    return prefix + format_float(d);
  }
  // Integers print as written: 7 gives "MoistureProbe7".
  if (number.is_number()) return prefix + number.dump();
  // A string is appended as it is, so "4" also gives "MoistureProbe4"; any other JSON value is
  // appended in its dump form.
  return prefix + (number.is_string() ? number.get<std::string>() : number.dump());
}

bool is_zero(const Value& v) {
  // Only numbers can be zero: the string "0" is not, so fill_probes would still make
  // "MoistureProbe0" from it.
  return v.is_number() && v.get<double>() == 0.0;
}

// Replaces each raw number field with its reference field. The number field is erased even when a
// zero drops the reference, so no `_..._number` field is left in the node.
void fill_probes(Value& node) {
  static const std::pair<const char*, std::pair<const char*, const char*>> kRefs[] = {
      {"_moisture_probe_number", {"moisture_probe", "MoistureProbe"}},
      {"_thermometer_number", {"thermometer", "Thermometer"}},
  };
  for (const auto& [number_field, ref] : kRefs) {
    auto it = node.find(number_field);
    if (it == node.end()) continue;
    Value n = *it;
    node.erase(number_field);
    if (!is_zero(n)) node[ref.first] = reference(ref.second, n);
  }
}

// Returns an empty string both for a missing field and for a non-string one, so callers treat the
// two alike.
std::string non_empty_text(const Value& node, const char* field) {
  auto it = node.find(field);
  if (it == node.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// True when a non-map value lies anywhere below; {"a": {"b": {}}} has none, because empty maps are
// not leaves.
bool has_leaf(const Value& map) {
  for (const auto& [k, v] : map.items())
    if (!v.is_object() || has_leaf(v)) return true;
  return false;
}

void merge_into(Value& dst, const Value& src, const std::string& path) {
  for (const auto& [k, v] : src.items()) {
    const std::string here = path.empty() ? k : path + "." + k;
    if (v.is_object()) {
      // A map without leaves is skipped before anything is created, so it adds no empty map and
      // cannot trip the plain-value check below.
      if (!has_leaf(v)) continue;
      auto it = dst.find(k);
      if (it == dst.end()) {
        dst[k] = Value::object();
      } else if (!it->is_object()) {
        // Only this direction fails; a later plain value where an earlier map stood takes the else
        // branch and replaces the map.
        throw StructureError(
            fmt::format("cannot merge: '{}' holds a plain value in an earlier map and a map "
                        "in a later one",
                        here));
      }
      // Recurses with the dotted path, so a failure deeper down is reported as, say, "A.b".
      merge_into(dst[k], v, here);
    } else {
      // Leaves, lists included, are copied whole; a later list replaces an earlier one and is not
      // merged with it.
      dst[k] = v;
    }
  }
}

// The loaders hand on only maps of nodes, so later walks never meet a node
// that is a plain value.
void require_nodes(const Value& v, const std::filesystem::path& file) {
  if (!v.is_object())
    throw StructureError(fmt::format("{}: the structure is not an object of nodes", file.string()));
  for (const auto& [k, node] : v.items())
    if (!node.is_object())
      throw StructureError(fmt::format("{}: node '{}' is not an object", file.string(), k));
}

}  // namespace

const std::vector<std::pair<std::string, std::vector<LegacyParam>>>& legacy_params_map() {
  // A function-local static, built once on the first call and shared by every later call.
  static const std::vector<std::pair<std::string, std::vector<LegacyParam>>> m = {
      {"Mixer",
       {{"volume", "Volume"},
        {"consistency_empty", "Consistency_Maximum"},
        {"consistency_full", "Consistency_Minimum"},
        {"autostop_timeout", "Idle_Duration"},
        {"horn_duration", "Horn_Duration"},
        {"semaphore_duration", "Semaphore_Duration"},
        {"horn_and_semaphore_delay", "HornAndSemaphoreDelay"},
        {"start_impulse_duration", "Pulse_Duration"},
        {"vibration", "Vibration"},
        {"vibration_duration", "Vibration_Duration"},
        {"first_pour_confirm", "FirstPour_Confirm"},
        {"additional_opening_duration_in_last_batch",
         "Additional_Mixer_Opening_Duration_In_Last_Batch"},
        {"lubrication_automatic", "Lubricating_Automatic"},
        {"lubrication_duration", "Lubricating_Duration"},
        {"_lubrication_interval_hours", "Lubricating_Interval"},
        {"lubrication_pulse_max", "Lubricating_Pulse_Max"},
        {"filter_clean_delay", "Diffuser_Open_Delay"},
        {"filter_clean_duration", "Diffuser_Open_Duration"},
        {"automatic_reduction_return", "AutomaticReductionReturn"},
        {"maintenance_interval_hours", "Maintenance_Interval"}}},
      {"Lift",
       {{"vibrate_after", "Vibration_Start_Delay"},
        {"check_run_duration", "Check_Run_Duration"},
        {"coming_down_delay", "Coming_Down_Delay"},
        {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"},
        {"start_delay", "Start_Delay"},
        {"start_delay_of_first_batch", "Start_Delay_Of_First_Batch"},
        {"maintenance_interval_strokes", "Lift_Maintenance_Interval"}}},
      {"LiftedMixer",
       {{"volume", "Volume"},
        {"consistency_empty", "Consistency_Maximum"},
        {"consistency_full", "Consistency_Minimum"},
        {"autostop_timeout", "Idle_Duration"},
        {"horn_duration", "Horn_Duration"},
        {"semaphore_duration", "Semaphore_Duration"},
        {"start_impulse_duration", "Pulse_Duration"},
        {"vibration", "Vibration"},
        {"vibration_duration", "Vibration_Duration"},
        {"first_pour_confirm", "FirstPour_Confirm"},
        {"check_run_duration", "Check_Run_Duration"},
        {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"}}},
      {"Scale",
       {{"range", "Range"},
        {"steadying_duration", "Quiet_Duration"},
        {"empty_threshold", "Tolerance_Zero"},
        {"tolerance", "Tolerance"}}},
      {"Flowmeter",
       {{"range", "Range"},
        {"steadying_duration", "Quiet_Duration"},
        {"empty_threshold", "Tolerance_Zero"}}},
      {"Silo", kSiloParams},
      {"FlowSilo", kSiloParams},
      {"Bin",
       {{"capacity", "Capacity"},
        {"flush_weight", "Flush_Weight"},
        {"flush_duration", "Flush_Duration"},
        {"filling_delay", "Filling_Delay"},
        {"close_delay", "Close_Delay"},
        {"addition_order", "Addition_Order"},
        {"vibration_amount", "Vibration_Amount"}}},
      {"SBMBin",
       {{"capacity", "Capacity"},
        {"filling_delay", "Filling_Delay"},
        {"close_delay", "Close_Delay"}}},
  };
  return m;
}

Value from_legacy_params(const StructureDict& structure, const Value& parameters) {
  Value out = Value::object();
  if (!structure.is_object() || !parameters.is_object()) return out;
  for (const auto& [key, node] : structure.items()) {
    if (!node.is_object()) continue;
    std::string type = non_empty_text(node, "_params_from_type");
    if (type.empty()) type = non_empty_text(node, "_type");
    const std::vector<LegacyParam>* rows = nullptr;
    // Scans the whole table without stopping; no type appears twice, so the match found is the
    // only one.
    for (const auto& [t, r] : legacy_params_map())
      if (t == type) rows = &r;
    if (!rows) continue;
    std::string pkey = non_empty_text(node, "_params_from_k");
    // Without `_params_from_k` the node key names the parameter entry; a flow meter made from a
    // bin in structure_base_ini.cpp sets it to its scale's key.
    if (pkey.empty()) pkey = key;
    auto entry = parameters.find(pkey);
    if (entry == parameters.end() || !entry->is_object()) continue;
    Value fields = Value::object();
    for (const auto& row : *rows) {
      auto v = entry->find(row.ini_key);
      // A null value counts as absent, so it never reaches merge_deep to override a structure
      // value.
      if (v != entry->end() && !v->is_null()) fields[row.field] = *v;
    }
    // Runs after all rows are copied, because the probe and thermometer numbers arrive as rows
    // themselves.
    fill_probes(fields);
    // Nodes that got nothing stay out of the result.
    if (!fields.empty()) out[key] = std::move(fields);
  }
  return out;
}

Value merge_deep(const std::vector<Value>& maps) {
  Value out = Value::object();
  // Inputs that are not objects are skipped, so a null entry adds nothing.
  for (const auto& m : maps)
    if (m.is_object()) merge_into(out, m, "");
  return out;
}

StructureDict structure_from_structure_hjson_pre(const std::filesystem::path& file) {
  Value v = read_hjson_file(file);
  require_nodes(v, file);
  return v;
}

std::pair<std::optional<std::string>, std::optional<std::int64_t>> get_material_type_and_index(
    std::string_view name) {
  std::optional<std::string> cls;
  // None of the four names begins another, so at most one prefix matches.
  for (const char* c : {"Water", "Cement", "Admixture", "Aggregate"})
    if (name.rfind(c, 0) == 0) cls = c;
  std::optional<std::int64_t> index;
  auto digit = [&](std::size_t from_end) -> int {
    // On a name of one character, digit(2) returns -1 and the index is the last digit alone.
    if (name.size() < from_end) return -1;
    char c = name[name.size() - from_end];
    return c >= '0' && c <= '9' ? c - '0' : -1;
  };
  // Two digits count only without a leading zero: Bin05 is 5, Silo100 is 0.
  if (int last = digit(1); last >= 0) {
    int tens = digit(2);
    // Worked: "WaterBin10" has last 0 and tens 1, giving 10; "Thermometer20" gives 20 with no
    // class.
    index = tens > 0 ? tens * 10 + last : last;
  }
  return {cls, index};
}

Value add_material_type_and_index(const Value& node, std::string_view name) {
  Value out = node;
  auto [cls, index] = get_material_type_and_index(name);
  out["_material_type"] = cls ? Value(*cls) : Value(nullptr);
  out["_index"] = index ? Value(*index) : Value(nullptr);
  return out;
}

StructureDict load_structure_helper(const PlantFiles& files) {
  StructureDict stru;
  if (files.structure_hjson) {
    stru = structure_from_structure_hjson_pre(*files.structure_hjson);
    if (files.parameters_hjson) {
      const Value params = read_hjson_file(*files.parameters_hjson);
      // merge_deep would silently skip a non-object, so this check turns that case into a named
      // error.
      if (!params.is_object())
        throw StructureError(fmt::format("{}: the parameters are not an object of nodes",
                                         files.parameters_hjson->string()));
      stru = merge_deep({stru, params});
      // Checked again after the merge, because a plain value at the top of parameters.hjson
      // replaces a node outright.
      require_nodes(stru, *files.parameters_hjson);
    }
    if (files.parameters_ini) {
      // Runs on the structure already merged with parameters.hjson, so `_type` and
      // `_params_from_*` from either file choose the rows.
      Value legacy = from_legacy_params(stru, parameters_from_ini_f(*files.parameters_ini));
      spdlog::debug("new parameters are {}", log_json_text(legacy));
      // The INI values merge last, so for the same field they win over both hjson files.
      stru = merge_deep({stru, legacy});
    }
  } else if (files.base_ini && files.parameters_ini && files.settings_ini) {
    // The older kind needs all three files; with any of them missing and no structure.hjson, the
    // else branch throws.
    stru = structure_from_base_ini_pre(*files.base_ini, *files.parameters_ini, *files.settings_ini);
  } else {
    throw StructureError("neither dunra400 nor dunra300");
  }
  StructureDict out = StructureDict::object();
  // Copies the nodes in order into a fresh map, adding `_material_type` and `_index` from each
  // key.
  for (const auto& [k, node] : stru.items()) out[k] = add_material_type_and_index(node, k);
  return out;
}

SiloToBin silo_to_bin_from_structure(const StructureDict& structure) {
  SiloToBin out;
  for (const auto& [k, node] : structure.items()) {
    if (!node.is_object()) continue;
    const std::string type = non_empty_text(node, "_type");
    if (type != "Silo" && type != "FlowSilo") continue;
    const std::string sink = non_empty_text(node, "sink");
    if (sink.empty()) continue;
    auto [cls, index] = get_material_type_and_index(k);
    auto sink_index = get_material_type_and_index(sink).second;
    // A silo is left out when its key lacks a class or index, or its sink lacks a trailing digit.
    // A later silo with the same class and index overwrites an earlier one. Example: FlowSilo
    // CementSilo2 with sink CementFlowmeter1 gives (Cement, 2) -> 1.
    if (cls && index && sink_index) out[{*cls, *index}] = *sink_index;
  }
  return out;
}

}  // namespace dunra
