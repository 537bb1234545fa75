/*
 * Builds the typed views of an order file's records: OrderRecord takes its "Number" as text and
 * "Volume" only when numeric, and Recipe reads its materials once; view(placements) then gives
 * each named material its silo on a copy.
 */
#include "dunramanager/order_file.hpp"

#include "dunralib/formats/ini.hpp"
#include "dunramanager/calc/record_fields.hpp"

namespace dunra {

OrderRecord::OrderRecord(Value record) : record_(std::move(record)) {
  if (const Value& n = member(record_, "Number"); !n.is_null()) number_ = render_ini_value(n);
  if (const Value& v = member(record_, "Volume"); v.is_number()) volume_ = v.get<double>();
}

const Value& OrderRecord::operator[](const char* key) const {
  return member(record_, key);
}

Recipe::Recipe(Value record)
    : record_(std::move(record)), view_(view_recipe(record_, null_value())) {}

const Value& Recipe::operator[](const char* key) const {
  return member(record_, key);
}

RecipeView Recipe::view(const PlacementIndex& placements) const {
  RecipeView out = view_;
  for (auto& m : out.materials) {
    if (m.name.empty()) continue;
    const auto [silo, placement] = placements.silo_and_placement_of(m.name);
    m.silo = silo;
    // A material keeps the placement its recipe gave when the index has none.
    if (placement) m.placement = placement;
  }
  return out;
}

}  // namespace dunra
