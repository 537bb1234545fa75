// Dict: a map with text keys that keeps the order in which keys were first
// added, like the maps of the plant's tools (channels are served "in the order
// of channels_control"). Assigning to an existing key keeps its place;
// erasing closes the gap. Lookups are linear: these maps hold a few dozen
// entries. Plain value type; no locking.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dunra {

template <class T>
class Dict {
 public:
  using value_type = std::pair<std::string, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  Dict() = default;
  // A later entry for the same key replaces the earlier value in its place.
  Dict(std::initializer_list<value_type> init) {
    for (const auto& [k, v] : init) (*this)[k] = v;
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

  iterator find(const std::string& key) {
    return std::find_if(items_.begin(), items_.end(), [&](const value_type& e) { return same(e.first, key); });
  }
  const_iterator find(const std::string& key) const {
    return std::find_if(items_.begin(), items_.end(), [&](const value_type& e) { return same(e.first, key); });
  }
  bool contains(const std::string& key) const { return find(key) != end(); }

  // The value under `key`, added at the end (default-made) when missing.
  T& operator[](const std::string& key) {
    auto it = find(key);
    if (it != end()) return it->second;
    items_.emplace_back(key, T{});
    return items_.back().second;
  }
  // Throws std::out_of_range when the key is missing.
  T& at(const std::string& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no key " + key);
    return it->second;
  }
  const T& at(const std::string& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no key " + key);
    return it->second;
  }
  // Number of entries removed (0 or 1).
  std::size_t erase(const std::string& key) {
    auto it = find(key);
    if (it == end()) return 0;
    items_.erase(it);
    return 1;
  }
  iterator erase(iterator it) { return items_.erase(it); }

 private:
  // Keys of one kind ("WaterSilo1", "WaterSilo2") share their length and
  // differ at the end: the last character is compared before the rest.
  static bool same(const std::string& a, const std::string& b) {
    return a.size() == b.size() && (a.empty() || a.back() == b.back()) && a == b;
  }

  std::vector<value_type> items_;
};

}  // namespace dunra
