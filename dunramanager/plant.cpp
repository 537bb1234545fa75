#include "dunramanager/plant.hpp"

#include <utility>

namespace dunra {

Plant::Plant(PlantLayout layout)
    : layout_(std::move(layout)), placement_index_(layout_.placements) {
  if (!layout_.structure.is_object()) return;
  for (const auto& [name, node] : layout_.structure.items()) {
    const std::string_view bin = find_bin_view(name, layout_.structure);
    bins_.emplace(std::string_view(name), bin);
  }
}

std::string_view Plant::bin_of(std::string_view node) const {
  const auto it = bins_.find(node);
  // A name outside the structure has no bin, as find_bin_view answers.
  return it == bins_.end() ? std::string_view{} : it->second;
}

PlantPtr make_plant(PlantLayout layout) {
  return std::make_shared<const Plant>(std::move(layout));
}

const PlantPtr& empty_plant() {
  static const PlantPtr empty = make_plant(PlantLayout{});
  return empty;
}

}  // namespace dunra
