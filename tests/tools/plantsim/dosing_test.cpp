/*
 * Tests dose_batch, which turns a batch request into dosed weights with a random error bounded per
 * material class. It also tests the helpers for dry weight, recipe consistency, mixing time and
 * the second evidence file. All randomness comes from the std::mt19937_64 passed in, so a fixed
 * seed gives repeatable results.
 */
#include "tools/plantsim/dosing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dunra::plantsim::dosing_test {
namespace {

// A request with one material of each type. The admixture with a null Weight is a slot with
// nothing to dose and must not appear among the dosed materials.
Value request() {
  return Value::parse(R"({
    "Sequence": 2, "Total": 5, "Volume": 1.5, "Water_Correction": 2,
    "materials": [
      {"Bin": 1, "Silo_Major": 1, "Weight": 1404.0, "Humidity": 4.0,
       "_k_orig": "Aggregate1", "_type": "Aggregate"},
      {"Silo_Major": 1, "Weight": 480.0, "_k_orig": "Cement1", "_type": "Cement"},
      {"Silo_Major": 1, "Weight": 150.0, "_k_orig": "Water1", "_type": "Water"},
      {"Weight": null, "_k_orig": "Admixture2", "_type": "Admixture"}
    ]})");
}

TEST(Dosing, ZeroSpreadDosesExactWeightsAndSkipsPlaceholders) {
  std::mt19937_64 rng(1);
  // Spreads{0, 0} removes the error, so dosed weights equal requested ones. The fractional wall
  // time comes out as the whole second 1700000000 under "t".
  auto b = dose_batch(request(), Spreads{0, 0}, rng, 1700000000.5);
  ASSERT_EQ(b.materials.size(), 3u);
  const auto& ms = b.evidence1["materials"];
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0]["_k_orig"], "Aggregate1");
  EXPECT_EQ(ms[0]["Weight"].get<double>(), 1404.0);
  EXPECT_EQ(ms[0]["Humidity"].get<double>(), 4.0);
  EXPECT_EQ(ms[0]["Bin"], 1);
  EXPECT_EQ(ms[1]["Weight"].get<double>(), 480.0);
  // Humidity is carried only for the aggregate, the one material that had it in the request.
  EXPECT_FALSE(ms[1].contains("Humidity"));
  EXPECT_EQ(ms[2]["Weight"].get<double>(), 150.0);
  EXPECT_EQ(b.evidence1["Water_Correction"].get<double>(), 3.0);  // 2 per m³ × 1.5 m³
  EXPECT_EQ(b.evidence1["t"], 1700000000);
}

TEST(Dosing, ErrorStaysWithinTheSpreadOfItsClassAndFollowsTheSeed) {
  const Spreads spreads{0.015, 0.005};
  std::mt19937_64 a(42), b(42), c(43);
  bool any_off = false;
  for (int round = 0; round < 200; ++round) {
    auto x = dose_batch(request(), spreads, a, 0);
    auto y = dose_batch(request(), spreads, b, 0);
    auto z = dose_batch(request(), spreads, c, 0);
    for (std::size_t i = 0; i < x.materials.size(); ++i) {
      const auto& m = x.materials[i];
      SCOPED_TRACE(m.key);
      // Spreads are fractions of the requested weight. An aggregate of 1404 kg may be off by at
      // most 0.015 × 1404 = 21.06 kg, and other materials by 0.5 %. The 1e-9 absorbs rounding.
      double spread = m.type == "Aggregate" ? 0.015 : 0.005;
      EXPECT_LE(std::abs(m.dosed - m.requested), spread * m.requested + 1e-9);
      EXPECT_EQ(m.dosed, y.materials[i].dosed);  // same seed, same weights
      any_off = any_off || m.dosed != z.materials[i].dosed;
    }
  }
  EXPECT_TRUE(any_off) << "another seed gives other weights";
}

TEST(Dosing, DryWeightRemovesMoisture) {
  // Moisture is a percentage of the dry weight: 1040 / 1.04 = 1000. With no moisture the weight is
  // unchanged.
  EXPECT_DOUBLE_EQ(dry_weight(1040, 4.0), 1000);
  EXPECT_DOUBLE_EQ(dry_weight(1040, std::nullopt), 1040);
}

TEST(Dosing, RecipeConsistency) {
  struct Case {
    const char* name;
    const char* recipe;
    double want;
  };
  const std::map<std::string, double> given = {{"C25-S3", 140}};
  // Lookup order: the per-recipe-number map first (140 for C25-S3), then the slump class table (S4
  // gives 185), and 100 when the class is unknown or absent.
  const Case cases[] = {
      {"given for the number", R"({"Number":"C25-S3","Consistency_Class":"S3"})", 140},
      {"slump class", R"({"Number":"X","Consistency_Class":"S4"})", 185},
      {"unknown class", R"({"Number":"X","Consistency_Class":"F3"})", 100},
      {"no class", R"({})", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recipe_consistency(Value::parse(c.recipe), given), c.want);
  }
}

TEST(Dosing, MixingSeconds) {
  struct Case {
    const char* name;
    const char* recipe;
    double want;
  };
  // Mixing_Duration plus Mixer_Opening_Duration when present. A null or missing Mixing_Duration
  // falls back to the default passed in, 45 here.
  const Case cases[] = {
      {"mixing only", R"({"Mixing_Duration":25.0})", 25},
      {"mixing and opening", R"({"Mixing_Duration":25.0,"Mixer_Opening_Duration":5.0})", 30},
      {"absent values", R"({"Mixing_Duration":null})", 45},
      {"neither", R"({})", 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mixing_seconds(Value::parse(c.recipe), 45), c.want);
  }
}

TEST(Dosing, SecondEvidenceConsistencyAroundTheRecipeValue) {
  std::mt19937_64 rng(5);
  // Recipe consistency 125, spread 0 and mixing 30 s give exactly 125. Volume and Total come over
  // from the request.
  auto exact = make_evidence2(request(), 125, 0, 30, rng, 10);
  EXPECT_EQ(exact["Consistency"].get<double>(), 125.0);
  EXPECT_EQ(exact["Volume"].get<double>(), 1.5);
  EXPECT_EQ(exact["Total"], 5);
  EXPECT_EQ(exact["Mixing_Duration"].get<double>(), 30.0);
  bool varied = false;
  for (int i = 0; i < 100; ++i) {
    // With spread 10 the value stays within 125 ± 10 and is always a whole number.
    double c = make_evidence2(request(), 125, 10, 30, rng, 10)["Consistency"].get<double>();
    EXPECT_GE(c, 115);
    EXPECT_LE(c, 135);
    EXPECT_EQ(c, std::round(c));
    varied = varied || c != 125;
  }
  EXPECT_TRUE(varied);
}

}  // namespace
}  // namespace dunra::plantsim::dosing_test
