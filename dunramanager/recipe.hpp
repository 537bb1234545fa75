// An order's recipe, read once when the order comes in: the "Recipe" record
// as the order file gave it (the state file saves it and the pages show it)
// and every material's fields the batch calculation reads, found in one walk
// over the record. A recipe never changes after intake, so the copies of the
// state and the web threads share one by pointer, and a batch, a check or a
// dialog no longer walks the record again.
#pragma once

#include <memory>
#include <optional>

#include "dunralib/formats/value.hpp"
#include "dunramanager/calc/recipe_view.hpp"

namespace dunra {

class Recipe {
 public:
  // `record` as read; any value (a record that is no map has no fields).
  explicit Recipe(Value record);
  // The materials point into the recipe's own record: it never moves.
  Recipe(const Recipe&) = delete;
  Recipe& operator=(const Recipe&) = delete;

  const Value& record() const { return record_; }
  // The record's member `key` (the first of equal keys), or null.
  const Value& operator[](const char* key) const;
  // The materials without their silos (silo nullptr, placement null).
  const RecipeView& view() const { return view_; }
  // The materials with the silo each lies in on a plant's placements.
  RecipeView view(const PlacementIndex& placements) const;

 private:
  Value record_;
  RecipeView view_;
};

// A shared, immutable recipe; the default is the empty (null) record. Copies
// share it.
class RecipeRef {
 public:
  RecipeRef();
  RecipeRef(Value record);  // NOLINT: a record read is a recipe
  const Recipe& operator*() const { return *p_; }
  const Recipe* operator->() const { return p_.get(); }
  const Value& record() const { return p_->record(); }
  // Whether both hold the very same recipe (then their records are equal).
  bool shares(const RecipeRef& o) const { return p_ == o.p_; }

 private:
  std::shared_ptr<const Recipe> p_;
};

}  // namespace dunra
