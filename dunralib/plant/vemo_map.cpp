/*
 * Converts between JSON values and the fixed 64-byte data fields of the plant's shared-memory item
 * table, and builds DunraVemo's name-to-field index over that table. vemo_decode and vemo_encode
 * do the byte work for each type letter. vemo_value_from_text turns text into a value, and
 * vemo_encode then checks its range. The DunraVemo constructor loads vemo.so, walks the table once
 * and records, for each name, a View holding its type letter and a pointer into shared memory.
 * Later reads, writes and type queries go through view(), so values come from and go to the live
 * table and are not cached.
 */
#include "dunralib/plant/vemo_map.hpp"

#include <dlfcn.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/text.hpp"

namespace dunra {
namespace {

// Offsets within one item: the name fills bytes 0 to 255, the type letter is at 256 and the data
// field starts at 272, as laid out in the header for a 336-byte item.
constexpr std::size_t kNameSize = 256;
constexpr std::size_t kTypeOffset = 256;
constexpr std::size_t kDataOffset = 272;

std::string show(const Value& v) {
  return to_json_text(v, JsonStyle{.indent = -1});
}

// Renders a type letter for error messages. A printable byte shows as itself and any other byte as
// \x with two upper-case hex digits, so byte 7 shows as \x07 and byte 200 as \xC8.
std::string show_type(char type) {
  const auto c = static_cast<unsigned char>(type);
  if (std::isprint(c)) return std::string(1, type);
  static const char* hex = "0123456789ABCDEF";
  return std::string("\\x") + hex[c >> 4] + hex[c & 0xF];
}

struct IntRange {
  std::int64_t lo, hi;
};

// Inclusive range that each integer type letter accepts. 'L' and any other letter get the full
// int64_t range, so for 'L' only unsigned values above INT64_MAX are refused.
IntRange int_range(char type) {
  switch (type) {
    case 'B':
    case 'O':
    case 'H':
      return {0, 255};
    case 'M':
      return {-32768, 32767};
    case 'W':
      return {0, 65535};
    default:
      return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  }
}

bool is_integer_type(char type) {
  return type == 'B' || type == 'O' || type == 'H' || type == 'M' || type == 'W' || type == 'L';
}

// store and load copy through memcpy, so a field at any alignment in shared memory is read or
// written without casting the raw bytes to a typed pointer.
template <class T>
void store(unsigned char* data, T v) {
  std::memcpy(data, &v, sizeof v);
}

template <class T>
T load(const unsigned char* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

}  // namespace

bool vemo_known_type(char type) {
  return is_integer_type(type) || type == 'D' || type == '$';
}

Value vemo_decode(char type, const unsigned char* data) {
  switch (type) {
    case 'B':
    case 'O':
    case 'H':
      // The three one-byte types share one unsigned reading, so a byte of 200 decodes as 200 for
      // 'B', 'O' and 'H' alike.
      return std::int64_t{data[0]};
    case 'M':
      return std::int64_t{load<std::int16_t>(data)};
    case 'W':
      return std::int64_t{load<std::uint16_t>(data)};
    case 'L':
      return std::int64_t{load<long>(data)};
    case 'D':
      return load<double>(data);
    case '$': {
      // The text ends at the first NUL within the 64 bytes. A field with no NUL yields all 64
      // bytes, which matches how vemo_encode stores a 64-byte text without a terminator.
      const void* nul = std::memchr(data, 0, kVemoDataSize);
      const std::size_t n =
          nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - data)
              : kVemoDataSize;
      return std::string(reinterpret_cast<const char*>(data), n);
    }
    default:
      throw Error("unknown item type " + show_type(type));
  }
}

void vemo_encode(const std::string& name, char type, const Value& value, unsigned char* data) {
  // Type and range are checked before any byte is written, so a refused value leaves the field as
  // it was.
  if (is_integer_type(type)) {
    if (!value.is_number_integer())
      throw Error(name + ": type " + show_type(type) + " takes an integer, not " + show(value));
    const IntRange r = int_range(type);
    bool fits;
    std::int64_t v = 0;
    // Non-negative JSON integers may be held as unsigned, so they are compared only with the upper
    // bound. For example, 256 for 'B' fails 256 <= 255, and -1 for 'W' takes the signed branch and
    // fails -1 >= 0.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      fits = u <= static_cast<std::uint64_t>(r.hi);
      v = static_cast<std::int64_t>(u);
    } else {
      v = value.get<std::int64_t>();
      fits = v >= r.lo && v <= r.hi;
    }
    if (!fits)
      throw Error(name + ": " + show(value) + " does not fit type " + show_type(type) + " (" +
                  std::to_string(r.lo) + " to " + std::to_string(r.hi) + ")");
    // The byte width follows the type: two bytes for 'M' and 'W', the platform's long for 'L', and
    // one byte for 'B', 'O' and 'H' through the default case.
    switch (type) {
      case 'M':
        store(data, static_cast<std::int16_t>(v));
        break;
      case 'W':
        store(data, static_cast<std::uint16_t>(v));
        break;
      case 'L':
        store(data, static_cast<long>(v));
        break;
      default:
        data[0] = static_cast<unsigned char>(v);
    }
    return;
  }
  if (type == 'D') {
    if (!value.is_number()) throw Error(name + ": type D takes a number, not " + show(value));
    // Any JSON number is taken, so the integer 5 is stored as the double 5.0.
    store(data, value.get<double>());
    return;
  }
  if (type == '$') {
    if (!value.is_string()) throw Error(name + ": type $ takes a text, not " + show(value));
    const auto& s = value.get_ref<const std::string&>();
    if (s.size() > kVemoDataSize)
      throw Error(name + ": a text of " + std::to_string(s.size()) +
                  " bytes does not fit (at most " + std::to_string(kVemoDataSize) + ")");
    // A NUL would end the text early on reading: refuse instead of losing the rest.
    if (s.find('\0') != std::string::npos)
      throw Error(name + ": a text may not contain a NUL byte");
    // Copies the text and then zeroes the rest of the field. Writing "ab" stores 'a', 'b' and 62
    // NUL bytes, so nothing of an earlier, longer text remains in the field.
    std::memcpy(data, s.data(), s.size());
    std::memset(data + s.size(), 0, kVemoDataSize - s.size());
    return;
  }
  throw Error(name + " has unknown type " + show_type(type));
}

