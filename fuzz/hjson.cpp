// Hjson reader: any bytes either parse or are refused with HjsonError; what
// parses, written as JSON (a subset of Hjson), parses back to the same value.
#include "dunralib/formats/hjson.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_target.hpp"

namespace {

// Infinities and NaN have no JSON form, so such values cannot round trip.
bool all_finite(const dunra::Value& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d - d == 0;
  }
  if (v.is_structured())
    for (const auto& item : v)
      if (!all_finite(item)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dunra::Value v;
  try {
    v = dunra::parse_hjson(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const dunra::HjsonError&) {
    return 0;
  }
  if (!all_finite(v)) return 0;
  const std::string json = v.dump();  // throws on invalid UTF-8: a finding
  dunra::Value again;
  try {
    again = dunra::parse_hjson(json);
  } catch (const dunra::HjsonError& e) {
    dunra::fuzz::fail(std::string("JSON of a parsed value does not parse: ") + e.what());
  }
  if (again != v) dunra::fuzz::fail("JSON of a parsed value parses to another value");
  return 0;
}
