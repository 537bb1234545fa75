// An order file's two records, read once when the order comes in: the
// "Order" record (number, volume, customer data) and the "Recipe" record with
// its materials. Each keeps the record as the file gave it (the state file
// saves it and the pages show it) beside the typed fields the manager reads,
// found in one walk. A record never changes after intake, so the copies of
// the state and the web threads share one by pointer, and a batch, a check or
// a dialog no longer walks the JSON again.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dunralib/formats/value.hpp"
#include "dunramanager/calc/recipe_view.hpp"

namespace dunra {

class OrderRecord {
 public:
  // `record` as read; any value (a record that is no map has no fields).
  explicit OrderRecord(Value record);

  const Value& record() const { return record_; }
  // The record's member `key` (the first of equal keys), or null.
  const Value& operator[](const char* key) const;
  // "Number" as the dispatch program's files write it (a number in the
  // record matches its text); absent when the record has none.
  const std::optional<std::string>& number() const { return number_; }
  // "Volume" when it is a number, m3.
  std::optional<double> volume() const { return volume_; }

 private:
  Value record_;
  std::optional<std::string> number_;
  std::optional<double> volume_;
};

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

// A shared, immutable record (OrderRecord or Recipe); the default is the
// empty (null) record. Copies share it.
template <class T>
class SharedRecord {
 public:
  SharedRecord() : p_(empty()) {}
  SharedRecord(Value record)  // NOLINT: a record read is the typed record
      : p_(std::make_shared<const T>(std::move(record))) {}
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  const Value& record() const { return p_->record(); }
  // Whether both hold the very same record (then they are equal).
  bool shares(const SharedRecord& o) const { return p_ == o.p_; }
  // A new record: a copy of this one's changed by `change(Value&)`.
  template <class F>
  SharedRecord with(F&& change) const {
    Value r = record();
    change(r);
    return SharedRecord(std::move(r));
  }

 private:
  static const std::shared_ptr<const T>& empty() {
    static const auto kEmpty = std::make_shared<const T>(Value());
    return kEmpty;
  }
  std::shared_ptr<const T> p_;
};

using OrderRef = SharedRecord<OrderRecord>;
using RecipeRef = SharedRecord<Recipe>;

}  // namespace dunra
