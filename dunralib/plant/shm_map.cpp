/*
 * Gives ShmMap two helpers built only on its virtual members, and implements MemoryShmMap, which
 * holds each item as the typed byte block the plant table uses. The constructor fixes each item's
 * type from the kind of its initial JSON value and encodes it with vemo_encode. read decodes with
 * vemo_decode, and write re-encodes into the same block. Names keep their first-seen order for
 * keys and copy.
 */
#include "dunralib/plant/shm_map.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/plant/vemo_map.hpp"

namespace dunra {

// An unknown name yields `fallback` instead of the Error that read would throw.
Value ShmMap::get(const std::string& name, const Value& fallback) const {
  return contains(name) ? read(name) : fallback;
}

Value ShmMap::copy() const {
  Value out = Value::object();
  for (const auto& name : keys()) out[name] = read(name);
  return out;
}

// Items are kept encoded, exactly as the plant's table would hold them, so the
// width, number and text rules are the table's own (vemo_encode/vemo_decode).
struct MemoryShmMap::Table {
  struct Item {
    char type;
    std::array<unsigned char, kVemoDataSize> data{};
  };
  // Names in insertion order, kept beside the unordered map, which has no order.
  std::vector<std::string> order;
  std::unordered_map<std::string, Item> items;
};

MemoryShmMap::MemoryShmMap(const Value& items) : table_(std::make_unique<Table>()) {
  if (!items.is_object()) throw Error("shared-memory items must be a JSON object");
  for (const auto& [name, value] : items.items()) {
    Table::Item item;
    // Integers are tested before floats, so 3 becomes an "L" item and 3.0 a "D" item; booleans are
    // not numbers here and reach the error.
    if (value.is_number_integer()) {
      item.type = 'L';
    } else if (value.is_number_float()) {
      item.type = 'D';
    } else if (value.is_string()) {
      item.type = '$';
    } else {
      throw Error(name + ": a shared-memory item holds an integer, a number or a text, not " +
                  std::string(value.type_name()));
    }
    vemo_encode(name, item.type, value, item.data.data());
    // insert_or_assign reports true only for a new name, so order holds each name once.
    if (table_->items.insert_or_assign(name, item).second) table_->order.push_back(name);
  }
}

MemoryShmMap::~MemoryShmMap() = default;
MemoryShmMap::MemoryShmMap(MemoryShmMap&&) noexcept = default;
MemoryShmMap& MemoryShmMap::operator=(MemoryShmMap&&) noexcept = default;

MemoryShmMap MemoryShmMap::from_json_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": cannot read: " + std::strerror(errno));
  try {
    // Reads the whole file as one string before parsing; parse errors and this class's own Errors
    // are both reissued with the path in front.
    return MemoryShmMap(parse_json(std::string(std::istreambuf_iterator<char>(in), {})));
  } catch (const nlohmann::json::exception& e) {
    throw Error(path + ": " + e.what());
  } catch (const Error& e) {
    throw Error(path + ": " + e.what());
  }
}

Value MemoryShmMap::read(const std::string& name) const {
  const auto it = table_->items.find(name);
  if (it == table_->items.end()) throw Error("no shared-memory item " + name);
  return vemo_decode(it->second.type, it->second.data.data());
}

// The item keeps the type fixed at construction; the new value is encoded to fit that type.
void MemoryShmMap::write(const std::string& name, const Value& value) {
  const auto it = table_->items.find(name);
  if (it == table_->items.end()) throw Error("no shared-memory item " + name);
  vemo_encode(name, it->second.type, value, it->second.data.data());
}

bool MemoryShmMap::contains(const std::string& name) const {
  return table_->items.count(name) != 0;
}

std::vector<std::string> MemoryShmMap::keys() const {
  // Returns a copy, which stays valid across later writes.
  return table_->order;
}

}  // namespace dunra
