// The plant as the manager sees it between two file reloads: the structure,
// its silo-to-bin wiring and the material placements, with the look-ups every
// batch calculation makes prepared once. A snapshot is immutable and shared
// by pointer between copies of the state and the threads that read them; a
// reload of a plant file makes a new one (world.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/structure.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/readings.hpp"

namespace dunra {

// The plant files' data, as loaded.
struct PlantLayout {
  StructureDict structure = Value::object();  // each entry with type and index
  SiloToBin silo_to_bin;                      // (type, silo) -> bin
  Value placements = Value::object();         // material placements
};

class Plant {
 public:
  explicit Plant(PlantLayout layout);
  // The look-ups point into the snapshot's own data: it never moves.
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

  const PlantLayout& layout() const { return layout_; }
  const StructureDict& structure() const { return layout_.structure; }
  const SiloToBin& silo_to_bin() const { return layout_.silo_to_bin; }
  const Value& placements() const { return layout_.placements; }
  const PlacementIndex& placement_index() const { return placement_index_; }
  // find_bin_view of a node, answered from a table made once.
  std::string_view bin_of(std::string_view node) const;
  // bin_number_of on the wiring, from a table made once.
  std::optional<std::int64_t> bin_number(std::string_view cls, std::int64_t silo) const;
  // get_water_densities_legacy of the placements.
  const SiloDensities& legacy_water_densities() const { return legacy_densities_; }
  // _find_last_container_before_mixer of a node, from a table made once.
  std::string_view last_container_before_mixer(std::string_view node) const;
  // overflow_links of the structure.
  const OverflowLinks& overflow_links() const { return overflow_links_; }

 private:
  PlantLayout layout_;
  PlacementIndex placement_index_;
  std::unordered_map<std::string_view, std::string_view> bins_;
  std::unordered_map<std::string_view, std::string> containers_;
  // (silo number, class) -> bin, sorted: the numbers tell most silos apart.
  std::vector<std::tuple<std::int64_t, std::string_view, std::int64_t>> bin_numbers_;
  SiloDensities legacy_densities_;
  OverflowLinks overflow_links_;
};

using PlantPtr = std::shared_ptr<const Plant>;

PlantPtr make_plant(PlantLayout layout);
// The snapshot of a state that has loaded nothing yet (one shared instance).
const PlantPtr& empty_plant();

// A new snapshot: `plant`'s data as `change(PlantLayout&)` leaves it.
template <class F>
PlantPtr edited(const Plant& plant, F&& change) {
  PlantLayout layout = plant.layout();
  change(layout);
  return make_plant(std::move(layout));
}

}  // namespace dunra
