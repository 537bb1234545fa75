// The manager's configuration file in both forms: the INI form read from a
// file, and the same bytes taken as the Hjson form. Refusals are dunra::Error;
// anything else is a finding. DUNRA_ROOT points to an empty scratch folder, so
// the search for a default channel looks at nothing of the real plant.
#include <nlohmann/json.hpp>
#include <string>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/hjson.hpp"
#include "dunramanager/config.hpp"
#include "fuzz/fuzz_target.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dunra::fuzz::quiet_logs();
  dunra::fuzz::scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto file = dunra::fuzz::scratch_dir() / "manager.ini";
  dunra::fuzz::write_input(file, bytes);
  try {
    (void)dunra::update_cfg_from_ini(dunra::Configuration{}, file);
  } catch (const dunra::Error&) {
  }
  try {
    (void)dunra::_merge_config_from_dict(dunra::Configuration{}, dunra::parse_hjson(bytes));
  } catch (const dunra::Error&) {
  }
  return 0;
}
