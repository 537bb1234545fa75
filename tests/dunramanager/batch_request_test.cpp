// The materials of one batch request: dry materials scaled and made wet, the
// water delays, the weighing-error correction from batch to batch, the error
// measured from the first evidence, and the quirk on delays. Figures are
// computed in the written order of operations; where a worked example states
// a rounded figure it is compared to that figure with a tolerance as well.
#include "dunramanager/calc/batch_request.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "recipe_fixture.hpp"
#include "saved_text.hpp"

namespace dunra::batch_request_test {
namespace {

using testing::from_saved_text;
using testing::material;
using testing::recipe_of;

// Sand and gravel in aggregate silos 1 and 2 over one bin, a cement and an
// addition in cement silos 1 and 2, one clean water with its thermometer.
struct Plant {
  Value placements = Value::object();
  StructureDict structure = Value::object();
  SiloToBin silo_to_bin{{{"Aggregate", 1}, 1}, {{"Aggregate", 2}, 1}, {{"Cement", 1}, 3},
                        {{"Cement", 2}, 4},    {{"Water", 1}, 1},     {{"Water", 2}, 2}};
  SiloReadings temperatures;
  SiloDensities densities;
  SiloReadings moistures;

  Plant() {
    placements["AggregateSilo1"] = Value{{"type", "Aggregate"}, {"name", "Sand"},
                                         {"name_long", "Sand 0/4"}, {"silo_minor", 0}};
    placements["AggregateSilo2"] = Value{{"type", "Aggregate"}, {"name", "Gravel"},
                                         {"name_long", "Gravel 8/16"}, {"silo_minor", 1}};
    placements["CementSilo1"] = Value{{"type", "Cement"}, {"name", "CEM I"}, {"silo_minor", 0}};
    placements["CementSilo2"] = Value{{"type", "Cement"}, {"name", "Fly ash"}, {"silo_minor", 0}};
    placements["WaterSilo1"] = Value{{"type", "Water"}, {"subtype", "CleanWater"},
                                     {"name", "W1"}, {"silo_minor", 0}};
    for (const char* silo : {"AggregateSilo1", "AggregateSilo2"})
      structure[silo] = Value{{"_type", "Silo"}, {"sink", "AggregateBin1"}};
    structure["AggregateBin1"] = Value{{"_type", "Bin"}, {"sink", "Mixer1"}};
    structure["CementSilo1"] = Value{{"_type", "Silo"}, {"sink", "CementBin1"}};
    structure["CementSilo2"] = Value{{"_type", "Silo"}, {"sink", "CementBin1"}};
    structure["CementBin1"] = Value{{"_type", "Bin"}, {"sink", "Mixer1"}};
    structure["WaterSilo1"] = Value{{"_type", "Silo"}, {"sink", "WaterBin1"}};
    structure["WaterBin1"] = Value{{"_type", "Bin"}, {"sink", "Mixer1"}};
    structure["Mixer1"] = Value{{"_type", "Mixer"}, {"volume", 2.0}};
    moistures["AggregateSilo1"] = 4.0;
    temperatures["WaterSilo1"] = 15.0;
  }

