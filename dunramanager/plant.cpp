/*
 * Builds an immutable plant snapshot from a layout. It derives the placement index, the legacy
 * water densities and the overflow links, plus three look-up tables keyed by views of names held
 * in the snapshot's own layout.
 */
#include "dunramanager/plant.hpp"

#include <algorithm>
#include <utility>

namespace dunra {

// Members initialize in declaration order with layout_ first, so every later initializer reads the
// moved-in layout and never the moved-from parameter.
Plant::Plant(PlantLayout layout)
    : layout_(std::move(layout)),
      placement_index_(layout_.placements),
      legacy_densities_(get_water_densities_legacy(placement_index_)),
      overflow_links_(dunra::overflow_links(layout_.structure)) {
  for (const auto& [key, bin] : layout_.silo_to_bin)
    bin_numbers_.emplace_back(key.second, std::string_view(key.first), bin);
  // Sorts by silo number, then by type, which is the order bin_number's lower_bound on the silo
  // needs.
  std::sort(bin_numbers_.begin(), bin_numbers_.end());
  if (!layout_.structure.is_object()) return;
  for (const auto& [name, node] : layout_.structure.items()) {
    const std::string_view bin = find_bin_view(name, layout_.structure);
    bins_.emplace(std::string_view(name), bin);
    containers_.emplace(std::string_view(name),
                        _find_last_container_before_mixer(name, layout_.structure));
  }
}

std::string_view Plant::bin_of(std::string_view node) const {
  const auto it = bins_.find(node);
  // A name outside the structure has no bin, as find_bin_view answers.
  return it == bins_.end() ? std::string_view{} : it->second;
}

std::string_view Plant::last_container_before_mixer(std::string_view node) const {
  const auto it = containers_.find(node);
  // A name outside the structure is its own container, as the walk answers.
  return it == containers_.end() ? node : std::string_view(it->second);
}

std::optional<std::int64_t> Plant::bin_number(std::string_view cls, std::int64_t silo) const {
  // Finds the silo's first entry, then scans that silo's entries for the type: with (3,"A",7) and
  // (3,"B",9), asking for type "B" in silo 3 steps past "A" and returns 9.
  auto it = std::lower_bound(bin_numbers_.begin(), bin_numbers_.end(), silo,
                             [](const auto& e, std::int64_t n) { return std::get<0>(e) < n; });
  for (; it != bin_numbers_.end() && std::get<0>(*it) == silo; ++it)
    if (std::get<1>(*it) == cls) return std::get<2>(*it);
  return std::nullopt;
}

PlantPtr make_plant(PlantLayout layout) {
  return std::make_shared<const Plant>(std::move(layout));
}

const PlantPtr& empty_plant() {
  static const PlantPtr empty = make_plant(PlantLayout{});
  return empty;
}

}  // namespace dunra
