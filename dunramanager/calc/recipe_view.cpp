#include "dunramanager/calc/recipe_view.hpp"

#include <nlohmann/json.hpp>

#include "dunramanager/calc/record_fields.hpp"

namespace dunra {
namespace {

std::string_view text_of(const Value& v) {
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view{};
}

// Points `slot` at the member when `k` is its key and it is the first one seen
// (member() answers the first of equal keys).
template <std::size_t N>
bool take(const std::string& k, const char (&key)[N], const Value& v, const Value*& slot) {
  if (slot != &null_value() || !is_key(k, key)) return false;
  slot = &v;
  return true;
}

}  // namespace

std::optional<double> RecipeMaterial::weight_number() const {
  if (!weight->is_number()) return std::nullopt;
  return weight->get<double>();
}

RecipeView view_recipe(const Value& recipe, const PlacementIndex& placements) {
  RecipeView view;
  const Value& accawr = member(recipe, "ACCAWR");
  if (accawr.is_number()) view.accawr = accawr.get<double>();
  const Value& list = materials_of(recipe);
  view.materials.reserve(list.size());
  for (const auto& m : list) {
    RecipeMaterial r;
    const Value* name = &null_value();
    const Value* long_name = &null_value();
    r.key = r.type_value = r.weight = r.delay = r.internal_humidity = r.dehydrate = r.accawr =
        &null_value();
    if (m.is_object())
      for (const auto& [k, v] : m.get_ref<const Value::object_t&>()) {
        take(k, "_k_orig", v, r.key) || take(k, "_type", v, r.type_value) ||
            take(k, "Name", v, name) || take(k, "Weight", v, r.weight) ||
            take(k, "Long_Name", v, long_name) || take(k, "Delay", v, r.delay) ||
            take(k, "Internal_Humidity", v, r.internal_humidity) ||
            take(k, "Dehydrate", v, r.dehydrate) || take(k, "ACCAWR", v, r.accawr);
      }
    r.type = text_of(*r.type_value);
    r.name = text_of(*name);
    r.long_name = text_of(*long_name);
    r.placement = &null_value();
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