Value vemo_value_from_text(const std::string& name, char type, const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (is_integer_type(type)) {
    std::int64_t v = 0;
    // Only the int64_t range is checked here. "300" for 'B' parses to 300 and is refused later by
    // vemo_encode. from_chars takes a leading minus but no plus sign or spaces, so "+5" and " 5"
    // are refused as not an integer.
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec == std::errc::result_out_of_range)
      throw Error(name + ": " + text + " does not fit type " + show_type(type));
    if (ec != std::errc{} || p != last || text.empty())
      throw Error(name + ": type " + show_type(type) + " takes an integer, not '" + text + "'");
    return v;
  }
  if (type == 'D') {
    double v = 0;
    // from_chars also reads "inf" and "nan", which the isfinite test then refuses.
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec != std::errc{} || p != last || text.empty() || !std::isfinite(v))
      throw Error(name + ": type D takes a finite number, not '" + text + "'");
    return v;
  }
  if (type == '$') return text;
  throw Error(name + " has unknown type " + show_type(type));
}

// ---------------------------------------------------------------------------

namespace {

// Looks up a required entry point of the loaded library and casts it to the call's type. A missing
// symbol throws, and the constructor's catch then unloads the library.
template <class F>
F symbol(void* library, const char* name) {
  void* p = dlsym(library, name);
  if (!p) throw Error(std::string("vemo.so has no ") + name);
  return reinterpret_cast<F>(p);
}

}  // namespace

