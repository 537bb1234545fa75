// The checks that keep an order from production: volume and limit, cements,
// placements, bin and scale loads (delay groups, overflow into another bin,
// unknown capacity and range, cycles of overflow links), fill warnings with
// the last-batch prefix, continuous production, missing silos and uneven
// delays. A small plant with dry aggregates (moisture 0), so batch weights are
// recipe weights times the batch volume.
#include "dunramanager/calc/capacity.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dunramanager/calc/batch_request.hpp"
#include "recipe_fixture.hpp"
#include "saved_text.hpp"

namespace dunra::capacity_test {
namespace {

using testing::from_saved_text;
using testing::material;
using testing::recipe_of;

using Texts = std::vector<std::string>;

// Setting Delay, null included, lets a case tell a null delay apart from the material's own.
Value with_delay(Value m, Value delay) {
  m["Delay"] = std::move(delay);
  return m;
}

// A batch record as the material list gives it: the key and the weight.
Value record(const std::string& key, Value weight, Value delay = nullptr) {
  // _k_orig is the material key that matches the record to a recipe material; the Delay key is
  // always present, null unless given.
  return Value{{"_k_orig", key}, {"Delay", std::move(delay)}, {"Weight", std::move(weight)}};
}

// Sand and gravel over AggregateBin1 (capacity 3000, an integer), coarse
// gravel over AggregateBin2 (2000); two cements and fly ash over CementBin1
// (1200) on CementScale1 (range 1000); a plasticiser over AdmixtureBin1 (10)
// on AdmixtureScale1 (30); clean water over WaterBin1 (400); mixer of 2 m3.
struct Plant {
  // Silo keys map to type, name and silo_minor. A recipe name counts as placed when it matches a
  // name or a name_long here.
  Value placements = Value::object();
  // Node keys map to _type, sink and, for bins and scales, capacity, scale, range and
  // overflows_to; tests edit copies of this.
  StructureDict structure = Value::object();
  // Every pair maps to 1 except Aggregate 3, which maps to 2, matching AggregateSilo3 sinking into
  // AggregateBin2 below.
  SiloToBin silo_to_bin{{{"Aggregate", 1}, 1}, {{"Aggregate", 2}, 1}, {{"Aggregate", 3}, 2},
                        {{"Cement", 1}, 1},    {{"Cement", 2}, 1},    {{"Cement", 3}, 1},
                        {{"Admixture", 1}, 1}, {{"Water", 1}, 1}};
  // Only WaterSilo1 gets a temperature here; densities and moistures stay empty.
  SiloReadings temperatures;
  SiloDensities densities;
  SiloReadings moistures;
  // The calculation reads a plant snapshot: one per call, kept while the
  // fixture lives, so that the fields above may change between calls.
  mutable std::vector<PlantPtr> snapshots;
  // Each call builds a fresh plant from the current fields. The reference goes to the object
  // behind the stored pointer, so later pushes that grow the vector leave it valid.
  const ::dunra::Plant& snapshot() const {
    snapshots.push_back(make_plant({structure, silo_to_bin, placements}));
    return *snapshots.back();
  }

  // The state's plant and readings become this fixture's.
  void into(ManagerState& s) const {
    // The state owns its own plant, so a test may replace s.plant later without touching the
    // fixture.
    s.plant = make_plant({structure, silo_to_bin, placements});
    s.readings.moistures = moistures;
    s.readings.temperatures = temperatures;
    s.readings.densities = densities;
  }

