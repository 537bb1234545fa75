#include "dunramanager/calc/readings.hpp"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dunralib/plant/placements.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"

namespace dunra {
namespace {

constexpr int kProbeCount = 4;  // probes and thermometers are numbered 1..4

// The item's value as a number; absent when the table has no such item or the
// item holds text. Skipping a text item keeps a misconfigured table from
// stopping the loop thread; the reading then stays at its structure value.
std::optional<double> shm_number(const ShmMap& shm, const std::string& name) {
  if (!shm.contains(name)) return std::nullopt;
  return number_of(shm.read(name));
}

// The plant's "silo the probe measures" items hold the silo number; a float
// item holding 3.0 still names silo 3.
bool names_silo(const std::optional<double>& item, const std::optional<std::int64_t>& silo) {
  return item && silo && *item == static_cast<double>(*silo);
}

bool begins_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

SiloReadings get_moistures(bool take_moistures_from_silos, const StructureDict& structure,
                           const ShmMap& shm) {
  SiloReadings out;
  if (!structure.is_object()) return out;
  for (const auto& [key, node] : structure.items()) {
    if (!begins_with(key, "AggregateSilo")) continue;
    const std::optional<std::int64_t> silo = get_index(key);
    double moisture = number_of(member(node, "humidity_theoretical")).value_or(0.0);
    for (int j = 1; j <= kProbeCount; ++j) {
      const std::string probe = std::to_string(j);
      if (!structure.contains("MoistureProbe" + probe) ||
          !shm.contains("MEMSH_MA_Humidity_Probe" + probe))
        continue;
      if (take_moistures_from_silos) {
        // The plant has already chosen the silo's moisture; the probe only
        // shows that the silo has live moisture at all.
        const Value& index = member(node, "_index");
        if (!index.is_number_integer()) continue;
        const auto shown = shm_number(
            shm, "MEMSH_G_AGG_Humidity_Display" + std::to_string(index.get<std::int64_t>()));
        if (shown) moisture = *shown;
      } else if (names_silo(shm_number(shm, "MEMSH_G_Humidity_Probe" + probe + "_Silo"), silo)) {
        const auto reading = shm_number(shm, "MEMSH_MA_Humidity_Probe" + probe);
        if (reading && *reading > moisture) moisture = *reading;
      }
    }
    out[key] = moisture;
  }
  return out;
}

SiloReadings get_temperatures(const StructureDict& structure, const ShmMap& shm) {
  SiloReadings out;
  if (!structure.is_object()) return out;
  for (const auto& [key, node] : structure.items()) {
    if (!begins_with(key, "WaterSilo")) continue;
    const std::optional<std::int64_t> silo = get_index(key);
    double temperature = number_of(member(node, "temperature")).value_or(0.0);
    for (int j = 1; j <= kProbeCount; ++j) {
      const std::string n = std::to_string(j);
      if (!shm.contains("MEMSH_MA_Thermometer" + n)) continue;
      if (!names_silo(shm_number(shm, "MEMSH_G_Thermometer" + n + "_Silo"), silo)) continue;
      const auto reading = shm_number(shm, "MEMSH_MA_Thermometer" + n);
      if (reading && *reading > temperature) temperature = *reading;
    }
    out[key] = temperature;
  }
  return out;
}

SiloDensities get_densities(const StructureDict& structure, const ShmMap& shm) {
  SiloDensities out;
  if (!structure.is_object()) return out;
  for (const auto& [key, node] : structure.items()) {
    if (!begins_with(key, "WaterSilo")) continue;
    std::optional<double> current = shm_number(shm, "MEMSH_MA_" + key + "_Density");
    if (!current || *current == 0.0) current = number_of(member(node, "density_current"));
    if (!current || *current == 0.0) current = 1.0;
    std::optional<double> average = number_of(member(node, "density_average"));
    // An average of 0 would make every mass share infinite; it is as good as
    // no average at all.
    if (!average || *average == 0.0) {
      spdlog::warn("no average density found for {}, using current", key);
      average = current;
    }
    out[key] = {*average, *current};
  }
  return out;
}

SiloDensities get_water_densities_legacy(const PlacementIndex& placements) {
  SiloDensities out;
  if (!placements.is_object()) return out;
  for (const auto& [key, placement] : placements.value().get_ref<const Value::object_t&>()) {
    if (text_view(placement, "type") != "Water") continue;
    const Value& name = member(placement, "name");
    const bool recycled =
        name.is_string() && is_water_recycled(name.get_ref<const std::string&>(), placements);
    const double d = recycled ? 1.000001 : 1.0;
    out[key] = {d, d};
  }
  return out;
}

}  // namespace dunra
