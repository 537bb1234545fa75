// The shared-memory map as the manager's calculation sees it: live plant values
// (moistures, temperatures, densities, operating flags) by item name, and the
// one value the manager writes back (the water correction). Two implementations:
// DunraVemo over the plant's table (vemo_map.hpp) and MemoryShmMap, a plain table
// for tests and dunratool. A map is used by one thread at a time (after start-up,
// the loop thread); implementations do no locking of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dunralib/formats/value.hpp"

namespace dunra {

class ShmMap {
 public:
  virtual ~ShmMap() = default;

  // The item's current value: a JSON integer, a float, or a string holding the
  // raw bytes of a text item. Throws dunra::Error for an unknown name.
  virtual Value read(const std::string& name) const = 0;

  // Stores `value` into the item at once. Throws dunra::Error for an unknown
  // name or a value the item cannot hold; the item is then left unchanged.
  virtual void write(const std::string& name, const Value& value) = 0;

  virtual bool contains(const std::string& name) const = 0;

  // Item names in table order, each once.
  virtual std::vector<std::string> keys() const = 0;

  // read(name), or `fallback` when there is no such item.
  Value get(const std::string& name, const Value& fallback) const;

  // A plain JSON object of every item's current value, in table order.
  Value copy() const;
};

// An in-memory table built from a JSON object of item name -> initial value.
// Each item takes the type of its initial value and then follows the plant
// table's rules for that type (vemo_map.hpp): an integer becomes an "L" item
// (64-bit integers), a float a "D" item (takes any number, reads as float), a
// string a "$" item (at most 64 bytes, no NUL).
class MemoryShmMap : public ShmMap {
 public:
  // Throws dunra::Error when `items` is not an object, or holds a null,
  // boolean, array or object, or a value its item type could not hold.
  explicit MemoryShmMap(const Value& items);
  ~MemoryShmMap() override;
  MemoryShmMap(MemoryShmMap&&) noexcept;
  MemoryShmMap& operator=(MemoryShmMap&&) noexcept;

  // Reads a JSON object from the file at `path`. Throws dunra::Error naming
  // the file when it cannot be read or parsed, or for the reasons above.
  static MemoryShmMap from_json_file(const std::string& path);

  Value read(const std::string& name) const override;
  void write(const std::string& name, const Value& value) override;
  bool contains(const std::string& name) const override;
  std::vector<std::string> keys() const override;

 private:
  struct Table;  // keeps nlohmann/json.hpp out of this header
  std::unique_ptr<Table> table_;
};

}  // namespace dunra