  // The calculation reads a plant snapshot: one per call, kept while the
  // fixture lives, so that the fields above may change between calls.
  mutable std::vector<PlantPtr> snapshots;
  const ::dunra::Plant& snapshot() const {
    snapshots.push_back(make_plant({structure, silo_to_bin, placements}));
    return *snapshots.back();
  }
  // The recipes the inputs point into, kept while the fixture lives.
  mutable std::vector<RecipeRef> recipes;
  BatchInputs inputs(const Value& recipe, double volume) const {
    return BatchInputs{.recipe = *recipes.emplace_back(recipe),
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

const Value& record_of(const Value& materials, const std::string& key) {
  for (const auto& rec : materials)
    if (rec.value("_k_orig", "") == key) return rec;
  static const Value none = nullptr;
  ADD_FAILURE() << "no record " << key;
  return none;
}

// ---- the material list ------------------------------------------------------

TEST(BatchMaterials, AggregateIsMadeWetWithItsSilosMoisture) {
  const Plant plant;
  Value sand = material("Aggregate1", "Aggregate", "Sand", 1000);
  sand["Internal_Humidity"] = 1.5;
  sand["Delay"] = 2;
  const Value recipe = recipe_of({sand});

  BatchInputs in = plant.inputs(recipe, 1.5);
  const Value rec = to_value(gen_next_batch_request_materials(in)).materials.at(0);
  const Value want = {{"_k_orig", "Aggregate1"},  {"_type", "Aggregate"},  {"Name", "Sand"},
                      {"Long_Name", "Sand 0/4"},  {"Delay", 2},            {"Bin", 1},
                      {"Silo_Major", 1},          {"Silo_Minor", 0},       {"Weight", 1560.0},
                      {"_weight_dry", 1500.0},    {"Humidity", 4.0},       {"Internal_Humidity", 1.5}};
  EXPECT_EQ(rec.dump(), want.dump());  // values and field order

  // With the quirk the silo's moisture is reduced by the internal humidity;
  // in the written order 1500 * ((100 + 2.5) / 100) is just below 1537.5.
  in.quirk_internal_moisture = true;
  const Value quirk = to_value(gen_next_batch_request_materials(in)).materials.at(0);
  EXPECT_EQ(quirk["Weight"], 1500.0 * ((100 + (4.0 - 1.5)) / 100));
  EXPECT_NEAR(quirk["Weight"].get<double>(), 1537.5, 1e-9);
  EXPECT_EQ(quirk["Humidity"], 4.0);
}

TEST(BatchMaterials, LookupsOfSiloBinAndNames) {
  Plant plant;
  plant.placements["AggregateSilo9"] = Value{{"type", "Aggregate"}, {"name", "Ghost"}};
  Value cement = material("Cement1", "Cement", "CEM I", 300);
  cement["Long_Name"] = "Portland cement";
  const Value recipe = recipe_of({
      material("Aggregate1", "Aggregate", "Gravel", 800.0),     // silo 2, no moisture reading
      material("Aggregate2", "Aggregate", "Nowhere", 500.0),    // no placement
      material("Aggregate3", "Aggregate", "Ghost", 100.0),      // silo not in the structure
      cement,                                                   // recipe long name wins
      material("Addition1", "Addition", "Fly ash", 50.0),       // addition in a cement silo
      material("Admixture1", "Admixture", "", 3.0),             // unnamed: no record
  });
  const Value m = to_value(gen_next_batch_request_materials(plant.inputs(recipe, 2.0))).materials;

  struct Case {
    const char* key;
    Value bin, major, minor, long_name, weight, humidity;
  };
  const std::vector<Case> cases = {
      {"Aggregate1", 1, 2, 1, "Gravel 8/16", 1600.0 * ((100 + 0.0) / 100), 0.0},
      {"Aggregate2", nullptr, nullptr, nullptr, nullptr, 1000.0, nullptr},
      {"Aggregate3", nullptr, 9, nullptr, nullptr, 200.0, 0.0},
      {"Cement1", 3, 1, 0, "Portland cement", 600.0, "none"},
      {"Addition1", 4, 2, 0, nullptr, 100.0, "none"},
  };
  for (const auto& c : cases) {
    const Value& rec = record_of(m, c.key);
    EXPECT_EQ(rec["Bin"], c.bin) << c.key;
    EXPECT_EQ(rec["Silo_Major"], c.major) << c.key;
    EXPECT_EQ(rec["Silo_Minor"], c.minor) << c.key;
    EXPECT_EQ(rec["Long_Name"], c.long_name) << c.key;
    EXPECT_EQ(rec["Weight"], c.weight) << c.key;
    if (c.humidity == "none")
      EXPECT_FALSE(rec.contains("Humidity")) << c.key;
    else
      EXPECT_EQ(rec["Humidity"], c.humidity) << c.key;
  }
  for (const auto& rec : m) EXPECT_NE(rec["_k_orig"], "Admixture1");
}

TEST(BatchMaterials, WatersFollowTheDryMaterialsAndCompleteTheSummary) {
  const Plant plant;
  const Value recipe = recipe_of({material("Water1", "Water", "W1", 160.0),
                                  material("Aggregate1", "Aggregate", "Sand", 1200.0),
                                  material("Cement1", "Cement", "CEM I", 300.0)});
  const BatchMaterials b = to_value(gen_next_batch_request_materials(plant.inputs(recipe, 2.0)));
  ASSERT_EQ(b.materials.size(), 3u);
  EXPECT_EQ(b.materials[0]["_k_orig"], "Aggregate1");
  EXPECT_EQ(b.materials[1]["_k_orig"], "Cement1");
  const Value& water = b.materials[2];
  EXPECT_EQ(water["_type"], "Water");
  // 160 less the sand's 1200 * 4 / 100 = 48, for 2 m3.
  EXPECT_EQ(water["Weight"], (160.0 - 48.0) * 2.0);
  EXPECT_EQ(b.more_data["water_in_aggregates"], 48.0);
  EXPECT_EQ(b.more_data["water_final_liquids"], 224.0);
  EXPECT_EQ(b.more_data["water_final_temperature"], 15.0);
}

TEST(BatchMaterials, WaterDelays) {
  Plant plant;
  plant.placements["WaterSilo2"] = Value{{"type", "Water"}, {"subtype", "CleanWater"},
                                         {"name", "W2"}, {"silo_minor", 0}};
  plant.placements["WaterSilo3"] = Value{{"type", "Water"}, {"subtype", "CleanWater"},
                                         {"name", "W3"}, {"silo_minor", 0}};
  Value w1 = material("Water1", "Water", "W1", 100.0);
  w1["Delay"] = 2;
  Value unnamed = material("Water3", "Water", "", 0.0);
  unnamed["Delay"] = 6;
  const Value w2 = material("Water2", "Water", "W2", 60.0);  // named, no delay of its own

  const Value recipe = recipe_of({w1, w2, unnamed});
  const Value m = to_value(gen_next_batch_request_materials(plant.inputs(recipe, 1.0))).materials;
  EXPECT_EQ(record_of(m, "Water1")["Delay"], 2);
  EXPECT_EQ(record_of(m, "Water2")["Delay"], nullptr);
  // W3 is not in the recipe: it takes the first key no named material holds
  // (the unnamed water's) and the recipe's greatest water delay, the unnamed
  // water's included.
  const Value& extra = record_of(m, "Water3");
  EXPECT_EQ(extra["Name"], "W3");
  EXPECT_EQ(extra["Delay"], 6);

  // Without any water delay in the recipe the extra water stays without one.
  const Value no_delays = recipe_of({material("Water1", "Water", "W1", 100.0)});
  const Value m2 =
      to_value(gen_next_batch_request_materials(plant.inputs(no_delays, 1.0))).materials;
  for (const auto& rec : m2) EXPECT_EQ(rec["Delay"], nullptr) << rec.dump();

  // A water record without a silo number keeps its absent delay.
  const Value loose = Value::array({Value{{"_type", "Water"}, {"_k_orig", "Water9"},
                                          {"Silo_Major", nullptr}, {"Delay", nullptr}}});
  EXPECT_EQ(fix_water_delays(loose, recipe)[0]["Delay"], nullptr);
}

// ---- the weighing-error correction -------------------------------------------

// The bookkeeping of a batch taken in: the error becomes the last error, and
// the total grows by the batch's correction and then its error.
void take_in(OrderParameters& o, std::int64_t seq, const NumberMap& error) {
  o.batches_sent.push_back(seq);
  o.last_error = error;
  for (const auto& [k, v] : o.error_cor[seq]) (*o.total_error)[k] = (*o.total_error)[k] + v;
  for (const auto& [k, v] : error) (*o.total_error)[k] = (*o.total_error)[k] + v;
}

TEST(ErrorCorrection, CycleOverTenBatches) {
  const Recipe recipe(recipe_of({material("Cement1", "Cement", "CEM I", 300.0),
                                 material("Water1", "Water", "W1", 160.0),
                                 material("Aggregate1", "Aggregate", "Sand", 900.0)}));
  struct Case {
    CorrectionMode mode;
    double batch2, batch3;            // corrections of Cement1 computed
    double batch2_rounded, batch3_rounded;
  };
  const double total_after_2 = 6.0 + -6.0 / 9 + 0.2;
  const std::vector<Case> cases = {
      {CorrectionMode::kRemaining, -6.0 / 9, -total_after_2 / 8, -0.667, -0.692},
      {CorrectionMode::kNext, -6.0, -0.2, -6.0, -0.2},
      {CorrectionMode::kNone, 0.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(enum_text(c.mode));
    OrderParameters o;
    const std::optional<OrUnknown<CorrectionMode>> mode = c.mode;
    const NumberMap cor1 = gen_next_batch_request_materials_cor(recipe, o, 10, mode);
    ASSERT_EQ(cor1.size(), 2u);  // Cement1 and Aggregate1, not the water
    EXPECT_EQ(cor1.at("Cement1").value(), 0.0);
    o.error_cor[1] = cor1;
    take_in(o, 1, NumberMap{{"Cement1", 6.0}});

    const NumberMap cor2 = gen_next_batch_request_materials_cor(recipe, o, 10, mode);
    EXPECT_EQ(cor2.at("Cement1").value(), c.batch2);
    EXPECT_NEAR(cor2.at("Cement1").value(), c.batch2_rounded, 5e-4);
    EXPECT_EQ(cor2.at("Aggregate1").value(), 0.0);
    o.error_cor[2] = cor2;
    take_in(o, 2, NumberMap{{"Cement1", 0.2}});

    const NumberMap cor3 = gen_next_batch_request_materials_cor(recipe, o, 10, mode);
    EXPECT_EQ(cor3.at("Cement1").value(), c.batch3);
    EXPECT_NEAR(cor3.at("Cement1").value(), c.batch3_rounded, 5e-4);
  }
}

TEST(ErrorCorrection, RemainingWithNothingLeftAndBadModes) {
  const Recipe recipe(recipe_of({material("Cement1", "Cement", "CEM I", 300.0)}));
  OrderParameters o;
  o.total_error = NumberMap{{"Cement1", 3.0}};
  o.batches_sent = {1, 2};
  // Every batch already sent: the whole drift, not divided by zero.
  EXPECT_EQ(gen_next_batch_request_materials_cor(recipe, o, 2, CorrectionMode::kRemaining)
                .at("Cement1")
                .value(),
            -3.0);
  o.total_error.reset();
  o.last_error.reset();
  EXPECT_EQ(gen_next_batch_request_materials_cor(recipe, o, 2, CorrectionMode::kRemaining)
                .at("Cement1")
                .value(),
            0.0);
  EXPECT_EQ(gen_next_batch_request_materials_cor(recipe, o, 2, CorrectionMode::kNext)
                .at("Cement1")
                .value(),
            0.0);

  struct Bad {
    std::optional<std::string> mode;  // as the state file held it
    const char* message;
  };
  for (const auto& b : std::vector<Bad>{{"previous", "unknown batch_correction previous"},
                                        {"", "unknown batch_correction "},
                                        {std::nullopt, "unknown batch_correction (absent)"}}) {
    try {
      gen_next_batch_request_materials_cor(recipe, o, 2, from_saved_text<CorrectionMode>(b.mode));
      ADD_FAILURE() << "no failure for " << b.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), b.message);
    }
  }
}

TEST(ErrorCorrection, ApplyNeverGoesBelowZero) {
  using Kind = BatchRecord::Kind;
  const Value keys = Value::array({"Aggregate1", "Cement1", "Admixture1", "Water1", "Addition1"});
  auto rec = [&](std::size_t i, Kind kind, std::optional<double> weight) {
    BatchRecord r;
    r.kind = kind;
    r.key = &keys[i];
    r.weight = weight;
    return r;
  };
  std::vector<BatchRecord> records{rec(0, Kind::kAggregate, 1560.0), rec(1, Kind::kDry, 5.0),
                                   rec(2, Kind::kDry, 2.5), rec(3, Kind::kWater, 200.0),
                                   rec(4, Kind::kDry, std::nullopt)};
  const NumberMap cor{{"Aggregate1", -10.5}, {"Cement1", -7.0}, {"Water1", -50.0},
                      {"Addition1", 3.0}};
  apply_material_error_correction(records, cor);
  EXPECT_EQ(records[0].weight, 1549.5);  // added to the wet weight
  EXPECT_EQ(records[1].weight, 0.0);     // -2 clipped to 0
  EXPECT_EQ(records[2].weight, 2.5);     // no correction for it
  EXPECT_EQ(records[3].weight, 200.0);   // waters are never corrected
  EXPECT_EQ(records[4].weight, std::nullopt);
}

TEST(ErrorCorrection, ErrorFromFirstEvidence) {
  auto rec = [](Value materials) { return Value{{"materials", std::move(materials)}}; };
  auto m = [](const char* key, Value major, Value weight, Value humidity = "none") {
    Value r = {{"_k_orig", key}, {"Silo_Major", major}, {"Weight", weight}};
    if (humidity != "none") r["Humidity"] = humidity;
    return r;
  };
  const Value request = rec(Value::array({
      m("Aggregate1", 1, 1040.0, 4.0),
      m("Aggregate2", 2, 1040.0, 4.0),
      m("Aggregate3", 3, 500.0),          // no humidity in the request
      m("Cement1", 1, 300.0),
      m("Cement2", 0, 100.0),             // silo 0: not dosed from a silo
      m("Admixture1", 1, nullptr),        // no requested weight
      m("Admixture2", 2, 3.0),            // no evidence weight
      m("Water1", 1, 200.0),              // waters have no error
      m("Addition1", 2, 40.0),            // no evidence at all
  }));
  const Value evidence = rec(Value::array({
      m("Aggregate1", 1, 1050.0, 5.0),
      m("Aggregate2", 2, 1050.0),         // evidence without humidity: request's 4 %
      m("Aggregate3", 3, 505.0, 1.0),
      m("Cement1", 1, 302.5),
      m("Cement2", 0, 101.0),
      m("Admixture1", 1, 1.0),
      m("Admixture2", 2, nullptr),
      m("Water1", 1, 210.0),
  }));
  const NumberMap e = get_error(request, evidence);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e.at("Aggregate1").value(), 1050.0 * 100 / (100 + 5.0) - 1040.0 * 100 / (100 + 4.0));
  EXPECT_NEAR(e.at("Aggregate1").value(), 0.0, 1e-9);
  EXPECT_EQ(e.at("Aggregate2").value(), 1050.0 * 100 / (100 + 4.0) - 1040.0 * 100 / (100 + 4.0));
  EXPECT_NEAR(e.at("Aggregate2").value(), 9.615, 5e-4);
  EXPECT_EQ(e.at("Aggregate3").value(), 505.0 * 100 / (100 + 1.0) - 500.0);
  EXPECT_EQ(e.at("Cement1").value(), 2.5);
}

// ---- one delay per container ----------------------------------------------------

TEST(SameBinDelay, SmallestPositiveDelayWins) {
  const Plant plant;
  auto agg = [](const char* key, int silo, Value delay) {
    return Value{{"_k_orig", key}, {"_type", "Aggregate"}, {"Silo_Major", silo}, {"Delay", delay}};
  };
  struct Case {
    Value first, second, want;
  };
  const std::vector<Case> cases = {
      {5, 3, 3}, {3, 5, 3}, {0, 4, 4}, {4, 0, 4}, {nullptr, 4, 4}, {4, nullptr, 4},
      {nullptr, nullptr, nullptr}, {0, 0, 0},
  };
  for (const auto& c : cases) {
    Value m = Value::array({agg("Aggregate1", 1, c.first), agg("Aggregate2", 2, c.second),
                            Value{{"_k_orig", "Cement1"}, {"_type", "Cement"},
                                  {"Silo_Major", 1}, {"Delay", 7}}});
    fix_same_bin_but_different_delay(m, plant.structure);
    const std::string what = c.first.dump() + "," + c.second.dump();
    EXPECT_EQ(m[0]["Delay"], c.want) << what;
    EXPECT_EQ(m[1]["Delay"], c.want) << what;
    EXPECT_EQ(m[2]["Delay"], 7) << what;  // another container keeps its own
  }

  // An addition goes through the cement silo of its number.
  Value m = Value::array({Value{{"_k_orig", "Cement1"}, {"_type", "Cement"},
                                {"Silo_Major", 1}, {"Delay", 8}},
                          Value{{"_k_orig", "Addition1"}, {"_type", "Addition"},
                                {"Silo_Major", 2}, {"Delay", 2}}});
  fix_same_bin_but_different_delay(m, plant.structure);
  EXPECT_EQ(m[0]["Delay"], 2);
}

}  // namespace
}  // namespace dunra::batch_request_test
