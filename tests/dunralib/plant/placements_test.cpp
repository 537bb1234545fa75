// Placement file, parameter file and base.ini wiring readers: both section
// name forms, the silo-to-bin filter, value conversion and the failures.
#include "dunralib/plant/placements.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dunralib/formats/ini.hpp"
#include "dunralib/plant/parameters.hpp"
#include "test_util.hpp"

namespace dunra::placements_test {
namespace {

using testing::TempDir;
using testing::write_bytes;

// The file holds a silo under its newer name and under the older "Class_BinN_SiloM" name. The
// older section replaces the newer entry only when the map wires aggregate silo 3 into bin 2, and
// it never appears under its own name. With bin 2 the name becomes "0/8". With bin 1, a map for
// silo 4, an empty map or no map it stays "0/4".
TEST(Placements, OlderSectionCountsOnlyForTheWiredBin) {
  TempDir d;
  write_bytes(d / "placemnt.ini",
              "[AggregateSilo3]\nName=0/4\n\n[Aggregate_Bin2_Silo3]\nName=0/8\nType=Aggregate\n");
  // Each SiloToBin entry maps a {class, silo number} pair to the bin that silo is wired into.
  const SiloToBin bin2{{{"Aggregate", 3}, 2}}, bin1{{{"Aggregate", 3}, 1}},
      other_silo{{{"Aggregate", 4}, 2}}, empty;
  struct Case {
    const char* name;
    const SiloToBin* map;
    const char* want;
  } cases[] = {
      {"wired to bin 2", &bin2, "0/8"},
      {"wired to bin 1", &bin1, "0/4"},
      {"silo not wired", &other_silo, "0/4"},
      {"empty map", &empty, "0/4"},
      {"no map", nullptr, "0/4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value p = placements_from_ini_f(d / "placemnt.ini", c.map);
    ASSERT_TRUE(p.contains("AggregateSilo3"));
    EXPECT_EQ(p["AggregateSilo3"]["name"], c.want);
    // "type" comes from the class in the section name, not from a Type key, so it is "Aggregate"
    // in every case even though neither section's Type is read here.
    EXPECT_EQ(p["AggregateSilo3"]["type"], "Aggregate");
    EXPECT_FALSE(p.contains("Aggregate_Bin2_Silo3"));
  }
}

// The Type key lands in "subtype" and the class from the section name in "type", e.g.
// "RecycledWater" under "Water". Blank, whitespace-only and non-integer values such as "x" become
// null rather than failing. Name is converted from cp1250 to UTF-8.
TEST(Placements, FieldsAndAbsentValues) {
  TempDir d;
  // cp1250 bytes: "Voda čistá" ("č" is 0xE8, "á" 0xE1).
  write_bytes(d / "placemnt.ini",
              "[WaterSilo2]\nName=Voda \xE8ist\xE1\nLongName=  \nType=RecycledWater\n"
              "Silo_Minor=4\nSubstitution=1\n\n"
              "[CementSilo1]\nName=CEM I\nType=   \nSilo_Minor=\nSubstitution=x\n\n"
              "[AdditionSilo1]\nName=Popilek\n");
  const Value p = placements_from_ini_f(d / "placemnt.ini");
  EXPECT_EQ(p["WaterSilo2"],
            Value::parse(R"({"type": "Water", "subtype": "RecycledWater", "name": "Voda čistá",
                             "name_long": null, "silo_minor": 4, "substitution": 1})"));
  EXPECT_TRUE(p["CementSilo1"]["subtype"].is_null());
  EXPECT_TRUE(p["CementSilo1"]["silo_minor"].is_null());
  EXPECT_TRUE(p["CementSilo1"]["substitution"].is_null());
  EXPECT_TRUE(p["AdditionSilo1"]["type"].is_null());  // "Addition" is not a silo class
}

// A missing file reads as an empty object. Section names that begin like an older silo section but
// do not end as one fail, naming the section and the file.
TEST(Placements, MissingFileAndMalformedOlderNames) {
  TempDir d;
  EXPECT_EQ(placements_from_ini_f(d / "none.ini"), Value::object());
  const SiloToBin map{{{"Aggregate", 3}, 2}};
  for (const char* section : {"Aggregate_Bin2_Silo3_old", "Aggregate_BinX_Silo3",
                              "Aggregate_Bin2_Silo", "Aggregate_Bin2_Silo3a"}) {
    SCOPED_TRACE(section);
    // The same p.ini is rewritten for each name, so every pass reads exactly one section.
    write_bytes(d / "p.ini", std::string("[") + section + "]\nName=a\n");
    try {
      placements_from_ini_f(d / "p.ini", &map);
      ADD_FAILURE() << "no error";
    } catch (const PlantFileError& e) {
      EXPECT_NE(std::string(e.what()).find(section), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("p.ini"), std::string::npos) << e.what();
    }
    // Without a map older sections are not looked at.
    EXPECT_EQ(placements_from_ini_f(d / "p.ini"), Value::object());
    // The parameter reader folds older silo sections even without a map, so it rejects these names
    // where the placement reader does not.
    EXPECT_THROW(parameters_from_ini_f(d / "p.ini"), PlantFileError);
  }
}

// Section names are normalised. "Aggregate_Bin1" becomes "AggregateBin1", and "Mixer" and "Lift"
// without an index get 1. "Miscellaneous" keeps its name and "General" is dropped. Values keep
// their written kind: "2.5" and "1000.0" are floats, "1" and "-2" integers, and empty is null.
TEST(Parameters, KeysAndValues) {
  TempDir d;
  write_bytes(d / "parameters.ini",
              "[General]\nLanguage=cs\n\n"
              "[Mixer]\nVolume=2.5\nVibration=1\nIdle_Duration=\n\n"
              "[Lift]\nStart_Delay=-2\n\n"
              "[Aggregate_Bin1]\nCapacity=3000\n\n"
              "[Cement_Scale2]\nRange=1000.0\n\n"
              "[AggregateBin2]\nCapacity=10\n\n"
              "[Miscellaneous]\nConveyer_Empty_Duration=12\n\n"
              "[Aggregate_Bin1_Silo3]\nHumidity_Theoretical=9.9\n\n"
              "[Aggregate_Bin2_Silo3]\nHumidity_Theoretical=0.8\n");
  const Value p = parameters_from_ini_f(d / "parameters.ini");
  EXPECT_FALSE(p.contains("General"));
  EXPECT_TRUE(p["Mixer1"]["Volume"].is_number_float());
  EXPECT_EQ(p["Mixer1"]["Volume"], 2.5);
  EXPECT_TRUE(p["Mixer1"]["Vibration"].is_number_integer());
  EXPECT_EQ(p["Mixer1"]["Vibration"], 1);
  ASSERT_TRUE(p["Mixer1"].contains("Idle_Duration"));
  EXPECT_TRUE(p["Mixer1"]["Idle_Duration"].is_null());
  EXPECT_EQ(p["Lift1"]["Start_Delay"], -2);
  EXPECT_EQ(p["AggregateBin1"]["Capacity"], 3000);
  EXPECT_TRUE(p["CementScale2"]["Range"].is_number_float());
  EXPECT_EQ(p["AggregateBin2"]["Capacity"], 10);
  EXPECT_EQ(p["Miscellaneous"]["Conveyer_Empty_Duration"], 12);
  // Without a map the last older section of a silo wins.
  EXPECT_EQ(p["AggregateSilo3"]["Humidity_Theoretical"], 0.8);

  // With silo 3 wired into bin 1, the Bin1 section's 9.9 wins even though the Bin2 section comes
  // later in the file.
  const SiloToBin bin1{{{"Aggregate", 3}, 1}};
  EXPECT_EQ(
      parameters_from_ini_f(d / "parameters.ini", &bin1)["AggregateSilo3"]["Humidity_Theoretical"],
      9.9);
  // A map that wires only aggregate silo 1 leaves no older section for silo 3, so the entry is
  // absent rather than null.
  const SiloToBin unwired{{{"Aggregate", 1}, 1}};
  EXPECT_FALSE(parameters_from_ini_f(d / "parameters.ini", &unwired).contains("AggregateSilo3"));
}

// Both sections normalise to "AggregateBin1". The later one replaces the earlier object whole, so
// Flush_Weight is lost, not merged.
TEST(Parameters, LaterSectionReplacesEntryWhole) {
  TempDir d;
  write_bytes(d / "parameters.ini",
              "[Aggregate_Bin1]\nCapacity=3000\nFlush_Weight=2\n\n[AggregateBin1]\nCapacity=10\n");
  EXPECT_EQ(parameters_from_ini_f(d / "parameters.ini")["AggregateBin1"],
            Value::parse(R"({"Capacity": 10})"));
}

// Exponent form, words, a decimal comma and two points are all refused. The message names the file
// and the "[Section] Key" pair.
TEST(Parameters, RejectsValuesThatAreNotNumbers) {
  TempDir d;
  for (const char* value : {"1e-05", "abc", "1,5", "1.2.3"}) {
    SCOPED_TRACE(value);
    write_bytes(d / "parameters.ini", std::string("[Water_Scale1]\nRange=") + value + "\n");
    try {
      parameters_from_ini_f(d / "parameters.ini");
      ADD_FAILURE() << "no error";
    } catch (const PlantFileError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("parameters.ini"), std::string::npos) << what;
      EXPECT_NE(what.find("[Water_Scale1] Range"), std::string::npos) << what;
    }
  }
}

// Keys of the form O_<code><silo>intoBin<bin> give the wiring. CEM, AGG, WTR and ADM map to the
// four classes, as the expected map shows. For example, CEM2 appears into bins 1 and 3 and yields
// {Cement, 2} → 3.
TEST(SiloToBinMapping, FromBaseIniOutputs) {
  TempDir d;
  write_bytes(d / "base.ini",
              "[BinaryOutput_Signals]\n"
              "O_CEM2intoBin1=14\nO_CEM2intoBin3=15\n"  // highest bin wins
              "O_CEM1intoBin1=x\n"                      // not wired
              "O_AGG1intoBin2=255\n"                    // not wired
              "O_AGG2intoBin1=\n"                       // empty counts as wired here
              "O_WTR3intoBin2=-7\n"
              "O_ADM9intoBin9=3\n"
              "O_AGG10intoBin1=5\nO_AGG3intoBin10=6\n");  // beyond 9: never looked at
  const SiloToBin want{
      {{"Cement", 2}, 3}, {{"Aggregate", 2}, 1}, {{"Water", 3}, 2}, {{"Admixture", 9}, 9}};
  EXPECT_EQ(load_silo_to_bin_mapping(d / "base.ini"), want);

  // A file without [BinaryOutput_Signals] and a missing file fail alike, naming the section and
  // the file.
  write_bytes(d / "other.ini", "[General]\nApplication=x\n");
  for (const char* f : {"other.ini", "missing.ini"}) {
    SCOPED_TRACE(f);
    try {
      load_silo_to_bin_mapping(d / f);
      ADD_FAILURE() << "no error";
    } catch (const PlantFileError& e) {
      EXPECT_NE(std::string(e.what()).find("[BinaryOutput_Signals]"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find(f), std::string::npos);
    }
  }
}

// get_index reads the trailing digits, so "WaterScale007" gives 7, and a key with no trailing
// digits gives none. get_material_type matches a known leading word, so "Admixture1x" still gives
// Admixture while "Addition" gives none.
TEST(NodeNames, IndexAndMaterialType) {
  struct Case {
    const char* key;
    std::optional<std::int64_t> index;
    std::optional<std::string> type;
  } cases[] = {
      {"AggregateSilo12", 12, "Aggregate"},
      {"Mixer", std::nullopt, "Mixer"},
      {"Mixer1", 1, "Mixer"},
      {"Lift1", 1, "Lift"},
      {"Miscellaneous", std::nullopt, "Miscellaneous"},
      {"AdditionSilo1", 1, std::nullopt},
      {"WaterScale007", 7, "Water"},
      {"", std::nullopt, std::nullopt},
      {"Admixture1x", std::nullopt, "Admixture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(get_index(std::string(c.key)), c.index);
    EXPECT_EQ(get_material_type(c.key), c.type);
  }
  EXPECT_EQ(get_index(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace dunra::placements_test
