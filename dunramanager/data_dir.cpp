#include "dunramanager/data_dir.hpp"

#include <system_error>

#include "dunramanager/gui_process.hpp"

// The build names the data folder relative to the programs' folder, as the
// install rules lay them out.
#ifndef DUNRA_DATA_FROM_BIN
#error "DUNRA_DATA_FROM_BIN must name the data folder relative to the programs' folder"
#endif

namespace dunra {

std::filesystem::path manager_data_dir(const std::filesystem::path& exe_dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(exe_dir / "templates", ec)) return exe_dir;
  return (exe_dir / DUNRA_DATA_FROM_BIN).lexically_normal();
}

std::filesystem::path manager_data_dir() {
  return manager_data_dir(own_executable_dir());
}

}  // namespace dunra