  // AggregateBin1's integer capacity prints as 3000 beside a float load. AggregateBin2 and
  // WaterBin1 have no scale key, so their loads reach no scale check.
  Plant() {
    auto place = [&](const char* silo, const char* type, const char* name) {
      placements[silo] = Value{{"type", type}, {"name", name}, {"silo_minor", nullptr}};
    };
    place("AggregateSilo1", "Aggregate", "Sand");
    place("AggregateSilo2", "Aggregate", "Gravel");
    place("AggregateSilo3", "Aggregate", "Coarse");
    place("CementSilo1", "Cement", "CEM I");
    place("CementSilo2", "Cement", "CEM II");
    place("CementSilo3", "Addition", "Fly ash");
    place("AdmixtureSilo1", "Admixture", "Plast");
    place("WaterSilo1", "Water", "Water");
    placements["WaterSilo1"]["subtype"] = "CleanWater";
    // This long name places the recipe name Sand 0/4 washed in CheckPlacements, while plain Sand
    // 0/4 stays unplaced.
    placements["AggregateSilo1"]["name_long"] = "Sand 0/4 washed";

    // sink names the node a silo or bin empties into; every bin here sinks into Mixer1.
    auto node = [&](const char* key, const char* type, const char* sink) {
      structure[key] = Value{{"_type", type}, {"sink", sink}};
    };
    node("AggregateSilo1", "Silo", "AggregateBin1");
    node("AggregateSilo2", "Silo", "AggregateBin1");
    node("AggregateSilo3", "Silo", "AggregateBin2");
    node("AggregateBin1", "Bin", "Mixer1");
    structure["AggregateBin1"]["capacity"] = 3000;
    structure["AggregateBin1"]["scale"] = "AggregateScale1";
    node("AggregateBin2", "Bin", "Mixer1");
    structure["AggregateBin2"]["capacity"] = 2000;
    // The range of 4000 lies above AggregateBin1's 3000, so an aggregate overload of up to 4000
    // shows only as a bin problem.
    structure["AggregateScale1"] = Value{{"_type", "Scale"}, {"range", 4000}};
    for (const char* silo : {"CementSilo1", "CementSilo2", "CementSilo3"})
      node(silo, "Silo", "CementBin1");
    node("CementBin1", "Bin", "Mixer1");
    structure["CementBin1"]["capacity"] = 1200;
    structure["CementBin1"]["scale"] = "CementScale1";
    // The range of 1000 is below the bin's 1200: 1200 kg of cement overloads the scale but not the
    // bin.
    structure["CementScale1"] = Value{{"_type", "Scale"}, {"range", 1000}};
    node("AdmixtureSilo1", "Silo", "AdmixtureBin1");
    node("AdmixtureBin1", "Bin", "Mixer1");
    structure["AdmixtureBin1"]["capacity"] = 10;
    structure["AdmixtureBin1"]["scale"] = "AdmixtureScale1";
    // A range of 30 puts the scale's low-fill mark at 0.3, as the uneven order case expects.
    structure["AdmixtureScale1"] = Value{{"_type", "Scale"}, {"range", 30}};
    node("WaterSilo1", "Silo", "WaterBin1");
    node("WaterBin1", "Bin", "Mixer1");
    structure["WaterBin1"]["capacity"] = 400;
    // The mixer holds 2.0, the same as the order cases' default limit.
    structure["Mixer1"] = Value{{"_type", "Mixer"}, {"volume", 2.0}};
    temperatures["WaterSilo1"] = 15.0;
  }
};

// ---- one batch --------------------------------------------------------------

Value two_aggregates() {
  // At a batch of 2 m3 both go to AggregateBin1: 1800 + 1500 = 3300 kg, which is 300 over its
  // 3000.
  return recipe_of({material("Aggregate1", "Aggregate", "Sand", 900.0),
                    material("Aggregate2", "Aggregate", "Gravel", 750.0)});
}

// Records are summed per bin, and the text prints load and capacity each in its own JSON kind:
// float weights sum to 3300.0, integer weights to 3300, and a float capacity prints as 3000.0.
TEST(CheckCapacities, BinOverloadKeepsTheKindOfEachNumber) {
  const Plant plant;
  const Value recipe = two_aggregates();
  const Value floats = Value::array({record("Aggregate1", 1800.0), record("Aggregate2", 1500.0)});
  const Value ints = Value::array({record("Aggregate1", 1800), record("Aggregate2", 1500)});

  CapacityFindings f = check_capacities(recipe, floats, plant.placements, plant.structure);
  ASSERT_EQ(f.bin_details.size(), 1u);
  EXPECT_EQ(f.bin_details.begin()->first, "AggregateBin1");
  EXPECT_EQ(f.bin_details.begin()->second, "3300.0 > 3000");
  EXPECT_TRUE(f.scale_details.empty());  // 3300 is within the scale's 4000
  EXPECT_TRUE(f.fill_warnings.empty());

  f = check_capacities(recipe, ints, plant.placements, plant.structure);
  EXPECT_EQ(f.bin_details.begin()->second, "3300 > 3000");

  StructureDict float_capacity = plant.structure;
  float_capacity["AggregateBin1"]["capacity"] = 3000.0;
  f = check_capacities(recipe, floats, plant.placements, float_capacity);
  EXPECT_EQ(f.bin_details.begin()->second, "3300.0 > 3000.0");
}

// When delay aware (the last argument), weights are summed per delay group and only the heaviest
// group is compared. 1800 at delay 0 and 1500 at delay 10 each fit under 3000; summed without
// delay awareness they make 3300.
TEST(CheckCapacities, DelayGroupsCountApartOnlyWhenDelayAware) {
  const Plant plant;
  const Value recipe = two_aggregates();
  const Value delayed =
      Value::array({record("Aggregate1", 1800.0, 0.0), record("Aggregate2", 1500.0, 10.0)});
  EXPECT_TRUE(check_capacities(recipe, delayed, plant.placements, plant.structure, true)
                  .bin_details.empty());
  EXPECT_EQ(check_capacities(recipe, delayed, plant.placements, plant.structure, false)
                .bin_details.size(),
            1u);
  // An absent delay is group 0.0, the same as an explicit 0.
  const Value same = Value::array({record("Aggregate1", 1800.0), record("Aggregate2", 1500.0, 0)});
  EXPECT_EQ(
      check_capacities(recipe, same, plant.placements, plant.structure, true).bin_details.size(),
      1u);
  // The greatest group decides: 3100 in group 5 against 200 in group 0.
  const Value groups = Value::array({record("Aggregate1", 200.0, 0.0),
                                     record("Aggregate1", 1600.0, 5.0),
                                     record("Aggregate2", 1500.0, 5.0)});
  // Group 5 holds 1600 + 1500 = 3100 and is reported; the 200 in group 0 is not added to it.
  const auto f = check_capacities(recipe, groups, plant.placements, plant.structure, true);
  ASSERT_EQ(f.bin_details.size(), 1u);
  EXPECT_EQ(f.bin_details.begin()->second, "3100.0 > 3000");
}

// The load beyond capacity passes on through overflows_to, and the overflowing bin itself is not
// reported. Here the 300 over AggregateBin1's 3000 goes to an empty AggregateBin2, which holds it.
TEST(CheckCapacities, OverflowIntoASecondBin) {
  Plant plant;
  plant.structure["AggregateBin1"]["overflows_to"] = "AggregateBin2";
  const Value recipe = recipe_of({material("Aggregate1", "Aggregate", "Sand", 900.0),
                                  material("Aggregate2", "Aggregate", "Gravel", 750.0),
                                  material("Aggregate3", "Aggregate", "Coarse", 900.0)});
  const Value fits = Value::array({record("Aggregate1", 1800.0), record("Aggregate2", 1500.0)});
  auto f = check_capacities(recipe, fits, plant.placements, plant.structure);
  EXPECT_TRUE(f.bin_details.empty()) << f.bin_details.begin()->second;

  // The 300 kg spilled over join the 1800 kg already in the second bin.
  const Value spills = Value::array(
      {record("Aggregate1", 1800.0), record("Aggregate2", 1500.0), record("Aggregate3", 1800.0)});
  f = check_capacities(recipe, spills, plant.placements, plant.structure);
  ASSERT_EQ(f.bin_details.size(), 1u);
  EXPECT_EQ(f.bin_details.begin()->first, "AggregateBin2");
  EXPECT_EQ(f.bin_details.begin()->second, "2100.0 > 2000");

  // Overflow stays within its delay group.
  const Value grouped = Value::array({record("Aggregate1", 1800.0, 0.0),
                                      record("Aggregate2", 1500.0, 0.0),
                                      record("Aggregate3", 1800.0, 9.0)});
  // In group 0 the 300 kg excess meets an empty AggregateBin2; the 1800 kg of coarse gravel sits
  // alone in group 9.
  EXPECT_TRUE(check_capacities(recipe, grouped, plant.placements, plant.structure, true)
                  .bin_details.empty());
}

TEST(CheckCapacities, UnknownCapacityAndRange) {
  Plant plant;
  const Value recipe = recipe_of({material("Cement1", "Cement", "CEM I", 300.0)});
  const Value batch = Value::array({record("Cement1", 1100.0)});

  // Without a capacity the bin's scale range stands in for it.
  plant.structure["CementBin1"].erase("capacity");
  auto f = check_capacities(recipe, batch, plant.placements, plant.structure);
  ASSERT_EQ(f.bin_details.size(), 1u);
  EXPECT_EQ(f.bin_details.at("CementBin1"), "1100.0 > 1000");
  EXPECT_EQ(f.scale_details.at("CementScale1"), "1100.0 > 1000");

  // With the range null as well, bin and scale both report unknown placeholders for the same 1100
  // kg.
  plant.structure["CementScale1"]["range"] = nullptr;
  f = check_capacities(recipe, batch, plant.placements, plant.structure);
  EXPECT_EQ(f.bin_details.at("CementBin1"), "{unknown_capacity}");
  EXPECT_EQ(f.scale_details.at("CementScale1"), "{unknown_range}");

  // A scale the structure lacks has no range either; a bin without a scale
  // loads no scale.
  plant.structure["CementBin1"]["capacity"] = 1200;
  plant.structure["CementBin1"]["scale"] = "CementScale9";
  // 300 kg fits the restored capacity of 1200, yet the scale still reports an unknown range: a
  // scale absent from the structure is reported whatever the load.
  f = check_capacities(recipe, Value::array({record("Cement1", 300.0)}), plant.placements,
                       plant.structure);
  EXPECT_TRUE(f.bin_details.empty());
  EXPECT_EQ(f.scale_details.at("CementScale9"), "{unknown_range}");
  const auto no_scale =
      check_capacities(recipe_of({material("Aggregate3", "Aggregate", "Coarse", 900.0)}),
                       Value::array({record("Aggregate3", 2500.0)}), plant.placements,
                       plant.structure);
  // AggregateBin2 has no scale key, so 2500 kg gives a bin overload and no scale entry at all.
  EXPECT_EQ(no_scale.bin_details.at("AggregateBin2"), "2500.0 > 2000");
  EXPECT_TRUE(no_scale.scale_details.empty());
}

// The expected marks match 1% of CementBin1's 1200 for bin low fill, and 1% and 99% of
// CementScale1's 1000 for scale low and high fill. Comparisons are strict: exactly 990.0 passes.
// 11.0 is low for the bin's 12.0 but not for the scale's 10.0.
TEST(CheckCapacities, FillWarnings) {
  const Plant plant;
  const Value recipe = recipe_of({material("Cement1", "Cement", "CEM I", 300.0)});
  struct Case {
    const char* name;
    Value weight;
    Texts want;
  };
  const std::vector<Case> cases = {
      {"low on bin and scale", 5.0,
       {"{bin_low_fill}: CementBin1 - CEM I (5.0 < 12.0)",
        "{scale_low_fill}: CementScale1 - CEM I (5.0 < 10.0)"}},
      {"low on the bin only", 11.0, {"{bin_low_fill}: CementBin1 - CEM I (11.0 < 12.0)"}},
      {"ordinary", 500.0, {}},
      {"high on the scale", 995.0, {"{scale_high_fill}: CementScale1 - CEM I (995.0 > 990.0)"}},
      {"exactly the high limit", 990.0, {}},
  };
  for (const auto& c : cases) {
    const auto f = check_capacities(recipe, Value::array({record("Cement1", c.weight)}),
                                    plant.placements, plant.structure);
    EXPECT_EQ(f.fill_warnings, c.want) << c.name;
  }
  // Once per bin or scale and name, with the first weight.
  const auto twice = check_capacities(
      recipe, Value::array({record("Cement1", 5.0), record("Cement1", 6.0)}), plant.placements,
      plant.structure);
  // Two light records of one cement still give one bin warning and one scale warning, not four.
  EXPECT_EQ(twice.fill_warnings.size(), 2u);
}

// Only the 2900 kg of named Sand lands in AggregateBin1, and it fits under 3000. The unnamed
// recipe material, the water the recipe lacks, and the zero and null weights add nothing; the
// unnamed 900 would have made 3800.
TEST(CheckCapacities, OnlyNamedRecipeMaterialsWithWeightCount) {
  const Plant plant;
  Value recipe = recipe_of({material("Aggregate1", "Aggregate", "Sand", 900.0),
                            material("Aggregate2", "Aggregate", "", 900.0)});
  const Value batch = Value::array({record("Aggregate1", 2900.0),
                                    record("Aggregate2", 900.0),  // unnamed in the recipe
                                    record("Water3", 900.0),      // a water outside the recipe
                                    record("Aggregate1", 0.0), record("Aggregate1", nullptr)});
  EXPECT_TRUE(check_capacities(recipe, batch, plant.placements, plant.structure).bin_details.empty());
  // The recipe's name decides the silo, not the record's.
  Value renamed = batch;
  renamed[0]["Name"] = "Coarse";
  // Had the record's Name counted, 2900 kg of Coarse would overload AggregateBin2's 2000.
  const auto f = check_capacities(recipe, renamed, plant.placements, plant.structure);
  EXPECT_TRUE(f.bin_details.empty());
}

// Overflow links that loop: a loop that holds the load settles; one that
// cannot gets a problem on every bin of it (load together over capacity
// together) instead of passing the excess round without end.
TEST(CheckCapacities, OverflowCycles) {
  // Two bins that overflow into each other hold 3000 + 2000 = 5000 together; 3500 + 1200 = 4700
  // settles.
  Plant plant;
  plant.structure["AggregateBin1"]["overflows_to"] = "AggregateBin2";
  plant.structure["AggregateBin2"]["overflows_to"] = "AggregateBin1";
  const Value recipe = recipe_of({material("Aggregate1", "Aggregate", "Sand", 900.0),
                                  material("Aggregate3", "Aggregate", "Coarse", 900.0)});

  auto f = check_capacities(recipe,
                            Value::array({record("Aggregate1", 3500.0), record("Aggregate3", 1200.0)}),
                            plant.placements, plant.structure);
  EXPECT_TRUE(f.bin_details.empty());

  f = check_capacities(recipe,
                       Value::array({record("Aggregate1", 4000.0), record("Aggregate3", 1500.0)}),
                       plant.placements, plant.structure);
  ASSERT_EQ(f.bin_details.size(), 2u);
  // 4000 + 1500 = 5500 exceeds the joint 5000, and each bin of the loop carries the joint figures.
  EXPECT_EQ(f.bin_details.at("AggregateBin1"), "5500.0 > 5000");
  EXPECT_EQ(f.bin_details.at("AggregateBin2"), "5500.0 > 5000");

  // Fed from a bin outside the loop, which keeps its own capacity.
  plant.structure["WaterBin1"]["overflows_to"] = "AggregateBin1";
  const Value fed = recipe_of({material("Aggregate1", "Aggregate", "Sand", 900.0),
                               material("Water1", "Water", "Water", 150.0)});
  // WaterBin1 keeps 400 of its 2500 kg and passes 2100 into the loop, which then holds 3000 + 2100
  // = 5100; the water bin itself is not reported.
  f = check_capacities(fed, Value::array({record("Aggregate1", 3000.0), record("Water1", 2500.0)}),
                       plant.placements, plant.structure);
  EXPECT_EQ(f.bin_details.at("AggregateBin1"), "5100.0 > 5000");
  EXPECT_EQ(f.bin_details.at("AggregateBin2"), "5100.0 > 5000");
  EXPECT_FALSE(f.bin_details.contains("WaterBin1"));

  // A bin overflowing into itself keeps its overload.
  Plant self;
  self.structure["AggregateBin1"]["overflows_to"] = "AggregateBin1";
  f = check_capacities(two_aggregates(),
                       Value::array({record("Aggregate1", 1800.0), record("Aggregate2", 1500.0)}),
                       self.placements, self.structure);
  // A self link offers no second bin for the excess, so the plain 3300 > 3000 remains.
  EXPECT_EQ(f.bin_details.at("AggregateBin1"), "3300.0 > 3000");
}

// ---- placements, silos, delays ----------------------------------------------

TEST(CheckPlacements, NamesWithoutPlacementInRecipeOrder) {
  // Named recipe materials with no placement come back in recipe order. An empty name is skipped,
  // and the long name on AggregateSilo1 places Sand 0/4 washed.
  const Plant plant;
  const Value recipe = recipe_of({material("Aggregate1", "Aggregate", "Sand 0/4", 800.0),
                                  material("Aggregate2", "Aggregate", "Sand 0/4 washed", 800.0),
                                  material("Aggregate3", "Aggregate", "", 100.0),
                                  material("Cement1", "Cement", "CEM III", 300.0)});
  EXPECT_EQ(check_placements(recipe, plant.placements), (Texts{"Sand 0/4", "CEM III"}));
}

TEST(CheckRecipeMaterials, PlacementKeyMissingFromStructure) {
  Plant plant;
  // AggregateSilo9 holds Grit but has no structure node, which is the only finding; the unplaced
  // material raises nothing in this check.
  plant.placements["AggregateSilo9"] = Value{{"type", "Aggregate"}, {"name", "Grit"}};
  const Value recipe = recipe_of({material("Aggregate1", "Aggregate", "Sand", 800.0),
                                  material("Aggregate2", "Aggregate", "Grit", 800.0),
                                  material("Aggregate3", "Aggregate", "Unplaced", 800.0)});
  EXPECT_EQ(check_recipe_materials(recipe["materials"], plant.placements, plant.structure),
            (Texts{"{silo_does_not_exist}: AggregateSilo9"}));
}

TEST(CheckMaterialDelays, FirstDelayOfAContainerRules) {
  // Materials are grouped by the last container they reach and ordered by delay, and any whose
  // delay differs from the group's first is named. A null first delay turns that group's check
  // off, while a null later delay counts as different. Materials in other bins, or without a
  // placement, are left out.
  Plant plant;
  struct Case {
    const char* name;
    Value recipe;
    Texts want;
  };
  const std::vector<Case> cases = {
      {"0 and 5 in one bin",
       recipe_of({with_delay(material("Aggregate1", "Aggregate", "Sand", 800.0), 0.0),
                  with_delay(material("Aggregate2", "Aggregate", "Gravel", 800.0), 5.0)}),
       {"{delay_not_same}: Gravel"}},
      {"sorted by delay first",
       recipe_of({with_delay(material("Aggregate1", "Aggregate", "Sand", 800.0), 5.0),
                  material("Aggregate2", "Aggregate", "Gravel", 800.0)}),
       {"{delay_not_same}: Sand"}},
      {"empty first delay: not checked",
       recipe_of({with_delay(material("Aggregate1", "Aggregate", "Sand", 800.0), nullptr),
                  with_delay(material("Aggregate2", "Aggregate", "Gravel", 800.0), 5.0)}),
       {}},
      {"empty later delay differs from 0.0",
       recipe_of({material("Aggregate1", "Aggregate", "Sand", 800.0),
                  with_delay(material("Aggregate2", "Aggregate", "Gravel", 800.0), nullptr)}),
       {"{delay_not_same}: Gravel"}},
      {"other containers",
       recipe_of({with_delay(material("Aggregate1", "Aggregate", "Sand", 800.0), 0.0),
                  with_delay(material("Aggregate3", "Aggregate", "Coarse", 800.0), 5.0)}),
       {}},
      {"unplaced skipped",
       recipe_of({material("Aggregate1", "Aggregate", "Sand", 800.0),
                  with_delay(material("Aggregate2", "Aggregate", "Nowhere", 800.0), 5.0)}),
       {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_material_delays(c.recipe["materials"], plant.snapshot()), c.want) << c.name;

  // Through an overflow link the last container is the bin overflowed into.
  plant.structure["AggregateBin1"]["overflows_to"] = "AggregateBin2";
  // With AggregateBin1 overflowing into AggregateBin2, Sand and Coarse both end in AggregateBin2,
  // so Coarse's delay of 5 is named.
  EXPECT_EQ(check_material_delays(cases[4].recipe["materials"], plant.snapshot()),
            (Texts{"{delay_not_same}: Coarse"}));
}

// ---- problems and warnings of an order --------------------------------------

struct OrderCase {
  const char* name;
  double volume;
  std::vector<Value> materials;
  // The batch volume limit passed to the check; problems and warnings hold the expected texts in
  // order.
  std::optional<double> limit = 2.0;
  Texts problems = {};
  Texts warnings = {};
  bool continuous = false;
  bool uneven = false;
  bool newer_kind = false;  // structure.hjson: delay aware, several cements
  // Copied into settings.check_capacities; when false, no bin or scale overload is reported.
  bool check_on = true;
};

// These helpers take the slots Cement1 and Water1, so a second cement must use Cement2.
Value cement(const char* name = "CEM I", double w = 300.0) {
  return material("Cement1", "Cement", name, w);
}
Value water(double w = 150.0) { return material("Water1", "Water", "Water", w); }

TEST(FindProblemsAndWarnings, OrdersAgainstASmallPlant) {
  // With the default limit, batches are 2 m3 and weights are recipe weights times 2. The ordinary
  // order loads 1600 kg of sand, 1800 of coarse, 600 of cement and 300 of water, all within their
  // bins. A zero volume, an unplaced material or a continuous order that is too small each skips
  // the capacity check, though each carries a load that would overload AggregateBin1. With checks
  // off the 3300 kg aggregate load raises nothing; on the newer kind, delays 0 and 10 keep it
  // apart and a delay warning appears.
  const Plant plant;
  // 600 kg of cement per m3 gives 1200 kg: over the scale's 1000 and its 990 mark, but equal to
  // the bin's 1200, so there is no bin problem. Uneven 3.2 by 3.0 splits into 3.0 and 0.2, and the
  // last batch's 0.2 kg of admixture falls under the scale's 0.3, hence the last-batch prefix.
  // Equal batches of 1.6 carry 1.6 kg. An addition is not a second cement.
  const std::vector<OrderCase> cases = {
      {"ordinary", 4.0,
       {material("Aggregate1", "Aggregate", "Sand", 800.0),
        material("Aggregate3", "Aggregate", "Coarse", 900.0), cement(), water()}},
      {"zero volume: no capacity check", 0.0,
       {material("Aggregate1", "Aggregate", "Sand", 2000.0), cement(), water()},
       2.0, {"{disallowed_batch_volume}"}},
      {"no limit", 4.0, {cement(), water()}, std::nullopt, {"{disallowed_batch_volume_limit}"}},
      {"zero limit", 4.0, {cement(), water()}, 0.0, {"{disallowed_batch_volume_limit}"}},
      {"two cements, older kind", 2.0,
       {cement("CEM I", 200.0), material("Cement2", "Cement", "CEM II", 100.0), water()}, 2.0,
       {"{multiple_cements_in_recipe}"}},
      {"two cements, newer kind", 2.0,
       {cement("CEM I", 200.0), material("Cement2", "Cement", "CEM II", 100.0), water()}, 2.0,
       {}, {}, false, false, true},
      {"cement and addition", 2.0,
       {cement("CEM I", 200.0), material("Addition1", "Addition", "Fly ash", 60.0), water()}},
      {"only an addition", 2.0, {material("Addition1", "Addition", "Fly ash", 300.0), water()},
       2.0, {}, {"{no_cement_in_recipe}"}},
      {"not placed: no capacity check", 2.0,
       {material("Aggregate1", "Aggregate", "Sand 0/4", 800.0),
        material("Aggregate2", "Aggregate", "Sand", 2000.0), cement(), water()},
       2.0, {"{not_placed}: Sand 0/4"}},
      {"bin overload", 2.0,
       {material("Aggregate1", "Aggregate", "Sand", 900.0),
        material("Aggregate2", "Aggregate", "Gravel", 750.0), cement(), water()},
       2.0, {"{bin_overload}: AggregateBin1 (3300.0 > 3000)"}},
      {"bin overload, delays 0 and 10 on the newer kind", 2.0,
       {with_delay(material("Aggregate1", "Aggregate", "Sand", 900.0), 0.0),
        with_delay(material("Aggregate2", "Aggregate", "Gravel", 750.0), 10.0), cement(), water()},
       2.0, {}, {"{delay_not_same}: Gravel"}, false, false, true},
      {"bin overload, checks off", 2.0,
       {material("Aggregate1", "Aggregate", "Sand", 900.0),
        material("Aggregate2", "Aggregate", "Gravel", 750.0), cement(), water()},
       2.0, {}, {}, false, false, false, false},
      {"scale overload and high fill", 2.0, {cement("CEM I", 600.0), water()}, 2.0,
       {"{scale_overload}: CementScale1 (1200.0 > 1000)"},
       {"{scale_high_fill}: CementScale1 - CEM I (1200.0 > 990.0)"}},
      {"continuous, too small: no capacity check", 3.0,
       {material("Aggregate1", "Aggregate", "Sand", 2000.0), cement(), water()}, 2.0, {},
       {"{volume_too_small_for_continuous_production}: 3.0 < 4.0"}, true},
      {"continuous, big enough", 4.0, {cement(), water()}, 2.0, {}, {}, true},
      {"uneven: only the last batch is low", 3.2,
       {cement(), material("Admixture1", "Admixture", "Plast", 1.0)}, 3.0, {},
       {"{last_batch} {scale_low_fill}: AdmixtureScale1 - Plast (0.2 < 0.3)"}, false, true},
      {"equal batches of 1.6 are not low", 3.2,
       {cement(), material("Admixture1", "Admixture", "Plast", 1.0)}, 3.0},
      {"everything at once", 0.0,
       {material("Aggregate1", "Aggregate", "Nowhere", 800.0),
        material("Cement1", "Cement", "CEM I", 100.0),
        material("Cement2", "Cement", "CEM II", 100.0)},
       std::nullopt,
       {"{disallowed_batch_volume}", "{disallowed_batch_volume_limit}",
        "{multiple_cements_in_recipe}", "{not_placed}: Nowhere"}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh state. Only the newer kind allows several cements, names a
    // structure.hjson and shows delay warnings.
    ManagerState s;
    plant.into(s);
    s.settings.disallow_multiple_cements = !c.newer_kind;
    if (c.newer_kind) s.settings.structure_hjson_fn = "structure.hjson";
    OrderParameters o;
    o._order = Value{{"Number", "A1"}, {"Volume", c.volume}};
    o._recipe = recipe_of(c.materials);
    // A known mode; an unknown one would add a problem to every case.
    o.batch_correction = CorrectionMode::kRemaining;
    o.continuous_mode = c.continuous;
    o.uneven_batches = c.uneven;
    s.settings.check_capacities = c.check_on;
    s.settings.show_material_delays_warnings = c.newer_kind;
    const auto pw = find_problems_and_warnings(plant_context(s), o, Value(), {}, c.limit);
    EXPECT_EQ(pw.problems, c.problems) << c.name;
    EXPECT_EQ(pw.warnings, c.warnings) << c.name;
  }
}

TEST(FindProblemsAndWarnings, MissingSiloHidesDelayWarnings) {
  // Sand and Gravel, with delays 0 and 5, share AggregateBin1, yet the missing AggregateSilo9
  // problem comes with no warning at all.
  Plant plant;
  plant.placements["AggregateSilo9"] = Value{{"type", "Aggregate"}, {"name", "Grit"}};
  ManagerState s;
  plant.into(s);
  OrderParameters o;
  o._order = Value{{"Volume", 2.0}};
  o.batch_correction = CorrectionMode::kNext;
  o._recipe = recipe_of({with_delay(material("Aggregate1", "Aggregate", "Sand", 700.0), 0.0),
                         with_delay(material("Aggregate2", "Aggregate", "Gravel", 700.0), 5.0),
                         material("Aggregate3", "Aggregate", "Grit", 100.0), cement(), water()});
  const auto pw = find_problems_and_warnings(plant_context(s), o, Value(), {}, 2.0);
  EXPECT_EQ(pw.problems, (Texts{"{silo_does_not_exist}: AggregateSilo9"}));
  EXPECT_EQ(pw.warnings, Texts{});
}

// An order whose correction mode is unknown cannot have its batches
// computed; it waits with a problem the operator can see and fix. A water
// left without a free request key is named in a warning.
TEST(FindProblemsAndWarnings, UnknownCorrectionModeAndWaterWithoutKey) {
  Plant plant;
  ManagerState s;
  OrderParameters o;
  o._order = Value{{"Volume", 2.0}};
  o._recipe = recipe_of({cement(), water()});
  auto find = [&](const ManagerState& st) {
    return find_problems_and_warnings(plant_context(st), o, Value(), {}, 2.0);
  };
  s.settings.show_material_delays_warnings = false;
  plant.into(s);
  struct Mode {
    std::optional<std::string> mode;  // as the state file held it
    Texts problems;
  };
  // from_saved_text reads the mode as stored. none, next and remaining raise nothing; an absent
  // mode gives the bare problem, and an unrecognised text gives it with that text appended.
  for (const auto& m : std::vector<Mode>{{"none", {}},
                                         {"next", {}},
                                         {"remaining", {}},
                                         {std::nullopt, {"{unknown_batch_correction}"}},
                                         {"previous", {"{unknown_batch_correction}: previous"}}}) {
    o.batch_correction = from_saved_text<CorrectionMode>(m.mode);
    EXPECT_EQ(find(s).problems, m.problems) << m.mode.value_or("(absent)");
  }

  // Twenty clean waters outside bins: the recipe's holds Water1, eighteen
  // more take Water2..Water19, the last one has no key left.
  o.batch_correction = CorrectionMode::kNone;
  // Each pass replaces s.plant with an edited copy of the current one, so the twenty placements
  // build up; WaterSilo1 takes the recipe's water name.
  for (int i = 1; i <= 20; ++i)
    s.plant = edited(*s.plant, [&](PlantLayout& l) {
      l.placements["WaterSilo" + std::to_string(i)] =
          Value{{"type", "Water"},
                {"subtype", "CleanWater"},
                {"name", i == 1 ? std::string("Water") : "W" + std::to_string(i)}};
    });
  const auto pw = find(s);
  EXPECT_EQ(pw.problems, Texts{});
  // Only W20 is named, and running out of keys is a warning, not a problem.
  EXPECT_EQ(pw.warnings, Texts{"{water_without_key}: W20"});
}

// The order's own values reach the batch the check computes: the water
// correction (order, else recipe default) loads the water bin, the banned
// waters and the recycled-water flag choose the waters.
TEST(CheckCapacitiesOp, UsesTheOrdersWaterSettings) {
  // Volume 4.0 with limit 2.0 makes batches of 2 m3, so 150 kg of water per m3 loads 300 kg into
  // WaterBin1.
  const Plant plant;
  ManagerState s;
  plant.into(s);
  OrderParameters o;
  o._order = Value{{"Volume", 4.0}};
  o._recipe = recipe_of({cement(), water(150.0)});
  Value defaults;  // the recipe's defaults
  auto overloads = [&](const OrderParameters& p) {
    // The banned waters reach the check both through the order and through the options, both taken
    // from p.
    return check_capacities_op(plant_context(s), p, defaults, {.banned_waters = p.banned_waters},
                               2.0)
        .bin_details;
  };
  EXPECT_TRUE(overloads(o).empty());  // 300 kg of water in a bin of 400

  OrderParameters wetter = o;
  // The correction adds to the recipe water: (150 + 60) × 2 = 420, over the capacity of 400.
  wetter.water_correction = 60.0;
  ASSERT_EQ(overloads(wetter).size(), 1u);
  EXPECT_EQ(overloads(wetter).at("WaterBin1"), "420.0 > 400");

  // With no correction on the order, the recipe default of 60 gives the same 420.
  defaults = Value{{"water_correction", 60.0}};
  EXPECT_EQ(overloads(o).at("WaterBin1"), "420.0 > 400");
  defaults = Value();

  OrderParameters banned = wetter;
  // Banning the recipe's only water by name leaves no water to load WaterBin1.
  banned.banned_waters = std::vector<std::string>{"Water"};
  EXPECT_TRUE(overloads(banned).empty());

  // No batch volume (no usable limit): nothing to check.
  EXPECT_TRUE(
      check_capacities_op(plant_context(s), wetter, Value(), {}, std::nullopt).bin_details.empty());
}

// The capacity checks of an order read the calculation's records directly;
// the same records as exchange maps must give the same findings: loads and
// their number kinds, delay groups, fill warnings, waters outside the recipe,
// and overflow links (the snapshot's, made once, against the structure's).
TEST(CheckCapacities, RecordsAndTheirExchangeMapsAgree) {
  Plant plant;
  // A second water, Well, feeds WaterBin1 from WaterSilo2 with its own temperature, so the batch
  // may draw a water the recipe does not name.
  plant.placements["WaterSilo2"] = Value{{"type", "Water"}, {"name", "Well"}};
  plant.structure["WaterSilo2"] = Value{{"_type", "Silo"}, {"sink", "WaterBin1"}};
  plant.temperatures["WaterSilo2"] = 12.0;
  const Value recipe = recipe_of({material("Aggregate1", "Aggregate", "Sand", 900.0),
                                  with_delay(material("Aggregate2", "Aggregate", "Gravel", 750.0), 5),
                                  cement("CEM I", 320.0), material("Admixture1", "Admixture", "Plast", 2.5),
                                  water(190.0)});
  // Each volume runs with and without links; once set in the linked pass, the links stay set for
  // the remaining volumes.
  for (const bool linked : {false, true})
    for (const double volume : {0.01, 1.0, 2.0, 2.5}) {
      if (linked) {
        plant.structure["AggregateBin1"]["overflows_to"] = "AggregateBin2";
        plant.structure["AggregateBin2"]["overflows_to"] = "AggregateBin1";
      }
      // The snapshot comes after the links are set, so both paths see the same overflow links.
      const Recipe typed(recipe);
      const BatchInputs in{.recipe = typed,
                           .volume = volume,
                           .water_correction = 12.0,
                           .solids_correction = std::nullopt,
                           .target_temperature = std::nullopt,
                           .recycled_water_disabled = false,
                           .banned_waters = std::nullopt,
                           .temperatures = plant.temperatures,
                           .densities = plant.densities,
                           .moistures = plant.moistures,
                           .plant = plant.snapshot()};
      // The records are checked twice: directly against the snapshot (a), and as JSON maps against
      // the fixture's placements and structure (b).
      const Batch batch = gen_next_batch_request_materials(in);
      const Value maps = to_value(batch.records);
      for (const bool delay_aware : {false, true}) {
        const CapacityFindings a = check_capacities(recipe, batch.records, in.plant, delay_aware);
        const CapacityFindings b =
            check_capacities(recipe, maps, plant.placements, plant.structure, delay_aware);
        const std::string at = "volume " + std::to_string(volume) +
                               (delay_aware ? ", delays" : "") + (linked ? ", linked" : "");
        using Details = std::vector<std::pair<std::string, std::string>>;
        // Copying into vectors of pairs compares the details entry by entry, in iteration order.
        EXPECT_EQ(Details(a.bin_details.begin(), a.bin_details.end()),
                  Details(b.bin_details.begin(), b.bin_details.end()))
            << at;
        EXPECT_EQ(Details(a.scale_details.begin(), a.scale_details.end()),
                  Details(b.scale_details.begin(), b.scale_details.end()))
            << at;
        EXPECT_EQ(a.fill_warnings, b.fill_warnings) << at;
        // Only here must an overload appear: when delay aware, the gravel's delay of 5 splits the
        // load, and the linked bins hold 5000 together.
        if (volume == 2.5 && !delay_aware &&
            !linked) {  // sand and gravel: 4125 kg in a bin of 3000
          EXPECT_FALSE(a.bin_details.empty()) << at;
        }
        // At 0.01 m3 the weights are tiny (3.2 kg of cement), so fill warnings must appear, and
        // must match across the two paths.
        if (volume == 0.01) {
          EXPECT_FALSE(a.fill_warnings.empty()) << at;
        }
      }
    }
}

}  // namespace
}  // namespace dunra::capacity_test
