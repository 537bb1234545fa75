// DunraVemo: the plant's shared-memory item table, reached through the plant's
// library (vemo.so, found by the normal library search) and offered as a map
// from item name to live value. Reads and writes go straight to the shared
// memory, which the plant's other programs change at any time. The map is
// opened once at start-up and then used by one thread at a time (the loop
// thread); it is neither copyable nor locked.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dunralib/plant/shm_map.hpp"
#include "dunralib/formats/value.hpp"

namespace dunra {

// The item layout this program is built for (Linux x86-64): name at 0 (256
// bytes, NUL-terminated when shorter), type letter at 256, the platform's long
// at 264, data at 272 (64 bytes).
inline constexpr std::int32_t kVemoItemSize = 336;
inline constexpr std::size_t kVemoDataSize = 64;

// Values of the item types, one data field at a time. Integer types read as
// JSON integers, "D" as a float, "$" as a string holding the raw bytes before
// the first NUL (not decoded: plant texts are cp1250).
//
//   B O H  unsigned 8-bit     M  signed 16-bit     W  unsigned 16-bit
//   L      signed 64-bit      D  double            $  text, up to 64 bytes

bool vemo_known_type(char type);

// The value held by a data field of the given type. Precondition: known type.
Value vemo_decode(char type, const unsigned char* data);

// Stores `value` into a data field of the given type, or throws dunra::Error
// (naming `name`) without touching the field: integer types take only JSON
// integers within the type's range (256 into "B" and -1 into "W" are refused,
// not wrapped); "D" takes any JSON number; "$" takes a string of at most 64
// bytes without a NUL (64 bytes fill the field with no terminator, shorter
// ones are NUL-padded).
void vemo_encode(const std::string& name, char type, const Value& value, unsigned char* data);

// Turns command-line or items-file text into a value for an item of the given
// type: a decimal integer for integer types, a decimal number for "D" (finite),
// the text itself for "$". The range and length rules are vemo_encode's.
// Throws dunra::Error naming `name` for text that is not of the type's form.
Value vemo_value_from_text(const std::string& name, char type, const std::string& text);

class DunraVemo : public ShmMap {
 public:
  // Loads vemo.so, checks its item size, opens and maps the table. Throws
  // dunra::Error when the library cannot be loaded or lacks a call, with
  // "Item structure size mismatch (336 N)" when the library's item size N
  // differs, when the table cannot be opened (with the library's reason when
  // it gives one), or with "X has unknown type Y" for an item of unknown type.
  // Item names must be UTF-8. A later item of an earlier item's name replaces
  // it in the map (keeping the earlier one's place in the order).
  DunraVemo();
  ~DunraVemo() override;  // closes the table
  DunraVemo(const DunraVemo&) = delete;
  DunraVemo& operator=(const DunraVemo&) = delete;

  Value read(const std::string& name) const override;
  void write(const std::string& name, const Value& value) override;
  bool contains(const std::string& name) const override;
  std::vector<std::string> keys() const override;

  // The item's type letter. Throws dunra::Error for an unknown name.
  char type_of(const std::string& name) const;

  // An object of the named items and their values; throws dunra::Error for
  // an unknown name.
  Value get_many(const std::vector<std::string>& names) const;

  // Names and current values in table order.
  std::vector<std::pair<std::string, Value>> items() const;

  std::size_t size() const { return order_.size(); }
  std::vector<std::string>::const_iterator begin() const { return order_.begin(); }
  std::vector<std::string>::const_iterator end() const { return order_.end(); }

 private:
  struct View {
    char type;
    unsigned char* data;  // the item's data field in shared memory
  };
  const View& view(const std::string& name) const;

  void* library_ = nullptr;
  int (*close_)() = nullptr;
  std::vector<std::string> order_;
  std::unordered_map<std::string, View> views_;
};

}  // namespace dunra
