// A recipe seen once for a batch calculation: every material's fields that the
// calculation reads (type, name, key, weight, ...) and the silo its name lies
// in, found in one walk over each material instead of a key search per field
// and per step. It points into the recipe and the placements it was made
// from, which must outlive it unchanged. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunramanager/calc/lookups.hpp"

namespace dunra {

struct RecipeMaterial {
  // The fields as the recipe holds them; a missing field refers to a null
  // value, never to nothing.
  const Value* key = nullptr;                // `_k_orig`
  const Value* type_value = nullptr;         // `_type`
  const Value* weight = nullptr;             // `Weight`
  const Value* delay = nullptr;              // `Delay`
  const Value* internal_humidity = nullptr;  // `Internal_Humidity`
  const Value* dehydrate = nullptr;          // `Dehydrate`
  const Value* accawr = nullptr;             // `ACCAWR`
  std::string_view type;                     // `_type` when a text, else empty
  std::string_view name;                     // `Name` when a text, else empty
  std::string_view long_name;                // `Long_Name` when a text, else empty
  // The silo holding the material (PlacementIndex::silo_of of a non-empty
  // name) and its placement map; nullptr and null when there is none.
  const std::string* silo = nullptr;
  const Value* placement = nullptr;

  bool is(std::string_view t) const { return type == t; }
  // A named material that is not water: one whose weight the batch doses
  // from its own record and corrects for weighing errors.
  bool is_named_dry() const { return !is("Water") && !name.empty(); }
  // `Weight` when it is a number.
  std::optional<double> weight_number() const {
    if (!weight->is_number()) return std::nullopt;
    return weight->template get<double>();
  }
};

struct RecipeView {
  std::vector<RecipeMaterial> materials;  // in recipe order, one per list entry
  std::optional<double> accawr;           // the recipe's own `ACCAWR` when a number
};

// The view of `recipe` (its "materials" list; none counts as empty) with
// every named material's silo looked up in `placements`. Never throws on
// odd data: a list entry that is no map has only null fields.
RecipeView view_recipe(const Value& recipe, const PlacementIndex& placements);

}  // namespace dunra
