/*
 * Checks conversion between INI sections and record maps. This covers the material key prefixes
 * and how keys split, reading order, recipe and batch sections into typed Value maps with a
 * materials list, and deriving timestamps from Date and Time. It also covers rejecting records
 * that cannot be converted and writing a batch request back into a copy of an order file. Readers
 * take either a parsed DunraConfigParser or, in the _f forms, a path. For a missing file or
 * section the path forms give null, and their errors carry the file name.
 */
#include "dunralib/formats/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_util.hpp"

namespace dunra::records_test {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// Shared fixture read by several tests; the writing test copies it first so the fixture itself
// stays unchanged.
const std::filesystem::path kOrderFile = std::filesystem::path(DUNRA_FIXTURES_DIR) / "records" / "order_A12.ord";

DunraConfigParser parse(const std::string& text) {
  DunraConfigParser p;
  p.read_string(text);
  return p;
}

// Collects each material's _k_orig so the list order can be compared in one check.
std::vector<std::string> prefixes_of(const Value& materials) {
  std::vector<std::string> out;
  for (const auto& m : materials) out.push_back(m["_k_orig"].get<std::string>());
  return out;
}

// The table starts at Aggregate0, holds Addition0 at index 100 and ends at Water99, 500 entries in
// all. subtype_to_type maps subtypes such as Addition and RecycledWater to their main type.
TEST(Prefixes, TablesAndKeySplitting) {
  const auto& p = generate_material_prefixes();
  ASSERT_EQ(p.size(), 500u);
  EXPECT_EQ(p.front(), "Aggregate0");
  EXPECT_EQ(p[100], "Addition0");
  EXPECT_EQ(p.back(), "Water99");
  EXPECT_EQ(generate_material_prefixes_with_types()[250].second, "Admixture");
  EXPECT_EQ(subtype_to_type().at("Addition"), "Cement");
  EXPECT_EQ(subtype_to_type().at("RecycledWater"), "Water");

  using Split = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* key;
    Split want;
  } cases[] = {
      {"Aggregate1_Weight", std::make_pair("Aggregate1", "Weight")},
      {"Cement2_Silo_Major", std::make_pair("Cement2", "Silo_Major")},
      {"Water99_Name", std::make_pair("Water99", "Name")},
      {"Water0_", std::make_pair("Water0", "")},
      {"Aggregate100_Weight", std::nullopt},
      {"Aggregate01_Weight", std::nullopt},
      {"Aggregate1", std::nullopt},
      {"aggregate1_Weight", std::nullopt},
      {"Aggregates1_Weight", std::nullopt},
      {"Batch_Volume_Limit", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_material_key(c.key), c.want) << c.key;
}

// Listed integer and float keys convert by name, and empty values become null. The materials list
// is appended after all other keys, in prefix-table order: the Addition entry comes after both
// Aggregates and before the Admixtures.
TEST(Records, RecipeFromHandWrittenOrderFile) {
  const Value r = recipe_from_ini_f(kOrderFile);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["ID"], 31);
  EXPECT_EQ(r["Name"], "C 25/30 XC2 S3 Dmax 16");
  EXPECT_EQ(r["ACCAWR"], 0.8);
  EXPECT_TRUE(r["Mixing_Duration"].is_number_float());
  EXPECT_TRUE(r["Water_Temperature"].is_null());
  EXPECT_EQ(r.back(), r["materials"]);  // the list comes after the other keys

