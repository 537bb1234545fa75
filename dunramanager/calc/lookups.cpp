/*
 * Answers lookups in the plant's placements and walks along the links of its structure.
 * PlacementIndex maps each placement's short and long name to its key and record, and
 * material_name_to_silo and is_water_recycled read through it. The walk functions follow "sink" or
 * "overflows_to" links from a starting node; step_limit caps every walk at the structure's node
 * count, so looping links still end. overflow_links gathers the overflow links of nodes with a
 * numeric capacity and reports each loop among them once.
 */
#include "dunramanager/calc/lookups.hpp"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>

#include "dunramanager/calc/record_fields.hpp"

namespace dunra {
namespace {

// A link field (`sink`, `overflows_to`, `scale`) as a name; absent when it
// holds null, an empty text or something that is not text.
std::optional<std::string> link_of(const Value& node, const char* key) {
  // Only a non-empty text counts as a link.
  const Value& v = member(node, key);
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
  return v.get<std::string>();
}

// A well-formed walk visits each node at most once, so more steps than nodes
// means the links loop.
std::size_t step_limit(const StructureDict& structure) {
  // A structure that is not a map gives 0, which still lets a walk take its first step.
  return structure.is_object() ? structure.size() : 0;
}

}  // namespace

// The index keeps pointers into `placements` and its keys, so that value must outlive the index
// and stay unchanged.
PlacementIndex::PlacementIndex(const Value& placements) : placements_(&placements) {
  if (!placements.is_object()) return;
  entries_.reserve(placements.size());
  for (const auto& [key, placement] : placements.get_ref<const Value::object_t&>()) {
    Entry e;
    e.key = &key;
    e.placement = &placement;
    const Value& n = member(placement, "name");
    const Value& long_name = member(placement, "name_long");
    if (n.is_string()) e.name = n.get_ref<const std::string&>(), e.has_name = true;
    if (long_name.is_string())
      e.long_name = long_name.get_ref<const std::string&>(), e.has_long_name = true;
    // A placement with neither a text name nor a text long name is not indexed.
    if (e.has_name || e.has_long_name) entries_.push_back(e);
  }
  // Made after the list is complete: the map points into it.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    for (const auto& [has, name] :
         {std::pair{e.has_name, e.name}, {e.has_long_name, e.long_name}}) {
      if (!has) continue;
      const auto [it, added] = by_name_.emplace(name, i);
      // A name used by several placements maps to the one with the smallest key: "sand" on keys
      // "B2" and "A1" gives "A1". This also holds when one's short name equals another's long
      // name.
      if (!added && *e.key < *entries_[it->second].key) it->second = i;
    }
  }
}

const std::string* PlacementIndex::silo_of(std::string_view name) const {
  return silo_and_placement_of(name).first;
}

std::pair<const std::string*, const Value*> PlacementIndex::silo_and_placement_of(
    std::string_view name) const {
  const auto it = by_name_.find(name);
  // An unknown name gives null for both the silo and the placement.
  if (it == by_name_.end()) return {nullptr, nullptr};
  const Entry& e = entries_[it->second];
  return {e.key, e.placement};
}

std::optional<std::string> material_name_to_silo(std::string_view name,
                                                 const PlacementIndex& placements) {
  const std::string* silo = placements.silo_of(name);
  if (!silo) return std::nullopt;
  return *silo;
}

bool is_water_recycled(std::string_view name, const PlacementIndex& placements) {
  const Value* placement = placements.silo_and_placement_of(name).second;
  // A name with no placement is not recycled water.
  return placement && text_view(*placement, "subtype") == "RecycledWater";
}

std::string_view find_bin_view(std::string_view name, const StructureDict& structure) {
  std::string_view cur = name;
  // Follows sink links until a Bin, a Lift or a Conveyer with a scale. The answer may view the
  // caller's `name` when that node already matches, else the structure's texts; it is empty when
  // the chain ends or exceeds the step limit.
  for (std::size_t steps = 0; !cur.empty() && steps <= step_limit(structure); ++steps) {
    const Value& node = member(structure, cur);  // a missing node has no type and no sink
    const std::string_view type = text_view(node, "_type");
    if (type == "Bin" || type == "Lift" || (type == "Conveyer" && !text_view(node, "scale").empty()))
      return cur;
    cur = text_view(node, "sink");
  }
  return {};
}

