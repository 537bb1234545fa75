// Plant settings files of the older kind: the structure built from base.ini,
// parameters.ini and settings.ini, then the silo-to-bin map, the parameters and
// the placement file read as the world loading reads them. The input holds the
// four files in that order, separated by the byte 0x1E (a missing part is a
// missing file). Refusals are dunra::Error; anything else is a finding.
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "dunralib/plant/parameters.hpp"
#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/structure_base_ini.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

constexpr char kSeparator = '\x1e';
const std::array<const char*, 4> kNames = {"base.ini", "parameters.ini", "settings.ini",
                                           "placemnt.ini"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dunra::fuzz::quiet_logs();
  dunra::fuzz::scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::array<fs::path, 4> files;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    files[i] = dunra::fuzz::scratch_dir() / kNames[i];
    std::error_code ignored;
    fs::remove(files[i], ignored);
    if (rest.data() == nullptr) continue;
    const auto end = rest.find(kSeparator);
    dunra::fuzz::write_input(files[i], rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  try {
    (void)dunra::structure_from_base_ini_pre(files[0], files[1], files[2]);
  } catch (const dunra::Error&) {
  }
  dunra::SiloToBin silo_to_bin;
  try {
    silo_to_bin = dunra::load_silo_to_bin_mapping(files[0]);
  } catch (const dunra::Error&) {
  }
  try {
    (void)dunra::parameters_from_ini_f(files[1], &silo_to_bin);
  } catch (const dunra::Error&) {
  }
  try {
    (void)dunra::placements_from_ini_f(files[3], &silo_to_bin);
  } catch (const dunra::Error&) {
  }
  return 0;
}
