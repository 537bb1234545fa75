// Recipes for the batch calculation tests: a material entry as the order
// intake gives it (`_k_orig`, `_type`, `Name`, `Weight`) and a recipe "R1"
// holding a list of them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "dunralib/formats/value.hpp"

namespace dunra::testing {

inline Value material(const std::string& key, const std::string& type, const std::string& name,
                      Value weight) {
  return Value{{"_k_orig", key}, {"_type", type}, {"Name", name}, {"Weight", std::move(weight)}};
}

inline Value recipe_of(std::vector<Value> materials) {
  Value r = Value::object();
  r["Number"] = "R1";
  r["materials"] = Value::array();
  for (auto& m : materials) r["materials"].push_back(std::move(m));
  return r;
}

}  // namespace dunra::testing