  const Value& m = r["materials"];
  EXPECT_EQ(prefixes_of(m),
            (std::vector<std::string>{"Aggregate1", "Aggregate2", "Addition1", "Admixture1",
                                      "Admixture2", "Cement1", "Water1", "Water2"}));
  EXPECT_EQ(m[0], Value::parse(R"({"Name": "Písek 0/4", "Weight": 900.0, "Silo_Major": 1,
      "Silo_Minor": null, "_k_orig": "Aggregate1", "_type": "Aggregate"})"));
  EXPECT_EQ(m[1]["Weight"], 850.5);
  EXPECT_EQ(m[1]["Internal_Humidity"], 0.5);
  EXPECT_EQ(m[2]["ACCAWR"], "0,4");  // not in the material table: stays text
  EXPECT_EQ(m[4], Value::parse(R"({"Name": null, "_k_orig": "Admixture2", "_type": "Admixture"})"));
  EXPECT_EQ(m[5]["Name"], "CEM I 42,5 R");

  // The Order section of the same file gains t, derived from Date and Time, and has no materials
  // list.
  const Value o = order_from_ini_f(kOrderFile);
  EXPECT_EQ(o["Surname"], "Šťastný");
  EXPECT_EQ(o["Volume"], 7.5);
  EXPECT_EQ(o["Price"], 1250.5);
  EXPECT_EQ(o["Comment"], "Pozor; vjezd z ulice Křížová");
  EXPECT_TRUE(o["Place"].is_null());
  EXPECT_EQ(o["t"], 1706774700.0);  // 09:05 CET is 08:05 UTC
  EXPECT_FALSE(o.contains("materials"));

  // The fixture has no Batch_Request section, which reads as null, and so does a missing file.
  EXPECT_TRUE(batch_request_from_ini_f(kOrderFile).is_null());
  TempDir dir;
  EXPECT_TRUE(order_from_ini_f(dir / "missing.ord").is_null());
}

// Date must be DD.MM.YYYY exactly, and Time must be H:MM or HH:MM with optional :SS. The result is
// epoch seconds for Central European local time. For example, 09:05:30 gives 1706774730, 30 more
// than 09:05.
TEST(Records, Timestamps) {
  struct Case {
    const char* date;
    const char* time;
    double want;
  } cases[] = {
      {"01.02.2024", "9:05", 1706774700.0},
      {"01.02.2024", "09:05", 1706774700.0},
      {"01.02.2024", "09:05:30", 1706774730.0},
      {"01.02.2024", "9:05:30", 1706774730.0},
      {"01.07.2024", "12:00", 1719828000.0},      // summer time, UTC+2
      {"01.07.2050", "12:00", 2540282400.0},      // rules continue past the listed years
      {"31.03.2024", "2:30", 1711848600.0},       // skipped hour: read with UTC+1
      {"27.10.2024", "2:30", 1729989000.0},       // repeated hour: the earlier instant
      {"29.02.2024", "23:59:59", 1709247599.0},
  };
  for (const auto& c : cases) {
    Value m = Value::object();
    m["Date"] = c.date;
    m["Time"] = c.time;
    EXPECT_EQ(add_timestamp_if_not_present(m)["t"], c.want) << c.date << " " << c.time;
  }
  // Each pair must throw RecordError. The causes are a one-digit day or month, a two-digit year,
  // an impossible date, hour 24 or a three-digit hour, minute 60, a one-digit minute or second,
  // and dashes in the date.
  const char* bad[][2] = {{"1.02.2024", "9:05"},  {"01.2.2024", "9:05"}, {"01.02.24", "9:05"},
                          {"30.02.2024", "9:05"}, {"01.02.2024", "24:00"}, {"01.02.2024", "9:5"},
                          {"01.02.2024", "9:05:3"}, {"01.02.2024", "09:60"},
                          {"01-02-2024", "9:05"}, {"01.02.2024", "123:05"}};
  for (const auto& b : bad) {
    Value m = Value::object();
    m["Date"] = b[0];
    m["Time"] = b[1];
    EXPECT_THROW(add_timestamp_if_not_present(m), RecordError) << b[0] << " " << b[1];
  }

  // No date: absent. A present "t", even empty, is kept and nothing is derived.
  EXPECT_TRUE(order_from_ini(parse("[Order]\nTime=09:05\n"))["t"].is_null());
  // A t key in the section wins even when empty: it reads as null and nothing is derived. A comma
  // decimal in t reads as 12.5.
  const Value kept = order_from_ini(parse("[Order]\nt=\nDate=01.02.2024\nTime=9:05\n"));
  EXPECT_TRUE(kept.contains("t") && kept["t"].is_null());
  EXPECT_EQ(order_from_ini(parse("[Order]\nt=12,5\n"))["t"], 12.5);
}