std::optional<std::string> find_bin_for(const std::optional<std::string>& name,
                                        const StructureDict& structure) {
  if (!name) return std::nullopt;
  const std::string_view bin = find_bin_view(*name, structure);
  if (bin.empty()) return std::nullopt;
  // Copied, so the answer does not depend on either source's lifetime.
  return std::string(bin);
}

std::optional<std::string> find_scale_for(const std::string& name, const StructureDict& structure) {
  std::optional<std::string> cur = name;
  // Answers the first "scale" key met along the sink chain; a missing node, a scale that is not
  // text or an exceeded step limit gives none.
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

// Prefers overflows_to over sink and stops before a Mixer or LiftedMixer node, a missing node or a
// node without links. Example: Silo -> Bin1 -> Weigher -> Mixer1 gives Bin1; with no Bin on the
// way the starting name is answered.
std::string _find_last_container_before_mixer(const std::string& name,
                                              const StructureDict& structure) {
  // Walks on views of the structure's texts; only the answer is copied.
  std::string_view result = name;
  const Value* node = node_of(structure, name);
  std::string_view cur = name;
  for (std::size_t steps = 0; node && steps <= step_limit(structure); ++steps) {
    if (text_view(*node, "_type") == "Bin") result = cur;
    std::string_view next = text_view(*node, "overflows_to");
    if (next.empty()) next = text_view(*node, "sink");
    if (next.empty()) break;
    const Value* next_node = node_of(structure, next);
    if (!next_node) break;
    const std::string_view next_type = text_view(*next_node, "_type");
    if (next_type == "Mixer" || next_type == "LiftedMixer") break;
    cur = next;
    node = next_node;
  }
  return std::string(result);
}

std::optional<double> get_mixer_volume(const StructureDict& structure) {
  // Only the node named "Mixer1" is read; a volume that is not a number gives none.
  const Value* mixer = node_of(structure, "Mixer1");
  if (!mixer) return std::nullopt;
  const Value& volume = member(*mixer, "volume");
  if (!volume.is_number()) return std::nullopt;
  return volume.get<double>();
}

// A linear search; each node has at most one entry.
const OverflowLink* OverflowLinks::of(std::string_view node) const {
  for (const auto& l : links)
    if (l.node == node) return &l;
  return nullptr;
}

// Every node has at most one link, so a walk either ends or closes one loop;
// a node without a link ends every walk, so only the linked nodes are walked
// from.
OverflowLinks overflow_links(const StructureDict& structure) {
  OverflowLinks out;
  if (!structure.is_object()) return out;
  // Only nodes with a numeric capacity and a non-empty overflows_to get a link; target_exists
  // records whether the target is itself a node.
  for (const auto& [key, node] : structure.get_ref<const Value::object_t&>()) {
    const Value& capacity = member(node, "capacity");
    if (!capacity.is_number()) continue;
    const std::string_view target = text_view(node, "overflows_to");
    if (target.empty()) continue;
    out.links.push_back({key, target, node_of(structure, target) != nullptr, &capacity});
  }
  // A link whose target is no node ends a walk.
  const auto target_of = [&](std::string_view n) -> std::optional<std::string_view> {
    const OverflowLink* l = out.of(n);
    if (!l) return std::nullopt;
    return l->target_exists ? l->target : std::string_view{};
  };
  std::vector<std::string_view> done;
  std::vector<std::string_view> path;
  const auto is_done = [&](std::string_view n) {
    return std::find(done.begin(), done.end(), n) != done.end();
  };
  // Each walk stops at a node already done, at a node without a link or existing target, or at a
  // node already on its path, recording the loop from that node. Example: A->B, B->A walked from A
  // records [A, B]; the walk from B stops at once because B is done.
  for (const auto& link : out.links) {
    path.clear();
    std::string_view cur = link.node;
    while (!is_done(cur)) {
      const auto on_path = std::find(path.begin(), path.end(), cur);
      if (on_path != path.end()) {
        out.cycles.emplace_back(on_path, path.end());
        break;
      }
      path.push_back(cur);
      const auto target = target_of(cur);
      if (!target || target->empty()) break;
      cur = *target;
    }
    // Every node walked becomes done, so no later walk records the same loop again.
    for (const auto n : path)
      if (!is_done(n)) done.push_back(n);
  }
  return out;
}

}  // namespace dunra
