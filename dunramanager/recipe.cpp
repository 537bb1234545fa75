/*
 * Parses a recipe's materials once, at construction, without placements. For each plant it then
 * fills in the silos on a copy of that view, and default references all share one empty recipe.
 */
#include "dunramanager/recipe.hpp"

#include "dunramanager/calc/record_fields.hpp"

namespace dunra {

Recipe::Recipe(Value record)
    : record_(std::move(record)), view_(view_recipe(record_, null_value())) {}

const Value& Recipe::operator[](const char* key) const {
  return member(record_, key);
}

RecipeView Recipe::view(const PlacementIndex& placements) const {
  // Works on a copy, so the cached view stays without silos for every other plant.
  RecipeView out = view_;
  for (auto& m : out.materials) {
    if (m.name.empty()) continue;
    const auto [silo, placement] = placements.silo_and_placement_of(m.name);
    m.silo = silo;
    if (placement) m.placement = placement;
  }
  return out;
}

namespace {

const std::shared_ptr<const Recipe>& empty_recipe() {
  static const auto empty = std::make_shared<const Recipe>(Value());
  return empty;
}

}  // namespace

RecipeRef::RecipeRef() : p_(empty_recipe()) {}
RecipeRef::RecipeRef(Value record) : p_(std::make_shared<const Recipe>(std::move(record))) {}

}  // namespace dunra
