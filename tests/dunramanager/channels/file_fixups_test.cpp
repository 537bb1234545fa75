// The exchanged files rewritten in place: a batch request gets the keys of
// every recipe material, an evidence the water correction of its request
// unless it has its own or the figure cannot be made.
#include "dunramanager/channels/file_fixups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/ini.hpp"
#include "log_capture.hpp"
#include "test_util.hpp"

namespace dunra::file_fixups_test {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// The recipe names Cement1, Water1, Aggregate12 and Admixture20. Batch_Request already holds
// Volume, Cement1_Weight and Cement1_Bin.
TEST(RequestFileKeys, EveryRecipeMaterialIsNamed) {
  TempDir dir;
  const auto f = dir / "order.req";
  write_bytes(f,
              "[Recipe]\nCement1_Weight=300\nWater1_Weight=160\nAggregate12_Weight=800\n"
              "Admixture20_Weight=1\n"
              "[Batch_Request]\nVolume=1.5\nCement1_Weight=450.0\nCement1_Bin=3\n");
  // The file is rewritten in place, and the values already present must survive.
  hack_fill_batch_request_keys(f);
  const DunraConfigParser p(f);
  struct Case {
    const char* key;
    const char* want;
  };
  // The default "missing" separates an absent key from an added empty one. Every added Bin,
  // Silo_Major, Silo_Minor and Weight key must read "", not "missing".
  for (const auto& c : std::vector<Case>{{"Cement1_Weight", "450.0"},
                                         {"Cement1_Bin", "3"},
                                         {"Cement1_Silo_Major", ""},
                                         {"Cement1_Silo_Minor", ""},
                                         {"Water1_Bin", ""},
                                         {"Water1_Silo_Major", ""},
                                         {"Water1_Silo_Minor", ""},
                                         {"Water1_Weight", ""},
                                         {"Aggregate12_Weight", ""},
                                         {"Volume", "1.5"}})
    EXPECT_EQ(p.get("Batch_Request", c.key, std::string("missing")), c.want) << c.key;
  // Only numbers 1 to 19 are filled.
  EXPECT_FALSE(p.get("Batch_Request", "Admixture20_Weight", std::nullopt).has_value());
  // The Recipe section is only read: its Cement1 weight stays 300.
  EXPECT_EQ(p.get("Recipe", "Cement1_Weight"), "300");

  // A file that does not exist raises Error instead of being created.
  EXPECT_THROW(hack_fill_batch_request_keys(dir / "missing.req"), Error);
}

// An evidence value that is 0, absent or empty becomes the request's Water_Correction times its
// Volume. For example 5×2 gives 10.0, 2.5×1.5 gives 3.75 and -4×0.5 gives -2.0. Every other case
// leaves the file byte for byte and logs nothing.
TEST(EvidenceWaterCorrection, FilledFromTheRequestOnlyWhenMissing) {
  struct Case {
    const char* name;
    const char* request;
    const char* evidence;
    const char* want;  // the evidence's value afterwards; nullptr: file untouched
  };
  const std::vector<Case> cases = {
      {"zero evidence", "Water_Correction=5\nVolume=2\n", "Water_Correction=0\n", "10.0"},
      {"absent evidence", "Water_Correction=2.5\nVolume=1.5\n", "Cement1_Weight=300\n", "3.75"},
      {"empty evidence", "Water_Correction=-4\nVolume=0.5\n", "Water_Correction=\n", "-2.0"},
      {"evidence has its own", "Water_Correction=5\nVolume=2\n", "Water_Correction=7\n", nullptr},
      {"request without correction", "Volume=2\n", "Water_Correction=0\n", nullptr},
      {"request correction 0", "Water_Correction=0\nVolume=2\n", "Water_Correction=0\n", nullptr},
      {"request correction unreadable", "Water_Correction=abc\nVolume=2\n", "Water_Correction=0\n",
       nullptr},
      {"request without volume", "Water_Correction=5\n", "Water_Correction=0\n", nullptr},
      {"evidence unreadable", "Water_Correction=5\nVolume=2\n", "Water_Correction=x\n", nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto f = dir / "order.be1";
    // Builds one file with the request section first and then the evidence section, so both inputs
    // come from the same file.
    const std::string text =
        std::string("[Batch_Request]\n") + c.request + "[Batch_Evidence1]\n" + c.evidence;
    write_bytes(f, text);
    testing::LogCapture log;
    EvidenceFile file = read_evidence_file(f.string());
    hack_be1_water_correction(file);
    // Left untouched means the same bytes as written and an empty log.
    if (!c.want) {
      EXPECT_EQ(read_bytes(f), text) << c.name;
      EXPECT_EQ(log.text(), "") << c.name;
      continue;
    }
    const DunraConfigParser p(f);
    EXPECT_EQ(p.get("Batch_Evidence1", "Water_Correction"), c.want) << c.name;
    // The log line names the file's path and the value written.
    EXPECT_TRUE(log.has("fixing water correction in " + f.string() + " to " + c.want)) << c.name;
  }

  // A file with no Batch_Evidence1 section is left as it is, even though its request has both a
  // correction and a volume.
  TempDir dir;
  const auto f = dir / "order.be1";
  const std::string no_evidence = "[Batch_Request]\nWater_Correction=5\nVolume=2\n";
  write_bytes(f, no_evidence);
  EvidenceFile file = read_evidence_file(f.string());
  hack_be1_water_correction(file);
  EXPECT_EQ(read_bytes(f), no_evidence);
}

// The record read in holds what the file holds after the fix-up: the new
// value once the file is written, the plant's when the file cannot be.
TEST(EvidenceWaterCorrection, RecordKeepsWhatTheFileHolds) {
  // The request gives 5×2, so a successful rewrite turns the evidence's 0 into 10.0.
  const std::string plant =
      "[Batch_Request]\nWater_Correction=5\nVolume=2\n[Batch_Evidence1]\nWater_Correction=0\n";
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "written" : "cannot be written");
    TempDir dir;
    const auto f = dir / "order.be1";
    write_bytes(f, plant);
    // The rewrite goes through a file beside it, which a directory blocks.
    if (!writable) std::filesystem::create_directory(dir / "order.be1.tmp");
    EvidenceFile file = read_evidence_file(f.string());
    if (writable) {
      hack_be1_water_correction(file);
    } else {
      // When the write fails, Error escapes and the file keeps its original bytes.
      EXPECT_THROW(hack_be1_water_correction(file), Error);
      EXPECT_EQ(read_bytes(f), plant);
    }
    // The in-memory record takes the new value only when the file was written, so the record and
    // the file agree in both runs.
    EXPECT_EQ(file.ini.get("Batch_Evidence1", "Water_Correction"), writable ? "10.0" : "0");
    // Reparsing the file and serialising both sides shows that the record matches the file as a
    // whole, not just this key.
    EXPECT_EQ(file.ini.to_string(), DunraConfigParser(f).to_string());
  }
}

}  // namespace
}  // namespace dunra::file_fixups_test
