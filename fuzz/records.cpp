// Exchange records: every record reader on one INI file, then each record
// written back into a section as the writers do. Readers may refuse the file
// with dunra::Error; anything else escaping is a finding.
#include "dunralib/formats/records.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "dunralib/formats/encoding.hpp"
#include "dunralib/formats/ini.hpp"
#include "fuzz/fuzz_target.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dunra::fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Reader = dunra::Value (*)(const dunra::DunraConfigParser&, const std::string&);
  struct Record {
    const char* section;
    Reader read;
  };
  static const Record kRecords[] = {
      {"Order", dunra::order_from_ini},
      {"Recipe", dunra::recipe_from_ini},
      {"Batch_Request", dunra::batch_request_from_ini},
      {"Batch_Evidence1", dunra::batch_evidence1_from_ini},
      {"Batch_Evidence2", dunra::batch_evidence2_from_ini},
  };
  dunra::DunraConfigParser p;
  try {
    p.read_string(
        dunra::decode_text(std::string_view(reinterpret_cast<const char*>(data), size), "cp1250"),
        "input");
  } catch (const dunra::Error&) {
    return 0;
  }
  for (const auto& r : kRecords) {
    dunra::Value record;
    try {
      record = r.read(p, r.section);
    } catch (const dunra::Error&) {
      continue;
    }
    if (record.is_null()) continue;
    dunra::DunraConfigParser out;
    try {
      dunra::generic_to_ini(record, out, r.section);
    } catch (const dunra::Error&) {
      continue;  // a material entry without its prefix is refused by name
    }
    (void)out.to_string();
  }
  return 0;
}
