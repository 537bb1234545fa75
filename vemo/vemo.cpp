// vemo.so: maps the plant's item table (vemo_table.hpp) into the calling process
// and hands out a pointer to its items. The mapping is process-wide and counted:
// every successful VemoOpen needs one VemoClose, and the pointer stays valid
// until the last one. Any thread may call; the calls serialise on one mutex.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "vemo/vemo_table.hpp"

#define VEMO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
void* g_base = nullptr;  // start of the mapped object (the header)
std::size_t g_size = 0;
int g_open_count = 0;

// Per thread, like errno, so one thread's failure is not reported to another.
thread_local std::string t_last_error;

int fail(std::string message) {
  t_last_error = std::move(message);
  return 1;
}

}  // namespace

// Size of one item as this library lays it out.
// Test hook: a whole number in VEMO_ITEM_SIZE_OVERRIDE is reported instead, so
// tests can check that callers refuse a library of another item layout.
VEMO_EXPORT std::int32_t VemoGetItemSize() {
  if (const char* env = std::getenv("VEMO_ITEM_SIZE_OVERRIDE"); env && *env) {
    std::int32_t v = 0;
    const char* end = env + std::strlen(env);
    auto [p, ec] = std::from_chars(env, end, v);
    if (ec == std::errc{} && p == end) return v;
  }
  return static_cast<std::int32_t>(sizeof(vemo::Item));
}

// Maps the table named by VEMO_SHM (default "/vemo"). Returns 0 on success.
// On failure returns 1, maps nothing, and VemoLastError() says why.
// A process that has the table open already only gains another reference.
VEMO_EXPORT int VemoOpen() {
  std::lock_guard lock(g_mutex);
  if (g_open_count > 0) {
    ++g_open_count;
    return 0;
  }
  const std::string name = vemo::table_name();
  const int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) {
    if (errno == ENOENT) return fail("shared-memory table " + name + " does not exist");
    return fail(vemo::errno_text("cannot open shared-memory table", name));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const std::string msg = vemo::errno_text("cannot inspect shared-memory table", name);
    close(fd);
    return fail(msg);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size < sizeof(vemo::TableHeader)) {
    close(fd);
    return fail("shared-memory table " + name + " is too small to be a table");
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int map_errno = errno;
  close(fd);
  if (base == MAP_FAILED) {
    errno = map_errno;
    return fail(vemo::errno_text("cannot map shared-memory table", name));
  }
  auto* header = static_cast<vemo::TableHeader*>(base);
  std::string problem;
  if (__atomic_load_n(&header->magic, __ATOMIC_ACQUIRE) != vemo::kMagic) {
    problem = "is not an item table (or is still being created)";
  } else if (header->version != vemo::kVersion) {
    problem = "has table version " + std::to_string(header->version) + ", expected " +
              std::to_string(vemo::kVersion);
  } else if (header->item_size != static_cast<std::int32_t>(sizeof(vemo::Item))) {
    problem = "has items of " + std::to_string(header->item_size) + " bytes, expected " +
              std::to_string(sizeof(vemo::Item));
  } else if (header->count < 0 ||
             size < sizeof(vemo::TableHeader) +
                        static_cast<std::size_t>(header->count) * sizeof(vemo::Item)) {
    problem = "is shorter than its " + std::to_string(header->count) + " items";
  }
  if (!problem.empty()) {
    munmap(base, size);
    return fail("shared-memory table " + name + " " + problem);
  }
  g_base = base;
  g_size = size;
  g_open_count = 1;
  t_last_error.clear();
  return 0;
}

// The first item, or null when the table is not open.
VEMO_EXPORT void* VemoGetPointer() {
  std::lock_guard lock(g_mutex);
  return g_base ? static_cast<vemo::TableHeader*>(g_base) + 1 : nullptr;
}

// Number of items, or 0 when the table is not open.
VEMO_EXPORT std::int32_t VemoGetNumberOfItems() {
  std::lock_guard lock(g_mutex);
  return g_base ? static_cast<vemo::TableHeader*>(g_base)->count : 0;
}

// Drops one reference; the last one unmaps the table. Returns 0, or 1 when
// the table was not open.
VEMO_EXPORT int VemoClose() {
  std::lock_guard lock(g_mutex);
  if (g_open_count == 0) return fail("VemoClose without VemoOpen");
  if (--g_open_count == 0) {
    munmap(g_base, g_size);
    g_base = nullptr;
    g_size = 0;
  }
  return 0;
}

// Why the calling thread's last failed call failed; "" when it has none.
VEMO_EXPORT const char* VemoLastError() {
  return t_last_error.c_str();
}
