// Batching tolerances: requested/dosed pairs at the limits of both built-in
// sets, and the settings of the configuration file that pick and override them.
#include "dunramanager/journal/tolerances.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dunralib/formats/error.hpp"
#include "dunramanager/config.hpp"
#include "test_util.hpp"

namespace dunra::tolerances_test {
namespace {

// The table holds pairs at and just past each limit. For example, EN cement allows 3 %, so 300 kg
// requested gives a band of 291 to 309 kg, and 309.01 falls outside. Additions get cement's limit
// in both sets: 51.5 kg for 50 is +3 % and passes under EN, while 50.6 kg is +1.2 % and fails
// under NA's 1 %.
TEST(Tolerances, PairsAtTheLimitsOfBothSets) {
  struct Case {
    const char* name;
    const char* set;
    const char* type;
    double requested, dosed;
    bool within;
  };
  // In the lower-case case, "na" is read as NA rather than rejected. The 306 kg dosed is +2 %,
  // which is inside EN's 3 % but outside NA's 1 %, so the expected false shows NA's limit was
  // applied.
  const Case cases[] = {
      {"EN cement +3 % exactly", "EN", "Cement", 300.0, 309.0, true},
      {"EN cement just above +3 %", "EN", "Cement", 300.0, 309.01, false},
      {"EN cement -3 % exactly", "EN", "Cement", 300.0, 291.0, true},
      {"EN cement just below -3 %", "EN", "Cement", 300.0, 290.99, false},
      {"EN addition like cement", "EN", "Addition", 50.0, 51.5, true},
      {"EN aggregate +3 %", "EN", "Aggregate", 1850.5, 1906.015, true},
      {"EN aggregate over", "EN", "Aggregate", 1850.5, 1906.1, false},
      {"EN water -3 %", "EN", "Water", 160.0, 155.2, true},
      {"EN water under", "EN", "Water", 160.0, 155.1, false},
      {"EN admixture +5 %", "EN", "Admixture", 4.2, 4.41, true},
      {"EN admixture over", "EN", "Admixture", 4.2, 4.42, false},
      {"NA cement +1 %", "NA", "Cement", 300.0, 303.0, true},
      {"NA cement over", "NA", "Cement", 300.0, 303.01, false},
      {"NA addition like cement", "NA", "Addition", 50.0, 50.6, false},
      {"NA aggregate -2 %", "NA", "Aggregate", 1850.0, 1813.0, true},
      {"NA aggregate under", "NA", "Aggregate", 1850.0, 1812.9, false},
      {"NA water +1.5 %", "NA", "Water", 160.0, 162.4, true},
      {"NA water over", "NA", "Water", 160.0, 162.5, false},
      {"NA admixture -3 %", "NA", "Admixture", 4.0, 3.88, true},
      {"NA admixture under", "NA", "Admixture", 4.0, 3.87, false},
      {"lower-case set name", "na", "Cement", 300.0, 306.0, false},
      {"nothing requested, nothing dosed", "EN", "Cement", 0.0, 0.0, true},
      {"nothing requested, something dosed", "EN", "Cement", 0.0, 0.1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchTolerances t = default_batch_tolerances(c.set);
    const auto tol = tolerance_for(t, c.type);
    // Every type in the table must have a tolerance in both sets. The ASSERT ends the case before
    // an empty optional is dereferenced.
    ASSERT_TRUE(tol);
    const WeightVerdict v = judge_weight(c.requested, c.dosed, *tol);
    EXPECT_EQ(v.within, c.within);
    // The deviation in kilograms is signed, dosed minus requested. The 1e-9 margin absorbs
    // floating-point error, as in 309.01 - 300.
    EXPECT_NEAR(v.deviation_kg, c.dosed - c.requested, 1e-9);
    // With nothing requested a percentage would divide by zero, so the verdict leaves
    // deviation_pct empty. Only an exact zero dose is then within.
    if (c.requested != 0) {
      ASSERT_TRUE(v.deviation_pct);
      EXPECT_NEAR(*v.deviation_pct, (c.dosed - c.requested) / c.requested * 100.0, 1e-9);
    } else {
      EXPECT_FALSE(v.deviation_pct);
    }
  }
}

TEST(Tolerances, UnknownSetIsAnError) {
  // An unknown set name throws, but an unknown component type only yields an empty optional.
  EXPECT_THROW(default_batch_tolerances("US"), Error);
  EXPECT_FALSE(tolerance_for(default_batch_tolerances(), "Fibre"));
}

// The cases check that a decimal comma is read ("1,5" becomes 1.5). An unknown set name falls back
// to EN instead of throwing as default_batch_tolerances does. A word or a negative override is
// ignored, keeping the set's own value.
TEST(Tolerances, IniSettingsPickTheSetAndOverrideClasses) {
  struct Case {
    const char* name;
    const char* general;
    const char* set;
    double cement, water, admixture;
  };
  const Case cases[] = {
      {"no settings: EN", "", "EN", 3.0, 3.0, 5.0},
      {"NA set", "ToleranceSet=NA\n", "NA", 1.0, 1.5, 3.0},
      {"NA with a cement override, decimal comma", "ToleranceSet=NA\nToleranceCement=1,5\n", "NA",
       1.5, 1.5, 3.0},
      {"EN with water override", "ToleranceWater=2\n", "EN", 3.0, 2.0, 5.0},
      {"unknown set keeps EN", "ToleranceSet=XY\n", "EN", 3.0, 3.0, 5.0},
      {"word and negative values keep the set's", "ToleranceSet=NA\nToleranceWater=abc\n"
       "ToleranceAdmixture=-1\n", "NA", 1.0, 1.5, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto file = dir / "manager.ini";
    // Each file starts with the [General] header, so the "no settings" case is a file holding only
    // that header.
    testing::write_bytes(file, std::string("[General]\n") + c.general);
    const BatchTolerances t = batch_tolerances_from_ini(file);
    EXPECT_EQ(t.set, c.set);
    EXPECT_EQ(t.percent.at("Cement"), c.cement);
    EXPECT_EQ(t.percent.at("Water"), c.water);
    EXPECT_EQ(t.percent.at("Admixture"), c.admixture);
  }
}

// Only classes the set already has are overridden: "Sand" is dropped rather than added. "Water"
// keeps NA's 1.5 because its value is not a number.
TEST(Tolerances, HjsonSettings) {
  const Value map = Value::parse(
      R"({"batch_tolerance_set": "NA", "batch_tolerances": {"Aggregate": 2.5, "Sand": 1,
          "Water": "two"}})");
  const BatchTolerances t = batch_tolerances_from_dict(map);
  EXPECT_EQ(t.set, "NA");
  EXPECT_EQ(t.percent.at("Aggregate"), 2.5);
  EXPECT_EQ(t.percent.at("Water"), 1.5);  // not a number: the set's value stays
  EXPECT_EQ(t.percent.count("Sand"), 0u);
  // An empty object picks the EN set.
  EXPECT_EQ(batch_tolerances_from_dict(Value::object()).set, "EN");
}

}  // namespace
}  // namespace dunra::tolerances_test
