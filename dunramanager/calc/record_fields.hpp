// Field access on the maps the batch calculation reads: recipe materials,
// material records, placements and plant nodes come from files, so a field
// may be missing or of another kind. Each accessor answers its stated default
// instead of failing. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dunralib/value.hpp"

namespace dunra {

// The member's value; null when `obj` is no map or lacks the key.
inline const Value& member(const Value& obj, const char* key) {
  static const Value kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// The member's text; empty when missing or not text.
inline std::string text_at(const Value& obj, const char* key) {
  const Value& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string{};
}

// The member's number; absent when missing, null or not a number.
inline std::optional<double> number_at(const Value& obj, const char* key) {
  const Value& v = member(obj, key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// The node under `name` of a structure (or any map); nullptr when there is
// none.
inline const Value* node_of(const Value& structure, const std::string& name) {
  if (!structure.is_object()) return nullptr;
  const auto it = structure.find(name);
  return it == structure.end() ? nullptr : &*it;
}

// The recipe's "materials" list; an empty list when it has none.
inline const Value& materials_of(const Value& recipe) {
  static const Value kEmpty = Value::array();
  const Value& m = member(recipe, "materials");
  return m.is_array() ? m : kEmpty;
}

}  // namespace dunra
