#include "dunramanager/calc/lookups.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>

#include "dunramanager/calc/record_fields.hpp"

namespace dunra {
namespace {

// A link field (`sink`, `overflows_to`, `scale`) as a name; absent when it
// holds null, an empty text or something that is not text.
std::optional<std::string> link_of(const Value& node, const char* key) {
  const Value& v = member(node, key);
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
  return v.get<std::string>();
}

// A well-formed walk visits each node at most once, so more steps than nodes
// means the links loop.
std::size_t step_limit(const StructureDict& structure) {
  return structure.is_object() ? structure.size() : 0;
}

}  // namespace

std::optional<std::string> material_name_to_silo(std::string_view name, const Value& placements) {
  if (!placements.is_object()) return std::nullopt;
  std::optional<std::string> best;
  for (const auto& [key, placement] : placements.items()) {
    const Value& n = member(placement, "name");
    const Value& long_name = member(placement, "name_long");
    const bool match = (n.is_string() && n.get_ref<const std::string&>() == name) ||
                       (long_name.is_string() && long_name.get_ref<const std::string&>() == name);
    if (match && (!best || key < *best)) best = key;
  }
  return best;
}

bool is_water_recycled(std::string_view name, const Value& placements) {
  const auto silo = material_name_to_silo(name, placements);
  return silo && member(placements[*silo], "subtype") == "RecycledWater";
}

std::optional<std::string> find_bin_for(const std::optional<std::string>& name,
                                        const StructureDict& structure) {
  std::optional<std::string> cur = name;
  for (std::size_t steps = 0; cur && steps <= step_limit(structure); ++steps) {
    const Value* node = node_of(structure, *cur);
    if (!node) return std::nullopt;
    const Value& type = member(*node, "_type");
    if (type == "Bin" || type == "Lift" || (type == "Conveyer" && link_of(*node, "scale")))
      return cur;
    cur = link_of(*node, "sink");
  }
  return std::nullopt;
}

std::optional<std::string> find_scale_for(const std::string& name, const StructureDict& structure) {
  std::optional<std::string> cur = name;
  for (std::size_t steps = 0; cur && steps <= step_limit(structure); ++steps) {
    const Value* node = node_of(structure, *cur);
    if (!node) return std::nullopt;
    if (node->is_object() && node->contains("scale")) {
      const Value& scale = (*node)["scale"];
      if (!scale.is_string()) return std::nullopt;
      return scale.get<std::string>();
    }
    cur = link_of(*node, "sink");
  }
  return std::nullopt;
}

std::string _find_last_container_before_mixer(const std::string& name,
                                              const StructureDict& structure) {
  std::string result = name;
  const Value* node = node_of(structure, name);
  std::string cur = name;
  for (std::size_t steps = 0; node && steps <= step_limit(structure); ++steps) {
    if (member(*node, "_type") == "Bin") result = cur;
    std::optional<std::string> next = link_of(*node, "overflows_to");
    if (!next) next = link_of(*node, "sink");
    if (!next) break;
    const Value* next_node = node_of(structure, *next);
    if (!next_node) break;
    const Value& next_type = member(*next_node, "_type");
    if (next_type == "Mixer" || next_type == "LiftedMixer") break;
    cur = *next;
    node = next_node;
  }
  return result;
}

std::optional<double> get_mixer_volume(const StructureDict& structure) {
  const Value* mixer = node_of(structure, "Mixer1");
  if (!mixer) return std::nullopt;
  const Value& volume = member(*mixer, "volume");
  if (!volume.is_number()) return std::nullopt;
  return volume.get<double>();
}

}  // namespace dunra