DunraVemo::DunraVemo() {
#if defined(__linux__)
  // RTLD_NOW resolves all of the library's references at load time, so a missing dependency fails
  // here rather than on a later call. RTLD_LOCAL keeps its symbols out of lookups for libraries
  // loaded later.
  library_ = dlopen("vemo.so", RTLD_NOW | RTLD_LOCAL);
  if (!library_) throw Error(std::string("cannot load vemo.so: ") + dlerror());
#else
#if defined(_WIN32)
  const char* platform = "win32";
#elif defined(__APPLE__)
  const char* platform = "darwin";
#else
  const char* platform = "unknown";
#endif
  // The Windows library lives at a fixed plant path; that port does not exist yet.
  throw Error(std::string("Unsupported platform (") + platform + ")");
#endif
  try {
    const auto get_item_size = symbol<std::int32_t (*)()>(library_, "VemoGetItemSize");
    const auto open = symbol<int (*)()>(library_, "VemoOpen");
    const auto get_pointer = symbol<void* (*)()>(library_, "VemoGetPointer");
    const auto get_count = symbol<std::int32_t (*)()>(library_, "VemoGetNumberOfItems");
    const auto close = symbol<int (*)()>(library_, "VemoClose");
    // Optional: our own library explains a failed open; the plant's need not.
    const auto last_error = reinterpret_cast<const char* (*)()>(dlsym(library_, "VemoLastError"));

    // The item size is checked before the table is walked. Each item's address below is first + i
    // * kVemoItemSize, so a different size would misplace every name, type and data field.
    const std::int32_t lib_size = get_item_size();
    if (lib_size != kVemoItemSize)
      throw Error("Item structure size mismatch (" + std::to_string(kVemoItemSize) + " " +
                  std::to_string(lib_size) + ")");

    open();  // its result says nothing the pointer does not
    auto* first = static_cast<unsigned char*>(get_pointer());
    const std::int32_t count = get_count();
    if (!first) {
      const char* why = last_error ? last_error() : nullptr;
      throw Error(std::string("vemo.so: ") + (why && *why ? why : "no shared-memory table"));
    }
    // close_ is set only after the table pointer is known to be non-null. The catch below calls
    // close_ only when it is set, so the table is closed on any failure after this point.
    close_ = close;
    if (count < 0) throw Error("vemo.so reports " + std::to_string(count) + " items");

    order_.reserve(static_cast<std::size_t>(count));
    // Each name is taken up to the first NUL within 256 bytes, or all 256 bytes when there is
    // none. The View stores a pointer into shared memory, not a copy of the data.
    for (std::int32_t i = 0; i < count; ++i) {
      unsigned char* item = first + static_cast<std::size_t>(i) * kVemoItemSize;
      const void* nul = std::memchr(item, 0, kNameSize);
      const std::size_t len =
          nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - item) : kNameSize;
      std::string name(reinterpret_cast<const char*>(item), len);
      const char type = static_cast<char>(item[kTypeOffset]);
      // A name we cannot decode would be a key nobody can ask for.
      if (!is_valid_utf8(name))
        throw Error("shared-memory item " + std::to_string(i) + " has a name that is not UTF-8");
      if (!vemo_known_type(type)) throw Error(name + " has unknown type " + show_type(type));
      // insert_or_assign lets a repeated name replace the earlier View, while order_ receives the
      // name only the first time. As a result, keys() lists each name once, at its first position.
      const auto [it, added] = views_.insert_or_assign(name, View{type, item + kDataOffset});
      if (added) order_.push_back(std::move(name));
    }
  } catch (...) {
    // Releases what was acquired before the failure and rethrows the original exception unchanged.
    if (close_) close_();
    dlclose(library_);
    throw;
  }
}

DunraVemo::~DunraVemo() {
  if (close_) close_();
  dlclose(library_);
}

// Shared lookup for read, write and type_of. An unknown name throws rather than creating an entry.
const DunraVemo::View& DunraVemo::view(const std::string& name) const {
  const auto it = views_.find(name);
  if (it == views_.end()) throw Error("no shared-memory item " + name);
  return it->second;
}

Value DunraVemo::read(const std::string& name) const {
  const View& v = view(name);
  return vemo_decode(v.type, v.data);
}

void DunraVemo::write(const std::string& name, const Value& value) {
  const View& v = view(name);
  vemo_encode(name, v.type, value, v.data);
}

bool DunraVemo::contains(const std::string& name) const {
  return views_.count(name) != 0;
}

// Returns a copy of order_, so the caller can keep it while the map goes on being used.
std::vector<std::string> DunraVemo::keys() const {
  return order_;
}

char DunraVemo::type_of(const std::string& name) const {
  return view(name).type;
}

// A name listed twice yields a single key. Each value is read separately from live memory, so
// values may come from different moments if other programs write in between.
Value DunraVemo::get_many(const std::vector<std::string>& names) const {
  Value out = Value::object();
  for (const auto& n : names) out[n] = read(n);
  return out;
}

std::vector<std::pair<std::string, Value>> DunraVemo::items() const {
  std::vector<std::pair<std::string, Value>> out;
  out.reserve(order_.size());
  for (const auto& n : order_) out.emplace_back(n, read(n));
  return out;
}

}  // namespace dunra