// Water_Corection is renamed to Water_Correction only when the correct key is absent. With both
// present, the misspelled key is kept as text. 1,5 reads as 1.5.
TEST(Records, BatchRequestSpecialKeys) {
  const auto only_old = batch_request_from_ini(parse("[Batch_Request]\nWater_Corection=1,5\n"));
  EXPECT_EQ(only_old["Water_Correction"], 1.5);
  EXPECT_FALSE(only_old.contains("Water_Corection"));

  const auto both =
      batch_request_from_ini(parse("[Batch_Request]\nWater_Corection=x\nWater_Correction=2\n"));
  EXPECT_EQ(both["Water_Corection"], "x");
  EXPECT_EQ(both["Water_Correction"], 2.0);

  // Batch_Evidence2 builds no materials list, so material keys stay text. Batch_Evidence1 does
  // build one, while Aggregate100_Weight, which fails splitting, stays a plain text key.
  const auto ev2 = batch_evidence2_from_ini(
      parse("[Batch_Evidence2]\nAggregate1_Weight=5\nTotal=3\nConsistency=41,5\n"));
  EXPECT_EQ(ev2["Aggregate1_Weight"], "5");
  EXPECT_EQ(ev2["Total"], 3);
  EXPECT_EQ(ev2["Consistency"], 41.5);
  EXPECT_FALSE(ev2.contains("materials"));

  const auto ev1 = batch_evidence1_from_ini(
      parse("[Batch_Evidence1]\nCement1_Weight=301,2\nAggregate100_Weight=7\n"));
  EXPECT_EQ(ev1["Aggregate100_Weight"], "7");
  EXPECT_EQ(ev1["materials"][0]["Weight"], 301.2);
}

// Any key that cannot be converted makes the whole read throw RecordError naming the key or value.
// Sequence 2.0 is not an integer, and Cement1_Bin fails on 1,0. A prefix used as a bare key is
// refused whether or not the prefix also has fields.
TEST(Records, UnconvertibleRecordsFailWhole) {
  struct Case {
    const char* name;
    std::string text;
    const char* mentions;
  } cases[] = {
      {"integer key with a point", "[Batch_Request]\nSequence=2.0\n", "Sequence"},
      {"float key not a number", "[Batch_Request]\nVolume=abc\n", "Volume"},
      {"material field", "[Batch_Request]\nCement1_Bin=1,0\n", "Cement1_Bin"},
      {"bare prefix key", "[Batch_Request]\nAggregate1=5\nAggregate1_Weight=1\n", "Aggregate1"},
      {"bare prefix key alone", "[Batch_Request]\nAggregate1=5\n", "Aggregate1"},
      {"bad time", "[Batch_Request]\nDate=01.02.2024\nTime=9.05\n", "9.05"},
  };
  for (const auto& c : cases) {
    try {
      batch_request_from_ini(parse(c.text));
      ADD_FAILURE() << c.name;
    } catch (const RecordError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.mentions)) << c.name;
    }
  }
  // The file form names the file.
  TempDir dir;
  // The path form adds the file name to the message.
  testing::write_bytes(dir / "x.be1", "[Batch_Evidence1]\nID=1.5\n");
  try {
    batch_evidence1_from_ini_f(dir / "x.be1");
    ADD_FAILURE();
  } catch (const RecordError& e) {
    EXPECT_THAT(e.what(), HasSubstr("x.be1"));
  }
}

