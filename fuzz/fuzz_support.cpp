#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_target.hpp"

namespace dunra::fuzz {

const std::filesystem::path& scratch_dir() {
  // Never destroyed, so the clean-up at exit still finds the name.
  static const std::filesystem::path* dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dunra-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) fail("cannot make a scratch folder");
    ::setenv("DUNRA_ROOT", tmpl.c_str(), 1);
    auto* made = new std::filesystem::path(tmpl);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return made;
  }();
  return *dir;
}

void write_input(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("cannot write " + file.string());
}

void quiet_logs() {
  spdlog::set_level(spdlog::level::off);
}

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace dunra::fuzz
