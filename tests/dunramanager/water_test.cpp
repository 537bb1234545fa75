// The water of a batch: the parts subtracted from the recipe's water, the
// water correction of an order, the distribution over clean and recycled
// waters (solids limit, target temperature, equal shares), and the water
// records with their keys and summary. Expected values are worked out from
// the stated formulas, term by term in the stated order.
#include "dunramanager/calc/water.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dunramanager/calc/density.hpp"
#include "dunramanager/calc/water_distribution.hpp"
#include "dunramanager/state.hpp"
#include "recipe_fixture.hpp"

namespace dunra::water_test {
namespace {

using testing::material;
using testing::recipe_of;

// Builds one placement entry for a water silo. The water records below expect "Long_Name" to be
// the name plus " long" and "Silo_Minor" to be 0, taken from these fields and not from the recipe.
Value water_placement(const std::string& name, const std::string& subtype) {
  return Value{{"type", "Water"},
               {"subtype", subtype},
               {"name", name},
               {"name_long", name + " long"},
               {"silo_minor", 0}};
}

// Two clean waters, one recycled water and one aggregate silo.
Value plant_placements() {
  // Placement keys are silo keys, and materials reach them through "name". Recipe materials named
  // W1, W2, WR, Sand and Gravel therefore land in WaterSilo1, WaterSilo2, WaterSilo3,
  // AggregateSilo1 and AggregateSilo2, and every moisture, temperature and density reading below
  // is keyed by these silo keys.
  Value p = Value::object();
  p["WaterSilo1"] = water_placement("W1", "CleanWater");
  p["WaterSilo2"] = water_placement("W2", "CleanWater");
  p["WaterSilo3"] = water_placement("WR", "RecycledWater");
  p["AggregateSilo1"] = Value{{"type", "Aggregate"}, {"name", "Sand"}};
  p["AggregateSilo2"] = Value{{"type", "Aggregate"}, {"name", "Gravel"}};
  return p;
}

// ---- the parts subtracted from the recipe's water ---------------------------

TEST(WaterParts, Admixtures) {
  struct Case {
    const char* name;
    Value recipe;
    double want;
  };
  // An admixture brings weight * (100 - Dehydrate) / 100 of water, so 5 kg at 30 gives 5 * 70 /
  // 100 = 3.5.
  Value dry30 = material("Admixture1", "Admixture", "Plast", 5);
  dry30["Dehydrate"] = 30;
  // An empty name does not exclude an admixture: 2 kg at 50 adds 2 * 50 / 100 = 1 in the combined
  // case.
  Value unnamed = material("Admixture2", "Admixture", "", 2.0);
  unnamed["Dehydrate"] = 50.0;
  // If a null weight were read, Dehydrate 0 would give the full weight as water; the expected 0
  // shows the entry is skipped instead.
  Value no_weight = material("Admixture3", "Admixture", "X", nullptr);
  no_weight["Dehydrate"] = 0.0;
  // Each expected sum starts at 0.0 and adds its terms in recipe order, so the exact EXPECT_EQ
  // comparison meets the same rounding as the function's running sum.
  const std::vector<Case> cases = {
      {"dehydrate 30 brings 3.5", recipe_of({dry30}), 5.0 * (100 - 30.0) / 100},
      {"no dehydrate brings none", recipe_of({material("Admixture1", "Admixture", "P", 5)}), 0.0},
      {"unnamed admixture counts", recipe_of({dry30, unnamed}),
       0.0 + 5.0 * (100 - 30.0) / 100 + 2.0 * (100 - 50.0) / 100},
      {"absent weight is skipped", recipe_of({no_weight}), 0.0},
      {"other types ignored", recipe_of({material("Water1", "Water", "W1", 160)}), 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(get_water_in_admixtures(c.recipe), c.want) << c.name;
  // 3.5 is exactly representable, so the formula's result must also match the literal.
  EXPECT_EQ(get_water_in_admixtures(recipe_of({dry30})), 3.5);
}

TEST(WaterParts, Aggregates) {
  // Sand's internal humidity counts only when subtraction is asked for. Gravel has none, so it
  // counts as 0. "Nowhere" matches no placement and adds nothing, which is the trailing + 0.0.
  Value sand = material("Aggregate1", "Aggregate", "Sand", 1200);
  sand["Internal_Humidity"] = 1.5;
  const Value gravel = material("Aggregate2", "Aggregate", "Gravel", 700.0);
  const Value unplaced = material("Aggregate3", "Aggregate", "Nowhere", 300.0);
  const Value recipe = recipe_of({sand, gravel, unplaced});
  SiloReadings moistures;
  moistures["AggregateSilo1"] = 4.0;
  moistures["AggregateSilo2"] = 0.5;
  const Value p = plant_placements();

  struct Case {
    const char* name;
    bool subtract;
    double want;
  };
  // Each placed aggregate brings weight * (moisture - internal humidity) / 100. Without
  // subtraction that is 1200 * 4 / 100 = 48 plus 700 * 0.5 / 100 = 3.5. With subtraction it is
  // 1200 * 2.5 / 100 = 30 plus the same 3.5.
  const std::vector<Case> cases = {
      {"moisture only", false, 0.0 + 1200.0 * (4.0 - 0) / 100 + 700.0 * (0.5 - 0) / 100 + 0.0},
      {"internal humidity subtracted", true,
       0.0 + 1200.0 * (4.0 - 1.5) / 100 + 700.0 * (0.5 - 0) / 100 + 0.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get_water_in_aggregates(recipe, p, moistures, c.subtract), c.want) << c.name;
  EXPECT_EQ(get_water_in_aggregates(recipe_of({sand}), p, moistures, false), 48.0);

  // Internal humidity above the moisture: the aggregate takes water.
  SiloReadings dry;
  dry["AggregateSilo1"] = 0.5;
  // A reading of 0.5 against an internal humidity of 1.5 gives 1200 * -1 / 100 = -12. The result
  // is not clamped at zero.
  EXPECT_EQ(get_water_in_aggregates(recipe_of({sand}), p, dry, true), 1200.0 * (0.5 - 1.5) / 100);
  EXPECT_LT(get_water_in_aggregates(recipe_of({sand}), p, dry, true), 0.0);
}

// Flush water comes from the bins the recipe's materials pass through. Both aggregate silos sink
// into AggregateBin1, yet its flush weight of 20 counts once. WaterBin1 adds 3.5 for W1, while the
// zero-weight sand adds nothing to its bin. WaterBin2 has no flush weight, and cement has no
// placement, so it has no silo.
TEST(WaterParts, FlushWaterCountsEachBinOnce) {
  Value p = plant_placements();
  StructureDict s = Value::object();
  s["AggregateSilo1"] = Value{{"_type", "Silo"}, {"sink", "AggregateBin1"}};
  s["AggregateSilo2"] = Value{{"_type", "Silo"}, {"sink", "AggregateBin1"}};
  s["AggregateBin1"] = Value{{"_type", "Bin"}, {"flush_weight", 20}, {"sink", "Mixer1"}};
  s["WaterSilo1"] = Value{{"_type", "Silo"}, {"sink", "WaterBin1"}};
  s["WaterBin1"] = Value{{"_type", "Bin"}, {"flush_weight", 3.5}, {"sink", "Mixer1"}};
  s["WaterSilo2"] = Value{{"_type", "Silo"}, {"sink", "WaterBin2"}};
  s["WaterBin2"] = Value{{"_type", "Bin"}, {"sink", "Mixer1"}};
  s["Mixer1"] = Value{{"_type", "Mixer"}};

  struct Case {
    const char* name;
    Value recipe;
    double want;
  };
  const std::vector<Case> cases = {
      {"two materials, one bin",
       recipe_of({material("Aggregate1", "Aggregate", "Sand", 800),
                  material("Aggregate2", "Aggregate", "Gravel", 900)}),
       20.0},
      {"zero weight adds no flush",
       recipe_of({material("Aggregate1", "Aggregate", "Sand", 0),
                  material("Water1", "Water", "W1", 160)}),
       3.5},
      {"bin without flush weight", recipe_of({material("Water2", "Water", "W2", 160)}), 0.0},
      {"material without silo", recipe_of({material("Cement1", "Cement", "CEM", 300)}), 0.0},
  };
  // The plant is built from the structure, an empty silo-to-bin map and the placements. Each
  // recipe is viewed through the plant's placement index so that material names resolve to silos.
  const PlantPtr plant = make_plant({s, {}, p});
  for (const auto& c : cases)
    EXPECT_EQ(get_flush_water(view_recipe(c.recipe, plant->placement_index()), *plant), c.want)
        << c.name;
}

TEST(WaterParts, WaterToCementRatio) {
  // The ratio divides the water by the cement plus each addition times its factor ACCAWR. An
  // addition's own factor takes precedence over the recipe's factor.
  Value addition = material("Addition1", "Addition", "Ash", 100.0);
  Value own = material("Addition2", "Addition", "Slag", 50.0);
  own["ACCAWR"] = 0.8;
  // An unnamed cement is left out of the denominator: the expected 0.0 + 300 + ... has no 500
  // term.
  Value unnamed_cement = material("Cement2", "Cement", "", 500.0);
  Value with_k =
      recipe_of({material("Cement1", "Cement", "CEM", 300.0), addition, own, unnamed_cement});
  with_k["ACCAWR"] = 0.4;
  Value without_k = recipe_of({material("Cement1", "Cement", "CEM", 300.0), addition});
  // An addition's own factor as the order file gives it: text with a comma.
  auto text_k = [](Value k) {
    Value a = material("Addition1", "Addition", "Ash", 80.0);
    a["ACCAWR"] = std::move(k);
    Value r = recipe_of({material("Cement1", "Cement", "CEM", 260.0), a});
    // The recipe factor 0.25 is what an addition falls back to when its own text factor cannot be
    // read as a number.
    r["ACCAWR"] = 0.25;
    return r;
  };

  struct Case {
    const char* name;
    Value recipe;
    double water;
    std::optional<double> want;
  };
  // Worked values: 170 / (300 + 40 + 40) = 170 / 380. With no factor anywhere the addition adds 0,
  // giving 150 / 300. With no cement the ratio is absent rather than a division by zero. "0,4" and
  // "0.4" both read as 0.4, giving 146 / 292. "abc" falls back to 0.25, giving 140 / 280.
  const std::vector<Case> cases = {
      {"recipe and own k", with_k, 170.0, 170.0 / (0.0 + 300.0 + 100.0 * 0.4 + 50.0 * 0.8)},
      {"no k anywhere: additions count 0", without_k, 150.0, 150.0 / 300.0},
      {"no cement, no ratio", recipe_of({material("Water1", "Water", "W1", 160)}), 160.0,
       std::nullopt},
      {"own k as text with comma", text_k("0,4"), 146.0, 146.0 / (260.0 + 80.0 * 0.4)},
      {"own k as text with point", text_k("0.4"), 146.0, 146.0 / (260.0 + 80.0 * 0.4)},
      {"own k text not a number: recipe k", text_k("abc"), 140.0, 140.0 / (260.0 + 80.0 * 0.25)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(calc_water_to_cement_ratio(c.recipe, c.water), c.want) << c.name;
}

TEST(WaterParts, PureWaterAndSolids) {
  const Value p = plant_placements();
  SiloDensities d;
  d["WaterSilo3"] = {1.1, 1.2};  // average 1.1 is the one used
  // W1 has no density reading and is taken at 1.0. Water4 has no name and adds nothing, so each
  // sum has two terms.
  const Value recipe =
      recipe_of({material("Water1", "Water", "W1", 100.0), material("Water3", "Water", "WR", 100.0),
                 material("Water4", "Water", "", 50.0)});
  const auto [liquid, solids] = get_pure_water_and_solids(recipe, p, d, false);
  EXPECT_EQ(liquid, 0.0 + 100.0 * m_to_liquids(1.0) + 100.0 * m_to_liquids(1.1));
  EXPECT_EQ(solids, 0.0 + 100.0 * m_to_solids(1.0) + 100.0 * m_to_solids(1.1));
  // At density 1.1, 100 kg splits into about 82.645 kg of liquid and 17.355 kg of solids. The 100
  // kg at 1.0 stays all liquid.
  EXPECT_NEAR(liquid, 100.0 + 82.645, 0.001);
  EXPECT_NEAR(solids, 17.355, 0.001);
  // With the last flag set, the first value is the plain weight sum 100 + 100, while the solids
  // are computed as before.
  const auto [pure, pure_solids] = get_pure_water_and_solids(recipe, p, d, true);
  EXPECT_EQ(pure, 200.0);
  EXPECT_EQ(pure_solids, solids);
}

TEST(WaterCorrection, OrderThenRecipeDefaultThenZero) {
  // The correction comes from the order's own value, else from the default stored for the order's
  // recipe number, else 0. A1 gives 4. A2 takes R1's -7.5. A3's recipe default is null. A4's
  // recipe R9 has no defaults. An order absent from the state also yields 0.
  ManagerState state = new_manager_state("in", "out");
  state.defaults_by_recipe["R1"] = Value{{"water_correction", -7.5}};
  state.defaults_by_recipe["R2"] = Value{{"water_correction", nullptr}};
  OrderParameters own;
  own._recipe = Value{{"Number", "R1"}};
  own.water_correction = Number(4);
  OrderParameters by_recipe;
  by_recipe._recipe = Value{{"Number", "R1"}};
  OrderParameters absent_default;
  absent_default._recipe = Value{{"Number", "R2"}};
  OrderParameters unknown_recipe;
  unknown_recipe._recipe = Value{{"Number", "R9"}};
  state.order_params["A1"] = own;
  state.order_params["A2"] = by_recipe;
  state.order_params["A3"] = absent_default;
  state.order_params["A4"] = unknown_recipe;

  struct Case {
    const char* order;
    double want;
  };
  for (const Case& c :
       std::vector<Case>{{"A1", 4.0}, {"A2", -7.5}, {"A3", 0.0}, {"A4", 0.0}, {"missing", 0.0}})
    EXPECT_EQ(get_water_correction(state, c.order), c.want) << c.order;
}

TEST(WaterAvailable, LegacyAndPlantModes) {
  // These keys make string order differ from numeric order, since WaterSilo10 sorts before
  // WaterSilo2. WaterSilo4 has an empty name and never appears in any result.
  Value p = Value::object();
  p["WaterSilo3"] = water_placement("WR", "RecycledWater");
  p["WaterSilo10"] = water_placement("W10", "CleanWater");
  p["WaterSilo2"] = water_placement("W2", "CleanWater");
  p["WaterSilo4"] = water_placement("", "CleanWater");
  const Value recipe =
      recipe_of({material("Water1", "Water", "WR", 60.0), material("Water2", "Water", "W2", 100.0),
                 material("Water5", "Water", "", 10.0)});
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    bool legacy;
    bool recycled_disabled;
    Names want;
  };
  // Legacy mode first lists the named recipe waters in recipe order (WR, W2; the unnamed Water5 is
  // dropped), then the placed waters not yet listed (W10). Plant mode lists placements in key
  // string order, so W10 precedes W2 and WR. Disabling recycled water removes WR in both modes.
  const std::vector<Case> cases = {
      {"legacy: recipe first, then placements", true, false, Names{"WR", "W2", "W10"}},
      {"legacy, recycled disabled", true, true, Names{"W2", "W10"}},
      {"plant: by placement key", false, false, Names{"W10", "W2", "WR"}},
      {"plant, recycled disabled", false, true, Names{"W10", "W2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get_available_waters(recipe, p, c.legacy, c.recycled_disabled), c.want) << c.name;
}

// ---- mean temperature, solids ------------------------------------------------

TEST(WaterMeans, TemperatureAndSolids) {
  // An empty list gives 0 rather than a division by zero.
  EXPECT_EQ(calc_batch_temp2({}), 0.0);
  // Entries are (temperature, mass) pairs. A missing temperature is skipped, and when the counted
  // mass totals 0 the mean stays 0.
  EXPECT_EQ(calc_batch_temp2({{std::nullopt, 10.0}, {20.0, 0.0}}), 0.0);
  // (0*0 + 10*50)/50 = 10, then (10*50 + 30*150)/200 = 25.
  EXPECT_EQ(calc_batch_temp2({{10.0, 50.0}, {std::nullopt, 99.0}, {30.0, 150.0}}), 25.0);
  // Non-representable sums in the stated order.
  const double m1 = (0.0 * 0.0 + 12.3 * 0.7) / (0.0 + 0.7);
  // The mean is kept as a running value, each step weighting the previous mean by the mass so far.
  // The expected value repeats those two steps in the same order so the doubles match exactly.
  const double want = (m1 * 0.7 + 17.9 * 0.2) / (0.7 + 0.2);
  EXPECT_EQ(calc_batch_temp2({{12.3, 0.7}, {17.9, 0.2}}), want);

  // The same masses and temperatures keyed by silo give the same 25 as the pair form. WaterSilo9's
  // 40 kg counts nowhere.
  Dict<double> masses;
  masses["WaterSilo1"] = 50.0;
  masses["WaterSilo9"] = 40.0;  // no temperature: skipped
  masses["WaterSilo2"] = 150.0;
  SiloReadings temps;
  temps["WaterSilo1"] = 10.0;
  temps["WaterSilo2"] = 30.0;
  EXPECT_EQ(calc_batch_temp(masses, temps), 25.0);

  // Batch solids are a running sum of mass * m_to_solids(density) in list order.
  EXPECT_EQ(calc_batch_solids2({{1.1, 30.0}, {1.0, 50.0}, {1.05, 7.0}}),
            0.0 + 30.0 * m_to_solids(1.1) + 50.0 * m_to_solids(1.0) + 7.0 * m_to_solids(1.05));
}

// ---- distribution --------------------------------------------------------------

using Names = std::vector<std::string>;

// Builds a Dict from pairs; a repeated key keeps its last value.
Dict<double> dict_of(std::vector<std::pair<std::string, double>> items) {
  Dict<double> d;
  for (auto& [k, v] : items) d[k] = v;
  return d;
}

TEST(WaterRecalc, EqualGroupsShare) {
  const auto d = dict_of({{"A", 1.0}, {"B", 1.0}});
  const auto t = dict_of({{"A", 15.0}, {"B", 15.0}});
  // A and B have equal density and temperature, so they form one group and split the liquid
  // equally: 117 / 2 = 58.5.
  const auto r = recalc_water(117.0, 0.0, std::nullopt, Names{"A", "B"}, d, t);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.at("A"), 58.5);
  EXPECT_EQ(r.at("B"), 58.5);
}

TEST(WaterRecalc, EmptyAndLeftOut) {
  const auto d = dict_of({{"A", 1.0}, {"B", 1.0}});
  const auto t = dict_of({{"A", 15.0}});
  // No names gives an empty result. B alone has no temperature reading, so it is left out and the
  // result is again empty.
  EXPECT_TRUE(recalc_water(100.0, 0.0, std::nullopt, Names{}, d, t).empty());
  EXPECT_TRUE(recalc_water(100.0, 0.0, std::nullopt, Names{"B"}, d, t).empty());
  // With B left out, A takes the whole 100.
  const auto r = recalc_water(100.0, 0.0, std::nullopt, Names{"A", "B"}, d, t);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.at("A"), 100.0);
  // 0.002 or less is reported as 0.
  EXPECT_EQ(recalc_water(0.002, 0.0, std::nullopt, Names{"A"}, d, t).at("A"), 0.0);
  // 0.0021 lies just above the reporting threshold and is kept as given.
  EXPECT_EQ(recalc_water(0.0021, 0.0, std::nullopt, Names{"A"}, d, t).at("A"), 0.0021);
}

TEST(WaterRecalc, DenseWaterUpToSolidsAndTarget) {
  const auto d = dict_of({{"C", 1.0}, {"R", 1.1}});
  const auto t = dict_of({{"C", 40.0}, {"R", 10.0}});
  // The recipe's 100 kg/m3 of recycled water (average density 1.1).
  const double liquid = 100.0 * m_to_liquids(1.1);
  const double solids = 100.0 * m_to_solids(1.1);
  EXPECT_NEAR(liquid, 82.645, 0.001);
  EXPECT_NEAR(solids, 17.355, 0.001);

  struct Case {
    const char* name;
    std::optional<double> target;
    double want_c, want_r, tolerance;
  };
  // With no target, or a target of 0, nearly all the weight goes to the denser recycled water R,
  // because the allowed solids equal its own. With a target of 30, the mix moves toward the
  // 40-degree clean water C: (40 * 58.480 + 10 * 29.239) / 87.719 is about 30.0003.
  const std::vector<Case> cases = {
      {"no target", std::nullopt, 0.0, 99.9998, 0.0001},
      {"target 0 counts as none", 0.0, 0.0, 99.9998, 0.0001},
      {"target 30", 30.0, 58.480, 29.239, 0.001},
  };
  for (const auto& c : cases) {
    const auto r = recalc_water(liquid, solids, c.target, Names{"C", "R"}, d, t);
    EXPECT_NEAR(r.at("C"), c.want_c, c.tolerance) << c.name;
    EXPECT_NEAR(r.at("R"), c.want_r, c.tolerance) << c.name;
    // The result's solids never exceed the allowed solids.
    EXPECT_LE(calc_batch_solids2({{1.0, r.at("C")}, {1.1, r.at("R")}}), solids) << c.name;
    // The liquid is kept (up to the moves below the smallest step).
    EXPECT_NEAR(r.at("C") * m_to_liquids(1.0) + r.at("R") * m_to_liquids(1.1), liquid, 0.002)
        << c.name;
  }
  const auto warm = recalc_water(liquid, solids, 30.0, Names{"C", "R"}, d, t);
  const double mean = calc_batch_temp2({{40.0, warm.at("C")}, {10.0, warm.at("R")}});
  // The target acts as a floor: the mix lands just above 30, not below.
  EXPECT_GE(mean, 30.0);
  EXPECT_NEAR(mean, 30.0003, 0.0001);

  // No allowed solids: nothing moves from the clean water, exactly.
  const auto none = recalc_water(liquid, 0.0, std::nullopt, Names{"C", "R"}, d, t);
  // With no solids allowed, all the liquid goes to C, converted back to mass at density 1.0.
  EXPECT_EQ(none.at("C"), liquid * liquids_to_m(1.0));
  EXPECT_EQ(none.at("R"), 0.0);
}

TEST(WaterRecalc, CleanestIsWarmestAmongEqualDensities) {
  // Equal densities: the warmer water is the "cleaner"; with no solids
  // allowed, moves into the colder one are still free of solids, so all of
  // it goes to the colder one unless the target refuses.
  const auto d = dict_of({{"Cold", 1.0}, {"Warm", 1.0}});
  const auto t = dict_of({{"Cold", 10.0}, {"Warm", 50.0}});
  // With a target of 50, only the 50-degree water reaches it, so Warm takes everything.
  const auto with_target = recalc_water(100.0, 0.0, 50.0, Names{"Cold", "Warm"}, d, t);
  EXPECT_EQ(with_target.at("Warm"), 100.0);
  EXPECT_EQ(with_target.at("Cold"), 0.0);
  // Without a target, every move into Cold is free of solids, so Cold ends up holding nearly all
  // 100.
  const auto free = recalc_water(100.0, 0.0, std::nullopt, Names{"Cold", "Warm"}, d, t);
  EXPECT_EQ(free.at("Warm"), 0.0);
  EXPECT_NEAR(free.at("Cold"), 100.0, 0.001);
}

// ---- the water records and summary ----------------------------------------------

struct Plant {
  // Every fixture starts from the shared placements; a test erases or replaces entries before it
  // calls inputs().
  Value placements = plant_placements();
  StructureDict structure = Value::object();
  // Maps ("Water", 1) to bin 1 and ("Water", 2) to bin 2. The W1 record expects "Bin" 1.
  SiloToBin silo_to_bin{{{"Water", 1}, 1}, {{"Water", 2}, 2}};
  SiloReadings temperatures;
  SiloDensities densities;
  SiloReadings moistures;
  Plant() {
    // All three water silos start at 15 degrees. With no density readings, W1 and W2 then have
    // equal temperature and density and share their water as one group.
    temperatures["WaterSilo1"] = 15.0;
    temperatures["WaterSilo2"] = 15.0;
    temperatures["WaterSilo3"] = 15.0;
  }
  // The calculation reads a plant snapshot: one per call, kept while the
  // fixture lives, so that the fields above may change between calls.
  mutable std::vector<PlantPtr> snapshots;
  const ::dunra::Plant& snapshot() const {
    // Each call builds a new plant from the fields as they are at that moment, so placement
    // changes made before inputs() take effect.
    snapshots.push_back(make_plant({structure, silo_to_bin, placements}));
    return *snapshots.back();
  }
  // The recipes the inputs point into, kept while the fixture lives.
  mutable std::vector<RecipeRef> recipes;
  // Every optional setting starts empty or off, and legacy_water keeps its default. A test edits
  // fields of the returned inputs before it calls calc_batch_waters.
  WaterInputs inputs(const Value& recipe, double volume) const {
    return WaterInputs{.recipe = *recipes.emplace_back(recipe),
                       .volume = volume,
                       .water_correction = std::nullopt,
                       .solids_correction = std::nullopt,
                       .target_temperature = std::nullopt,
                       .recycled_water_disabled = false,
                       .banned_waters = std::nullopt,
                       .temperatures = temperatures,
                       .densities = densities,
                       .moistures = moistures,
                       .plant = snapshot()};
  }
};

// Returns the first record whose "Name" matches. When none matches, it records a non-fatal failure
// and returns a static null so the test can continue.
const Value& record_named(const WaterResult& r, const std::string& name) {
  for (const auto& rec : r.records)
    if (rec["Name"] == name) return rec;
  static const Value none = nullptr;
  ADD_FAILURE() << "no record " << name;
  return none;
}

TEST(WaterRecords, CleanWaterReducedByAggregates) {
  Plant plant;
  // Only W1 stays placed, so it yields the only record.
  plant.placements.erase("WaterSilo2");
  plant.placements.erase("WaterSilo3");
  // Sand's moisture of 4 over 1200 kg brings 1200 * 4 / 100 = 48.
  plant.moistures["AggregateSilo1"] = 4.0;
  Value w1 = material("Water1", "Water", "W1", 160);
  w1["Delay"] = 5;
  w1["Long_Name"] = "";
  const Value recipe = recipe_of({material("Aggregate1", "Aggregate", "Sand", 1200), w1,
                                  material("Cement1", "Cement", "CEM", 300.0)});
  WaterInputs in = plant.inputs(recipe, 2.0);
  in.water_correction = 5.0;
  const WaterResult r = calc_batch_waters(in);

  EXPECT_EQ(r.more_data["batch_water"], 160.0);
  EXPECT_EQ(r.more_data["batch_water_corr"], 165.0);
  EXPECT_EQ(r.more_data["water_in_aggregates"], 48.0);
  EXPECT_EQ(r.more_data["water_in_admixtures"], 0.0);
  // Per m3, 160 plus the correction of 5 gives 165. Subtracting 48 from aggregates and 0 from
  // admixtures leaves 117, and 117 / 300 of cement is the ratio.
  EXPECT_EQ(r.more_data["batch_water_reduced"], 117.0);
  EXPECT_EQ(r.more_data["water_to_cement_ratio"], 117.0 / 300.0);
  ASSERT_EQ(r.records.size(), 1u);
  // Weight is the per-m3 value times the volume: 117 * 2 = 234. "_weight_orig" is the recipe's 160
  // * 2 = 320. With no density reading the density is 1.0, so the liquids equal the weight.
  // Long_Name comes from the placement, because the recipe's is empty, and Delay comes from the
  // recipe.
  const Value want = {{"_type", "Water"},
                      {"Name", "W1"},
                      {"Long_Name", "W1 long"},
                      {"Bin", 1},
                      {"Silo_Major", 1},
                      {"Silo_Minor", 0},
                      {"Delay", 5},
                      {"Weight", 234.0},
                      {"_weight_orig", 320.0},
                      {"_liquids", 234.0},
                      {"_solids", 234.0 * m_to_solids(1.0)},
                      {"Density", 1.0},
                      {"Temperature", 15.0},
                      {"_silo", "WaterSilo1"},
                      {"_k_orig", "Water1"}};
  EXPECT_EQ(r.records[0], want);
  // Field order too; the model's solids at density 1.0 are -0.0, kept as written.
  EXPECT_EQ(r.records[0].dump(), want.dump());

  Value md = r.more_data;
  // Final values are recomputed from the records. One water at 15 degrees gives 15, and all of its
  // 234 kg counts as liquid.
  add_water_final_values(md, r.records, plant.temperatures, water_densities_for(in));
  EXPECT_EQ(md["water_final_temperature"], 15.0);
  EXPECT_EQ(md["water_final_liquids"], 234.0);
  EXPECT_EQ(md["water_final_solids"], 0.0);
}

TEST(WaterRecords, CorrectionBelowZeroGivesNoWater) {
  Plant plant;
  const Value recipe = recipe_of({material("Water1", "Water", "W1", 160.0)});
  WaterInputs in = plant.inputs(recipe, 1.0);
  // 160 - 200 is below zero, so the corrected water is clamped to 0 and nothing is left to
  // distribute.
  in.water_correction = -200.0;
  const WaterResult r = calc_batch_waters(in);
  EXPECT_EQ(r.more_data["batch_water_corr"], 0.0);
  EXPECT_EQ(r.more_data["batch_water_reduced"], 0.0);
  // The recipe has no cement, so the ratio is null.
  EXPECT_TRUE(r.more_data["water_to_cement_ratio"].is_null());
  for (const auto& rec : r.records) EXPECT_EQ(rec["Weight"], 0.0) << rec["Name"];
}

TEST(WaterRecords, LegacyRecycledShareAndBannedAndKeys) {
  Plant plant;
  // Recipe keys Water1 and Water2 are named; W2 is outside the recipe.
  const Value recipe = recipe_of(
      {material("Water1", "Water", "W1", 100.0), material("Water2", "Water", "WR", 60.0)});
  // Legacy order puts the recipe waters first and then W2 from the placements. W2 gets the first
  // free key, Water3. It has no recipe weight or Delay, so both fields are null.
  const WaterResult r = calc_batch_waters(plant.inputs(recipe, 1.0));
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0]["Name"], "W1");
  EXPECT_EQ(r.records[1]["Name"], "WR");
  EXPECT_EQ(r.records[2]["Name"], "W2");
  EXPECT_EQ(r.records[2]["_k_orig"], "Water3");
  EXPECT_TRUE(r.records[2]["_weight_orig"].is_null());
  EXPECT_TRUE(r.records[2]["Delay"].is_null());
  // W1 and W2 are one group: they share the clean part.
  const double clean = record_named(r, "W1")["Weight"].get<double>() * 2;
  EXPECT_EQ(record_named(r, "W1")["Weight"], record_named(r, "W2")["Weight"]);
  // The clean pair ends a few ten-thousandths above 100 and WR as much below 60, because weight
  // moves between waters in small steps.
  EXPECT_NEAR(clean, 100.0004, 0.001);
  EXPECT_NEAR(record_named(r, "WR")["Weight"].get<double>(), 59.9996, 0.001);
  // With no density reading, the recycled water is given 1.000001 rather than the clean waters'
  // 1.0.
  EXPECT_EQ(record_named(r, "WR")["Density"], 1.000001);

  // Banned: still a record, with weight 0; the others take the liquid.
  WaterInputs banned_in = plant.inputs(recipe, 1.0);
  banned_in.banned_waters = Names{"WR"};
  const WaterResult banned = calc_batch_waters(banned_in);
  ASSERT_EQ(banned.records.size(), 3u);
  EXPECT_EQ(record_named(banned, "WR")["Weight"], 0.0);
  // The banned record keeps its recipe weight in "_weight_orig" although its weight is 0. W1 and
  // W2 together then take about 160.
  EXPECT_EQ(record_named(banned, "WR")["_weight_orig"], 60.0);
  EXPECT_NEAR(record_named(banned, "W1")["Weight"].get<double>() * 2, 159.9999, 0.001);

  // Recycled water disabled: no record for it, the clean waters take all.
  WaterInputs off = plant.inputs(recipe, 1.0);
  off.recycled_water_disabled = true;
  const WaterResult disabled = calc_batch_waters(off);
  // Only W1 and W2 remain; the 60 of WR goes to them.
  ASSERT_EQ(disabled.records.size(), 2u);
  EXPECT_NEAR(record_named(disabled, "W1")["Weight"].get<double>() * 2, 159.9999, 0.001);
}

TEST(WaterRecords, LegacySolidsInTwoSteps) {
  Plant plant;
  plant.moistures["AggregateSilo1"] = 4.1;
  Value adm = material("Admixture1", "Admixture", "Plast", 4.7);
  adm["Dehydrate"] = 21.0;
  const Value recipe =
      recipe_of({material("Water1", "Water", "W1", 100.0), material("Water2", "Water", "WR", 60.0),
                 material("Aggregate1", "Aggregate", "Sand", 1111.0), adm});
  WaterInputs in = plant.inputs(recipe, 0.7);
  in.water_correction = 7.3;
  const WaterResult r = calc_batch_waters(in);

  const double liquid = 0.0 + 100.0 * m_to_liquids(1.0) + 60.0 * m_to_liquids(1.000001);
  double solids = 0.0 + 100.0 * m_to_solids(1.0) + 60.0 * m_to_solids(1.000001);
  // The terms in order are the flush water per m3 (0 with an empty structure, divided by the
  // volume 0.7), the sand's 1111 * 4.1 / 100, and the admixture's 4.7 * 79 / 100.
  const double subtracted =
      0.0 / 0.7 + (0.0 + 1111.0 * (4.1 - 0) / 100) + (0.0 + 4.7 * (100 - 21.0) / 100);
  // The solids follow the liquid at a fixed ratio. They are scaled up for the correction and then
  // down for the subtracted water, as two separate roundings.
  const double ratio = solids / liquid;
  solids = solids + ratio * 7.3;
  solids = solids - ratio * subtracted;
  EXPECT_EQ(r.more_data["batch_water"], liquid);
  EXPECT_EQ(r.more_data["batch_water_corr"], liquid + 7.3);
  EXPECT_EQ(r.more_data["batch_water_reduced"], liquid + 7.3 - subtracted);
  // These inputs make the one-step form r * (liquid + correction - S) differ in
  // the last bit.
  EXPECT_EQ(r.more_data["solids_corrected"], solids + 0.0);
}

TEST(WaterRecords, PlantModeTargetTemperatureAndFinalValues) {
  Plant plant;
  plant.placements.erase("WaterSilo2");
  // Only W1 and WR stay placed, at 40 and 10 degrees with densities 1.0 and 1.1. These are the
  // same inputs as the recalc_water target case, so the same weights of 58.480 and 29.239 are
  // expected.
  plant.temperatures["WaterSilo1"] = 40.0;
  plant.temperatures["WaterSilo3"] = 10.0;
  plant.densities["WaterSilo1"] = {1.0, 1.0};
  plant.densities["WaterSilo3"] = {1.1, 1.1};
  const Value recipe = recipe_of({material("Water1", "Water", "WR", 100.0)});
  WaterInputs in = plant.inputs(recipe, 1.0);
  // Plant mode lists waters by placement key, so W1 in WaterSilo1 comes first. The recipe's Water1
  // already belongs to WR, so W1 takes the next free key, Water2.
  in.legacy_water = false;
  in.target_temperature = 30.0;
  const WaterResult r = calc_batch_waters(in);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0]["Name"], "W1");
  EXPECT_EQ(r.records[0]["_k_orig"], "Water2");  // Water1 is the recipe's WR
  EXPECT_NEAR(record_named(r, "W1")["Weight"].get<double>(), 58.480, 0.001);
  EXPECT_NEAR(record_named(r, "WR")["Weight"].get<double>(), 29.239, 0.001);
  const double wr = record_named(r, "WR")["Weight"].get<double>();
  // A record's solids and liquids are its weight converted at its own density.
  EXPECT_EQ(record_named(r, "WR")["_solids"], wr * m_to_solids(1.1));
  EXPECT_EQ(record_named(r, "WR")["_liquids"], wr * m_to_liquids(1.1));

  Value md = r.more_data;
  add_water_final_values(md, r.records, plant.temperatures, water_densities_for(in));
  const double w1 = record_named(r, "W1")["Weight"].get<double>();
  // The final temperature is the mass-weighted mean over the record weights, and it meets the
  // 30-degree target.
  EXPECT_EQ(md["water_final_temperature"], calc_batch_temp2({{40.0, w1}, {10.0, wr}}));
  EXPECT_GE(md["water_final_temperature"].get<double>(), 30.0);
  EXPECT_EQ(md["water_final_liquids"], 0.0 + w1 * m_to_liquids(1.0) + wr * m_to_liquids(1.1));
  EXPECT_EQ(md["water_final_solids"], 0.0 + w1 * m_to_solids(1.0) + wr * m_to_solids(1.1));
}

TEST(WaterRecords, MoreWatersThanFreeKeys) {
  Plant plant;
  plant.placements = Value::object();
  std::vector<Value> materials;
  // There are 18 recipe waters, all of weight 0 and unnamed. Only Water1 is then given a name and
  // 100 kg.
  for (int k = 1; k <= 18; ++k)
    materials.push_back(material("Water" + std::to_string(k), "Water", "", 0.0));
  materials[0]["Name"] = "W1";
  materials[0]["Weight"] = 100.0;
  // Recipe keys Water2..Water18 are unnamed, so free; Water1 is taken.
  for (int k = 1; k <= 20; ++k) {
    plant.placements["WaterSilo" + std::to_string(k)] =
        water_placement("W" + std::to_string(k), "CleanWater");
    plant.temperatures["WaterSilo" + std::to_string(k)] = 15.0;
  }
  const Value recipe = recipe_of(materials);
  // All 20 placed clean waters sit at 15 degrees with the same density, yet only 19 records are
  // made; the water left without a key is listed in more_data instead.
  const WaterResult r = calc_batch_waters(plant.inputs(recipe, 1.0));
  // W1 keeps Water1; W2..W19 take Water2..Water19; W20 finds no key.
  ASSERT_EQ(r.records.size(), 19u);
  EXPECT_EQ(r.records[18]["_k_orig"], "Water19");
  EXPECT_EQ(r.more_data["waters_without_key"], Value(Names{"W20"}));
  double total = 0.0;
  // The record weights should add up to the recipe's 100 per m3 times volume 1, so no water is
  // assigned to W20.
  for (const auto& rec : r.records) total += rec["Weight"].get<double>();
  EXPECT_NEAR(total, 100.0, 1e-9);  // all the water goes to waters that have a key
}

}  // namespace
}  // namespace dunra::water_test
