// Field access on the maps the batch calculation reads: recipe materials,
// material records, placements and plant nodes come from files, so a field
// may be missing or of another kind. Each accessor answers its stated default
// instead of failing. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "dunralib/formats/value.hpp"

namespace dunra {

// A null value to refer to where there is nothing.
inline const Value& null_value() {
  static const Value kNull;
  return kNull;
}

// Key equality with the length and the first and last characters compared
// inline: most keys of a record differ there (plant nodes and silos of one
// kind differ in their trailing number), and a library compare per key is
// the bulk of a lookup.
inline bool same_key(std::string_view k, std::string_view key) {
  const std::size_t n = key.size();
  return k.size() == n &&
         (n == 0 || (k[0] == key[0] && k[n - 1] == key[n - 1] &&
                     std::memcmp(k.data(), key.data(), n) == 0));
}

// The member's value; null when `obj` is no map or lacks the key. A walk
// over the members without building a key: the calculation asks for a
// dozen fields of every record, and the records are small.
inline const Value& member(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return null_value();
  for (const auto& [k, v] : obj.get_ref<const Value::object_t&>())
    if (same_key(k, key)) return v;
  return null_value();
}

// Equality with a literal key: the length is the array's, known to the
// compiler, so the compare becomes a few word compares instead of a library
// call. Only for literals (and arrays sized by their initialiser): a char
// buffer filled at run time must be passed as a string_view, and a
// non-const one does not compile here.
template <std::size_t N>
inline bool is_key(std::string_view k, const char (&key)[N]) {
  return k.size() == N - 1 && std::memcmp(k.data(), key, N - 1) == 0;
}
template <std::size_t N>
bool is_key(std::string_view k, char (&key)[N]) = delete;

// member() for a literal key (most calls): the same answer, compared as
// is_key does.
template <std::size_t N>
inline const Value& member(const Value& obj, const char (&key)[N]) {
  if (!obj.is_object()) return null_value();
  for (const auto& [k, v] : obj.get_ref<const Value::object_t&>())
    if (is_key(k, key)) return v;
  return null_value();
}
template <std::size_t N>
const Value& member(const Value& obj, char (&key)[N]) = delete;

// An empty map with room for `fields` members: a record built member by
// member then grows its storage once instead of five times.
inline Value record_with_room(std::size_t fields) {
  Value rec = Value::object();
  rec.get_ref<Value::object_t&>().reserve(fields);
  return rec;
}

// The value of an optional number, null when absent.
template <class T>
inline Value or_null(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

// Appends a member the record does not hold yet. `rec[key] = v` searches the
// record for the key first and builds the key twice; the calculation's
// records are built field by field with fixed, distinct keys, so the caller
// guarantees the key is new. `rec` must be a map.
inline void add_member(Value& rec, std::string_view key, Value v) {
  rec.get_ref<Value::object_t&>().emplace_back(std::string(key), std::move(v));
}

// The member's text; empty when missing or not a text.
// (`Key`: a literal or anything a view is made from; a forwarding reference,
// so that a non-const char buffer still meets the deleted member().)
template <class Key>
inline std::string text_at(const Value& obj, Key&& key) {
  const Value& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string{};
}

// The value's text without a copy; empty when it is no text. Valid while `v`
// is unchanged.
inline std::string_view text_view(const Value& v) {
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view{};
}

// The member's text without a copy; empty when missing or not a text. Valid
// while `obj` is unchanged.
template <class Key>
inline std::string_view text_view(const Value& obj, Key&& key) {
  return text_view(member(obj, key));
}

// A JSON number as a double; absent for null, booleans, texts and the rest.
inline std::optional<double> number_of(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// The member's number; absent when missing, null or not a number.
template <class Key>
inline std::optional<double> number_at(const Value& obj, Key&& key) {
  return number_of(member(obj, key));
}

// The node under `name` of a structure (or any map); nullptr when there is
// none.
inline const Value* node_of(const Value& structure, std::string_view name) {
  if (!structure.is_object()) return nullptr;
  for (const auto& [k, v] : structure.get_ref<const Value::object_t&>())
    if (same_key(k, name)) return &v;
  return nullptr;
}

// The recipe's "materials" list; an empty list when it has none.
inline const Value& materials_of(const Value& recipe) {
  static const Value kEmpty = Value::array();
  const Value& m = member(recipe, "materials");
  return m.is_array() ? m : kEmpty;
}

}  // namespace dunra
