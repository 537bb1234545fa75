// The on-memory layout of the plant's item table as vemo.so and vemoctl keep it:
// one POSIX shared-memory object (name from VEMO_SHM, default "/vemo") holding a
// 16-byte header followed by the items, one after another. The object belongs to
// whoever created it (vemoctl, the plant simulator); every process that maps it
// may read and write item data at any time, without locks, like the plant does.
// Header-only; the functions here are safe to call from any thread.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vemo {

// "VEMO" in little-endian byte order. Written last by the creator, so a reader
// that sees it also sees the rest of the header and the initial items.
inline constexpr std::uint32_t kMagic = 0x4F4D4556;
inline constexpr std::uint32_t kVersion = 1;

struct TableHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::int32_t item_size;  // sizeof(Item) of the creator; readers refuse another size
  std::int32_t count;      // number of items that follow the header
};
static_assert(sizeof(TableHeader) == 16, "items must start 8-byte aligned");

// One item, Linux x86-64 layout. `length` is the width of the value in bytes;
// nobody on our side reads it, it is kept for the plant's own tools.
struct Item {
  char name[256];  // NUL-terminated unless all 256 bytes are used
  char type;       // B O H W M L D $
  char padding[7];
  long length;
  unsigned char data[64];
};
static_assert(sizeof(Item) == 336);
static_assert(offsetof(Item, type) == 256);
static_assert(offsetof(Item, length) == 264);
static_assert(offsetof(Item, data) == 272);

inline constexpr std::size_t kDataSize = sizeof(Item::data);
inline constexpr std::size_t kNameSize = sizeof(Item::name);

// The object's name: $VEMO_SHM, or "/vemo" when that is unset or empty.
inline std::string table_name() {
  const char* env = std::getenv("VEMO_SHM");
  return env && *env ? env : "/vemo";
}

// Width of a type letter's value in bytes; 0 for an unknown letter.
inline long type_width(char type) {
  switch (type) {
    case 'B':
    case 'O':
    case 'H':
      return 1;
    case 'M':
    case 'W':
      return 2;
    case 'L':
      return static_cast<long>(sizeof(long));
    case 'D':
      return 8;
    case '$':
      return static_cast<long>(kDataSize);
    default:
      return 0;
  }
}

inline std::string errno_text(const std::string& what, const std::string& name) {
  return what + " " + name + ": " + std::strerror(errno);
}

// Creates the object `name` holding `count` items copied from `items`, replacing
// any object of that name. The old object is unlinked rather than overwritten:
// processes that still map it keep a consistent (if stale) table instead of
// seeing its layout change underneath them. Throws std::runtime_error naming the
// object on failure.
inline void create_table(const std::string& name, const Item* items, std::int32_t count) {
  if (count < 0) throw std::runtime_error("negative item count");
  if (shm_unlink(name.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error(errno_text("cannot remove old table", name));
  // Owner and group only: whoever may write this table steers the plant's water.
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
  if (fd < 0) throw std::runtime_error(errno_text("cannot create table", name));
  const std::size_t size = sizeof(TableHeader) + static_cast<std::size_t>(count) * sizeof(Item);
  void* base = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0)
    base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    const std::string msg = errno_text("cannot size table", name);
    close(fd);
    shm_unlink(name.c_str());
    throw std::runtime_error(msg);
  }
  close(fd);
  auto* header = static_cast<TableHeader*>(base);
  if (count > 0) std::memcpy(header + 1, items, static_cast<std::size_t>(count) * sizeof(Item));
  header->version = kVersion;
  header->item_size = static_cast<std::int32_t>(sizeof(Item));
  header->count = count;
  __atomic_store_n(&header->magic, kMagic, __ATOMIC_RELEASE);
  munmap(base, size);
}

// Unlinks the object `name`. Throws std::runtime_error when there is none or it
// cannot be removed. Processes that map it keep their mapping.
inline void remove_table(const std::string& name) {
  if (shm_unlink(name.c_str()) != 0)
    throw std::runtime_error(errno_text("cannot remove table", name));
}

}  // namespace vemo
