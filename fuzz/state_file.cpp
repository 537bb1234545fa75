// State file loader: any text either loads or is refused with dunra::Error;
// a loaded state writes a text that loads to a state writing the same text.
#include "dunramanager/state_file.hpp"

#include <string>

#include "dunralib/formats/error.hpp"
#include "fuzz/fuzz_target.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dunra::fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dunra::ManagerState state;
  try {
    state =
        dunra::manager_state_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const dunra::Error&) {
    return 0;
  }
  const std::string text = dunra::manager_state_text(state);
  std::string again;
  try {
    again = dunra::manager_state_text(dunra::manager_state_from_text(text));
  } catch (const dunra::Error& e) {
    dunra::fuzz::fail(std::string("a written state does not load: ") + e.what());
  }
  if (again != text) dunra::fuzz::fail("a written state loads to another state");
  return 0;
}