// The write adds Batch_Request after Order and Recipe and leaves both reading exactly as from the
// fixture. Floats take the format_float layout and true becomes True. Fields starting with '_',
// such as _silo, are not written.
TEST(Records, WriteIntoOrderCopyAndReadBack) {
  TempDir dir;
  const auto file = dir / "A12_01.brq";
  std::filesystem::copy_file(kOrderFile, file);
  const Value request = Value::parse(R"({
      "Sequence": 3, "Total": 5, "Volume": 2.5, "Water_Correction": -0.0,
      "Consistency_Target": null, "Flag": true, "Date": "01.02.2024", "Time": "10:00",
      "materials": [
        {"Name": "CEM I", "Weight": 600.0, "Bin": 2, "_k_orig": "Cement1", "_type": "Cement", "_silo": 4},
        {"Name": "Písek", "Weight": 1e-05, "Humidity": 4.25, "_k_orig": "Aggregate1", "_type": "Aggregate"}]})");
  batch_request_to_ini_f(request, file);

  DunraConfigParser p(file);
  EXPECT_EQ(p.sections(), (std::vector<std::string>{"Order", "Recipe", "Batch_Request"}));
  EXPECT_EQ(order_from_ini(p), order_from_ini_f(kOrderFile));
  EXPECT_EQ(recipe_from_ini(p), recipe_from_ini_f(kOrderFile));
  EXPECT_EQ(p.get("Batch_Request", "Cement1_Weight"), "600.0");
  EXPECT_EQ(p.get("Batch_Request", "Aggregate1_Weight"), "1e-05");
  EXPECT_EQ(p.get("Batch_Request", "Flag"), "True");
  EXPECT_FALSE(p.section("Batch_Request").contains("Cement1__silo"));

  // On reading back, -0.0 keeps its sign and null stays null. t comes from Date and Time: 10:00
  // gives 1706778000, 3300 seconds after the fixture's 09:05 on the same date. Materials return in
  // table order, so Aggregate1 now comes before Cement1.
  const Value back = batch_request_from_ini(p);
  EXPECT_EQ(back["Sequence"], 3);
  EXPECT_EQ(back["Volume"], 2.5);
  EXPECT_TRUE(std::signbit(back["Water_Correction"].get<double>()));
  EXPECT_TRUE(back["Consistency_Target"].is_null());
  EXPECT_EQ(back["t"], 1706778000.0);
  EXPECT_EQ(back["materials"][0], Value::parse(R"({"Name": "Písek", "Weight": 1e-05,
      "Humidity": 4.25, "_k_orig": "Aggregate1", "_type": "Aggregate"})"));
  EXPECT_EQ(back["materials"][1]["Bin"], 2);

  // Writing the section again updates it in place and keeps keys the map lacks.
  batch_request_to_ini_f(Value::parse(R"({"Sequence": 3.0})"), file);
  // The second write replaces only Sequence, in place, and keeps Total. Sequence 3.0 is written
  // with its point, so it no longer reads as an integer.
  DunraConfigParser again(file);
  EXPECT_EQ(again.get("Batch_Request", "Sequence"), "3.0");
  EXPECT_EQ(again.get("Batch_Request", "Total"), "5");
  EXPECT_THROW(batch_request_from_ini(again), RecordError);  // 3.0 is no integer

  // Interruption fields are written as given. Comma-separated text stays text, an empty string
  // stays empty and a fractional t keeps its digits.
  interruption_to_ini_f(Value::parse(R"({"t": 1706778000.25, "batch_count": 5,
      "batches_sent": "1,2,3", "batches_dosed": "1,2", "batches_completed": ""})"), file);
  EXPECT_EQ(DunraConfigParser(file).get("Interruption", "batches_completed"), "");
  EXPECT_EQ(DunraConfigParser(file).get("Interruption", "t"), "1706778000.25");
}

}  // namespace
}  // namespace dunra::records_test
