// INI dialect: whatever reads must write and read back equal, and the written
// text must encode back into cp1250 (it came from cp1250 bytes).
#include <string>

#include "dunralib/formats/encoding.hpp"
#include "dunralib/formats/ini.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

using dunra::DunraConfigParser;

// Compares the section list, then each section's items, and then the default section separately
// through kDefaultSection.
void require_same(const DunraConfigParser& a, const DunraConfigParser& b) {
  if (a.sections() != b.sections()) dunra::fuzz::fail("sections differ after a round trip");
  for (const auto& name : a.sections())
    if (a.section(name).items() != b.section(name).items())
      dunra::fuzz::fail("keys of [" + name + "] differ after a round trip");
  if (a.section(DunraConfigParser::kDefaultSection).items() !=
      b.section(DunraConfigParser::kDefaultSection).items())
    dunra::fuzz::fail("defaults differ after a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dunra::fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DunraConfigParser first;
  try {
    // The bytes are decoded from cp1250 first, so undefined bytes are refused like a syntax error.
    first.read_string(dunra::decode_text(bytes, "cp1250"), "input");
  } catch (const dunra::Error&) {
    return 0;  // refused: undefined bytes or a syntax error
  }
  const std::string written = first.to_string();
  DunraConfigParser second;
  try {
    // Text produced by to_string must always read back; a refusal here is a finding.
    second.read_string(written, "written");
  } catch (const dunra::Error& e) {
    dunra::fuzz::fail(std::string("written text does not read back: ") + e.what());
  }
  require_same(first, second);
  // Once text has been through one round trip, writing it again must not change it at all.
  if (second.to_string() != written) dunra::fuzz::fail("second write differs from the first");
  try {
    // Encoding must not throw, and decoding the result must give back the same text.
    if (dunra::decode_text(dunra::encode_text(written, "cp1250"), "cp1250") != written)
      dunra::fuzz::fail("cp1250 round trip changed the text");
  } catch (const dunra::Error& e) {
    dunra::fuzz::fail(std::string("written text does not encode: ") + e.what());
  }
  return 0;
}
