#include "dunramanager/calc/recipe_view.hpp"

#include <nlohmann/json.hpp>

#include "dunramanager/calc/record_fields.hpp"

namespace dunra {
namespace {

// Points `slot` at the member when `k` is its key and it is the first one seen
// (member() answers the first of equal keys); `none` is the null value that
// marks an empty slot.
template <std::size_t N>
bool take(const std::string& k, const char (&key)[N], const Value& v, const Value*& slot,
          const Value* none) {
  if (slot != none || !is_key(k, key)) return false;
  slot = &v;
  return true;
}

}  // namespace

RecipeView view_recipe(const Value& recipe, const PlacementIndex& placements) {
  RecipeView view;
  const Value* const none = &null_value();
  const Value& accawr = member(recipe, "ACCAWR");
  if (accawr.is_number()) view.accawr = accawr.get<double>();
  const Value& list = materials_of(recipe);
  view.materials.reserve(list.size());
  for (const auto& m : list) {
    RecipeMaterial r;
    const Value* name = none;
    const Value* long_name = none;
    r.key = r.type_value = r.weight = r.delay = r.internal_humidity = r.dehydrate = r.accawr =
        none;
    if (m.is_object())
      for (const auto& [k, v] : m.get_ref<const Value::object_t&>()) {
        take(k, "_k_orig", v, r.key, none) || take(k, "_type", v, r.type_value, none) ||
            take(k, "Name", v, name, none) || take(k, "Weight", v, r.weight, none) ||
            take(k, "Long_Name", v, long_name, none) || take(k, "Delay", v, r.delay, none) ||
            take(k, "Internal_Humidity", v, r.internal_humidity, none) ||
            take(k, "Dehydrate", v, r.dehydrate, none) || take(k, "ACCAWR", v, r.accawr, none);
      }
    r.type = text_view(*r.type_value);
    r.name = text_view(*name);
    r.long_name = text_view(*long_name);
    r.placement = none;
    if (!r.name.empty()) {
      const auto [silo, placement] = placements.silo_and_placement_of(r.name);
      r.silo = silo;
      if (placement) r.placement = placement;
    }
    view.materials.push_back(r);
  }
  return view;
}

}  // namespace dunra
