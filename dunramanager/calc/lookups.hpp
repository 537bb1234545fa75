// Lookups on the plant picture that every batch calculation and capacity check
// makes: the silo a material lies in (from the placements), and what lies
// below a silo in the structure (its bin, its scale, the last container before
// the mixer, the mixer's volume). They read only their arguments; any thread
// may call them. Walks along `sink` and `overflows_to` links stop after as many
// steps as the structure has nodes, so a looped structure cannot hang them.
//
// Worked example: AggregateSilo1 -> sink Conveyer2 (no scale) -> sink
// AggregateBin1 (overflows_to AggregateBin2) -> sink Mixer1. find_bin_for
// gives AggregateBin1 (a conveyer without a scale is passed through);
// _find_last_container_before_mixer gives AggregateBin2, the bin the overflow
// leads to (overflow links are followed in preference to sinks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/structure.hpp"

namespace dunra {

// The placements seen through their names: one pass over the map when it is
// made, so a calculation that looks up every material of a recipe several
// times does not walk all placements for each lookup. It points into the map
// it was made from, which must outlive it and stay unchanged while it is used
// (a calculation makes it at its start). Made implicitly from a map, so a
// caller with one lookup to do may pass the map itself.
class PlacementIndex {
 public:
  PlacementIndex(const Value& placements);  // NOLINT(google-explicit-constructor)
  PlacementIndex(Value&&) = delete;         // would point into a temporary

  // The placements map it was made from (no map counts as empty).
  const Value& value() const { return *placements_; }
  bool is_object() const { return placements_->is_object(); }

  // The smallest matching key, see material_name_to_silo.
  const std::string* silo_of(std::string_view name) const;
  // The same key with its placement map; both nullptr when none matches.
  std::pair<const std::string*, const Value*> silo_and_placement_of(std::string_view name) const;

 private:
  struct Entry {
    std::string_view name;       // empty when the field is absent or no text
    std::string_view long_name;  // likewise
    bool has_name = false;
    bool has_long_name = false;
    const std::string* key = nullptr;
    const Value* placement = nullptr;
  };
  const Value* placements_;
  std::vector<Entry> entries_;
  // Each name and long name with the place in entries_ of the smallest key
  // that has it (a place, not a pointer: a copy of the index stays valid).
  std::unordered_map<std::string_view, std::size_t> by_name_;
};

// The placement key (silo) whose `name` or `name_long` equals `name`; with
// several, the smallest key in character order (WaterSilo10 before
// WaterSilo2). Absent when none matches or `placements` is no map.
std::optional<std::string> material_name_to_silo(std::string_view name,
                                                 const PlacementIndex& placements);

// True when `name` has a silo (material_name_to_silo) whose placement's
// `subtype` is "RecycledWater".
bool is_water_recycled(std::string_view name, const PlacementIndex& placements);

// The bin below a node: walking from `name` along `sink` links while the name
// is in the structure, the first node whose `_type` is "Bin" or "Lift", or is
// "Conveyer" with a non-empty `scale` (a belt scale); the start node counts.
// Absent for an absent name, a walk that leaves the structure, or a loop.
std::optional<std::string> find_bin_for(const std::optional<std::string>& name,
                                        const StructureDict& structure);
// The same walk on views: the bin's name as a view of `name` or of the
// structure's own texts (valid while both are), empty when there is none.
std::string_view find_bin_view(std::string_view name, const StructureDict& structure);

// The overflow links of a structure in node order: every node with a numeric
// `capacity` and a non-empty `overflows_to`, as views and pointers into the
// structure (valid while it is), with the cycles the links form, each in link
// order. The capacity checks read these for every queued order about once a
// second; a plant snapshot makes them once.
struct OverflowLink {
  std::string_view node;
  std::string_view target;  // as `overflows_to` names it
  bool target_exists;       // whether the structure has a node of that name
  const Value* capacity;    // the node's `capacity`, a number
};
struct OverflowLinks {
  std::vector<OverflowLink> links;
  std::vector<std::vector<std::string>> cycles;
  // The link of `node`; nullptr when it has none.
  const OverflowLink* of(std::string_view node) const;
};
OverflowLinks overflow_links(const StructureDict& structure);

// The scale below a node: walking from `name` along `sink` links while the
// name is in the structure, the `scale` of the first node that has that field
// at all (absent when that field holds no name). Absent when no node on the
// way has the field.
std::optional<std::string> find_scale_for(const std::string& name, const StructureDict& structure);

// The last bin on the way from `name` to the mixer, following `overflows_to`
// (when it names something) in preference to `sink`; `name` itself when the
// way has no bin or `name` is not in the structure. The walk stops before a
// node of `_type` "Mixer" or "LiftedMixer", at a missing link, and at a name
// not in the structure.
std::string _find_last_container_before_mixer(const std::string& name,
                                              const StructureDict& structure);

// The `volume` (m3) of the node "Mixer1"; absent when there is no such node
// or its volume is absent or not a number.
std::optional<double> get_mixer_volume(const StructureDict& structure);

}  // namespace dunra
