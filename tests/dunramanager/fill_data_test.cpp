// The order dialog's data on a small plant: the split texts, the display
// unit and its multiplier, rows of the material tables, the typed values
// against the stored ones (a given null water temperature), the buttons, and
// the answers for a missing state, input or order. Number texts never show a
// negative zero.
#include "dunramanager/calc/fill_data.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "log_capture.hpp"
#include "recipe_fixture.hpp"
#include "saved_text.hpp"

namespace dunra::fill_data_test {
namespace {

using testing::from_saved_text;
using testing::LogCapture;
using testing::material;
using testing::recipe_of;

// Sand over AggregateBin1 (flush 20 kg per batch), a cement and an addition
// over CementBin1, a plasticiser, a clean water at 40 C and a recycled water
// (1.1 kg/l) at 10 C over WaterBin1; mixer of 3 m3. Order "A1": 8 m3 of
// R1 (cement, plasticiser, sand, ash, 100 kg/m3 of recycled water), waiting,
// correction mode "none".
ManagerState plant() {
  ManagerState s = new_manager_state("dis", "man");
  // Outside the legacy water mode the water temperatures show one decimal, which TableRows checks.
  s.settings.legacy_water = false;
  // Places a material on a silo, with its type and name and no minor silo; each call builds a new
  // plant with edited.
  auto place = [&](const char* silo, const char* type, const char* name) {
    s.plant = edited(*s.plant, [&](PlantLayout& l) {
      l.placements[silo] = Value{{"type", type}, {"name", name}, {"silo_minor", nullptr}};
    });
  };
  place("AggregateSilo1", "Aggregate", "Sand");
  place("CementSilo1", "Cement", "CEM");
  place("CementSilo2", "Addition", "Ash");
  place("AdmixtureSilo1", "Admixture", "Plast");
  place("WaterSilo1", "Water", "Clean");
  place("WaterSilo2", "Water", "Recycled");
  // The subtypes tell the two water silos apart as clean and recycled water.
  s.plant = edited(*s.plant,
                   [&](PlantLayout& l) { l.placements["WaterSilo1"]["subtype"] = "CleanWater"; });
  s.plant = edited(
      *s.plant, [&](PlantLayout& l) { l.placements["WaterSilo2"]["subtype"] = "RecycledWater"; });

  // Each call replaces the whole node, so members such as flush_weight must be set after node(),
  // and capacity is added only when one is given.
  auto node = [&](const char* key, const char* type, const char* sink, Value capacity = nullptr) {
    s.plant = edited(*s.plant, [&](PlantLayout& l) {
      l.structure[key] = Value{{"_type", type}, {"sink", sink}};
    });
    if (!capacity.is_null())
      s.plant = edited(*s.plant, [&](PlantLayout& l) { l.structure[key]["capacity"] = capacity; });
  };
  node("AggregateSilo1", "Silo", "AggregateBin1");
  node("AggregateBin1", "Bin", "Mixer1", 10000);
  s.plant = edited(*s.plant,
                   [&](PlantLayout& l) { l.structure["AggregateBin1"]["flush_weight"] = 20.0; });
  node("CementSilo1", "Silo", "CementBin1");
  node("CementSilo2", "Silo", "CementBin1");
  node("CementBin1", "Bin", "Mixer1", 5000);
  node("AdmixtureSilo1", "Silo", "AdmixtureBin1");
  node("AdmixtureBin1", "Bin", "Mixer1", 100);
  node("WaterSilo1", "Silo", "WaterBin1");
  node("WaterSilo2", "Silo", "WaterBin1");
  node("WaterBin1", "Bin", "Mixer1", 5000);
  s.plant = edited(*s.plant, [&](PlantLayout& l) {
    l.structure["Mixer1"] = Value{{"_type", "Mixer"}, {"volume", 3.0}};
  });
  // Readings are keyed by silo. Clean water is at 40 C, recycled water at 10 C with a density of
  // 1.1, and the sand is dry.
  s.readings.temperatures["WaterSilo1"] = 40.0;
  s.readings.temperatures["WaterSilo2"] = 10.0;
  s.readings.densities["WaterSilo1"] = {1.0, 1.0};
  s.readings.densities["WaterSilo2"] = {1.1, 1.1};
  s.readings.moistures["AggregateSilo1"] = 0.0;

  OrderParameters o;
  o._order = Value{{"Number", "4711"}, {"Volume", 8.0}};
  o._recipe = recipe_of({material("Cement1", "Cement", "CEM", 300.0),
                         material("Admixture1", "Admixture", "Plast", 2.0),
                         material("Aggregate1", "Aggregate", "Sand", 1000.0),
                         material("Addition1", "Addition", "Ash", 50.0),
                         material("Water1", "Water", "Recycled", 100.0)});
  // The recipe's K_ratio of 0.4 shows as "0.40" in k_ratio_str.
  o._recipe = o._recipe.with([](Value& r) { r["K_ratio"] = 0.4; });
  // Mode none, so a waiting order starts with no problem; clearing it makes one, as the Buttons
  // test shows.
  o.batch_correction = CorrectionMode::kNone;
  s.queue = {"A1"};
  s.order_params["A1"] = o;
  return s;
}

// get_fill_data takes pointers because a null state or input is a case it must answer, as
// EmptyAnswersAreLogged checks.
Value fill(const ManagerState& s, const Value& input = Value::object()) {
  return get_fill_data(&s, "A1", &input);
}

// Returns the first row with that name; it throws rather than returning an empty row, so a missing
// row fails the test.
const Value& row_named(const Value& rows, const std::string& name) {
  for (const auto& r : rows)
    if (r.value("name", Value()) == name) return r;
  throw std::runtime_error("no row " + name);
}

TEST(FmtDecimal, Patterns) {
  struct Case {
    const char* name;
    std::string pattern;
    Value value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"two decimals", "%0.2f", 8, "8.00"},
      {"negative zero after rounding", "%0.2f", -0.001, "0.00"},
      {"exact negative zero", "%0.1f", -0.0, "0.0"},
      {"a real negative", "%0.2f", -0.006, "-0.01"},
      {"text around", " (%0.2f)", 2.0, " (2.00)"},
      {"absent", "%0.2f", nullptr, ""},
      {"text", "%0.2f", "8.0", ""},
      {"boolean", "%0.2f", true, ""},
      {"percent sign kept", "%0.1f %%", 4.25, "4.2 %"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_decimal(c.pattern, c.value), c.want) << c.name;
  for (const char* bad : {"%s", "%0.2f %d", "no conversion", "%n"})
    EXPECT_THROW(fmt_decimal(bad, Value(1.0)), Error) << bad;
}

TEST(FillData, SplitTexts) {
  struct Case {
    const char* name;
    Value input;
    Value want_count;
    std::string want_volume_str;
    std::string want_batches_str;
  };
  // The order is 8 m3 on a 3 m3 mixer. An uneven split gives ceil(8 / 3) = 3 batches: two of 3.00
  // and a last of 2.00. An even split gives three batches of 8 / 3 = 2.67. The continuous mode
  // gives a single batch of 8.00. An override of 2 gives 4 batches of 2.00. An override of 0 gives
  // no split, so the count is null and the text keeps only its frame around the volume.
  const std::vector<Case> cases = {
      {"uneven batches", {{"uneven_batches", true}}, 3, "3.00 (2.00)", "2 x 3.00 + 2.00 -> 8.00"},
      {"even batches", {{"uneven_batches", false}}, 3, "2.67", "3 x 2.67 -> 8.00"},
      {"continuous", {{"continuous_mode", true}}, 1, "8.00", "1 x 8.00 -> 8.00"},
      {"override below the mixer", {{"batch_volume_limit_override", 2.0}}, 4, "2.00",
       "4 x 2.00 -> 8.00"},
      {"override 0: no split", {{"batch_volume_limit_override", 0}}, nullptr, "", " x  -> 8.00"},
  };
  const ManagerState s = plant();
  for (const auto& c : cases) {
    const Value f = fill(s, c.input);
    EXPECT_EQ(f["batch_count"], c.want_count) << c.name;
    EXPECT_EQ(f["batch_volume_str"], c.want_volume_str) << c.name;
    EXPECT_EQ(f["batches_str"], c.want_batches_str) << c.name;
    EXPECT_EQ(f["order_volume_str"], "8.00") << c.name;
  }
}

TEST(FillData, DisplayUnit) {
  struct Case {
    const char* name;
    std::string mode;
    double want_mult;
    double want_flush;
  };
  // With no split input the split is even, so a batch is b = 8 / 3 m3. The 20 kg flush per batch
  // shows as 20 / b = 7.5 kg per m3, as 20 kg per batch, and as 3 x 20 = 60 kg for the whole
  // order. Weights are multiplied by 1, by b, or by the order's 8 m3.
  const double b = 8.0 / 3;
  const std::vector<Case> cases = {
      {"per m3", "recipe", 1.0, 20.0 / b},
      {"per batch", "batch", b, 20.0},
      {"whole order: three batches' flush", "order", 8.0, 60.0},
      {"unknown unit counts as per m3", "litre", 1.0, 20.0 / b},
  };
  const ManagerState s = plant();
  for (const auto& c : cases) {
    LogCapture log;
    const Value f = fill(s, {{"display_mode", c.mode}});
    EXPECT_EQ(f["display_mode"], c.mode) << c.name;
    EXPECT_NEAR(f["flush_water_disp"].get<double>(), c.want_flush, 1e-9) << c.name;
    const Value& sand = row_named(f["table_rows"], "Sand");
    EXPECT_NEAR(sand["weight_dry"].get<double>(), 1000.0 * c.want_mult, 1e-9) << c.name;
    EXPECT_NEAR(f["more_data_batch_water_mult"].get<double>(),
                f["more_data"]["batch_water"].get<double>() * c.want_mult, 1e-9)
        << c.name;
    // Only the unknown unit is logged; it then displays as per m3 but is still returned as it was
    // given.
    EXPECT_EQ(log.has("unknown display mode litre, setting to 'recipe'"), c.mode == "litre")
        << c.name;
  }
}

// With an override of 0 there is no batch volume, so per-batch display has no multiplier. The
// material tables are empty, the water table holds only its zero total, the _mult keys are left
// out, and the flush shows as its raw 20 kg. The volume weight is 300 + 2 + 1000 + 50 = 1352.
TEST(FillData, NoMultiplier) {
  const Value f = fill(plant(), {{"display_mode", "batch"}, {"batch_volume_limit_override", 0}});
  EXPECT_EQ(f["br_mats"], Value::array());
  EXPECT_EQ(f["more_data"], Value::object());
  EXPECT_EQ(f["table_rows"], Value::array());
  const Value total = {{"temp", nullptr},  {"weight", 0.0},  {"_liquids", nullptr},
                       {"_solids", nullptr}, {"bck", "#bbeeff"}, {"temp_str", ""},
                       {"weight_str", "0.00"}};
  EXPECT_EQ(f["table_rows_waters"], Value::array({total}));
  for (const char* key : {"more_data_batch_water_mult", "more_data_batch_water_corr_mult",
                          "more_data_water_in_aggregates_mult", "more_data_water_in_admixtures_mult",
                          "more_data_batch_water_reduced_mult", "more_data_solids_corrected_mult"})
    EXPECT_FALSE(f.contains(key)) << key;
  EXPECT_EQ(f["flush_water_disp"], 20.0);
  EXPECT_EQ(f["more_data_water_to_cement_ratio"], nullptr);
  EXPECT_EQ(f["volume_weight"], 1352.0);  // dry materials only
}

// Rows come ordered as aggregate, cement and addition, then admixture, each with its type's letter
// and colour. The slightly negative moisture stays in the row as read, but its text shows no minus
// sign. silo is the number of AggregateSilo1.
TEST(FillData, TableRows) {
  ManagerState s = plant();
  s.readings.moistures["AggregateSilo1"] = -0.001;
  // Banning the clean water sets its weight to 0, so all the recipe's water comes from the
  // recycled water.
  const Value f = fill(s, {{"banned_waters", {"Clean"}}});
  std::vector<std::string> names, letters, colours;
  for (const auto& r : f["table_rows"]) {
    names.push_back(r["name"]);
    letters.push_back(r["letter"]);
    colours.push_back(r["bck"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Sand", "CEM", "Ash", "Plast"}));
  EXPECT_EQ(letters, (std::vector<std::string>{"K", "C", "C", "P"}));
  EXPECT_EQ(colours, (std::vector<std::string>{"#ffddaa", "#dddddd", "#dddddd", "#ffbbcc"}));
  const Value& sand = f["table_rows"][0];
  EXPECT_EQ(sand["moisture"], -0.001);
  EXPECT_EQ(sand["moisture_str"], "0.00");
  EXPECT_EQ(sand["silo"], 1);

  const Value& waters = f["table_rows_waters"];
  ASSERT_EQ(waters.size(), 3u);  // two waters and the total
  const Value& clean = row_named(waters, "Clean");
  EXPECT_EQ(clean["is_banned"], true);
  EXPECT_EQ(clean["weight"], 0.0);
  EXPECT_EQ(clean["temp_str"], "40.0");  // one decimal outside the legacy mode
  EXPECT_EQ(clean["density_cur_str"], "1.00");
  const Value& recycled = row_named(waters, "Recycled");
  EXPECT_EQ(recycled["is_banned"], false);
  EXPECT_EQ(recycled["density_cur"], 1.1);
  EXPECT_EQ(recycled["weight_orig_str"], "100.00");
  const double sum = clean["weight"].get<double>() + recycled["weight"].get<double>();
  // The total row comes last and sums the water weights; the same sum is water_sum_corr, and its
  // temperature is the mix's final water temperature.
  EXPECT_EQ(waters[2]["weight"], sum);
  EXPECT_EQ(f["water_sum_corr"], sum);
  EXPECT_EQ(waters[2]["temp"], f["more_data"]["water_final_temperature"]);
  // The volume weight is the dry 1352 plus the waters.
  EXPECT_NEAR(f["volume_weight"].get<double>(), 1352.0 + sum, 1e-9);
  EXPECT_EQ(f["k_ratio_str"], "0.40");

  // The legacy water mode shows temperatures with two decimals.
  s.settings.legacy_water = true;
  EXPECT_EQ(row_named(fill(s)["table_rows_waters"], "Clean")["temp_str"], "40.00");
}

// A target stored on the order is used when the input lacks the key, but an explicit null for
// water_temperature clears the target for this call only. To reach 30 C from 40 C and 10 C water,
// some clean water is needed.
TEST(FillData, GivenNullWaterTemperatureMeansNoTarget) {
  ManagerState s = plant();
  s.order_params["A1"].water_temperature = 30;
  const Value stored = fill(s);
  const Value cleared = fill(s, {{"water_temperature", nullptr}});
  EXPECT_EQ(stored["water_temperature"], 30);
  EXPECT_EQ(cleared["water_temperature"], nullptr);
  // With a target the warm clean water keeps the mix at 30 C; without one
  // the liquid goes to the recycled water.
  EXPECT_GT(row_named(stored["table_rows_waters"], "Clean")["weight"].get<double>(), 1.0);
  EXPECT_LT(row_named(cleared["table_rows_waters"], "Clean")["weight"].get<double>(), 0.01);
  // A given null in another key counts as not given.
  EXPECT_EQ(fill(s, {{"display_mode", nullptr}})["display_mode"], "recipe");
}

// Water correction comes from the order, while the solids correction and batch moisture come from
// recipe defaults; set_default_for_recipe returns a new state, so s is reassigned.
TEST(FillData, TypedValuesWinOverStoredOnes) {
  ManagerState s = plant();
  s.order_params["A1"].water_correction = 4;
  s = set_default_for_recipe(s, "R1", "solids_correction", 2.5);
  s = set_default_for_recipe(s, "R1", "batch_moisture", 3.0);
  const Value stored = fill(s);
  EXPECT_EQ(stored["water_correction"], 4.0);
  EXPECT_EQ(stored["solids_correction"], 2.5);
  EXPECT_EQ(stored["batch_moisture"], 3.0);
  EXPECT_EQ(stored["batch_correction"], "none");

  const Value typed = fill(s, {{"water_correction", -7.5}, {"solids_correction", 0},
                               {"batch_moisture", 1.5}, {"batch_correction", "next"}});
  EXPECT_EQ(typed["water_correction"], -7.5);
  EXPECT_EQ(typed["solids_correction"], 0);
  EXPECT_EQ(typed["batch_moisture"], 1.5);
  EXPECT_EQ(typed["batch_correction"], "next");
  // The corrected batch water follows the typed correction: going from +4 to -7.5 lowers it by 4 -
  // (-7.5) = 11.5.
  EXPECT_EQ(typed["more_data"]["batch_water_corr"].get<double>(),
            stored["more_data"]["batch_water_corr"].get<double>() - 11.5);
  // The stored order is untouched.
  EXPECT_EQ(s.order_params.at("A1").water_correction->value(), 4.0);
}

// Any page may send anything: a member of the wrong kind is refused as the
// dialog's result refuses it (logged, the stored value used), and the dialog
// still gets its data.
TEST(FillData, BadlyTypedInputIsRefusedAndTheStoredValueUsed) {
  ManagerState s = plant();
  s.order_params["A1"].water_correction = 4;
  s.order_params["A1"].water_temperature = 30;
  // Banned waters are also a recipe default, so a refused list must fall back to ["Clean"].
  s = set_default_for_recipe(s, "R1", "banned_waters", Value::array({"Clean"}));
  s = set_default_for_recipe(s, "R1", "solids_correction", 2.5);
  s = set_default_for_recipe(s, "R1", "batch_moisture", 3.0);
  const Value stored = fill(s);
  struct Case {
    const char* key;
    Value value;
    const char* log;
  };
  // Each case sends one member of the wrong kind. The log line names the key and shows the value
  // as JSON, followed by a reason in parentheses for most keys.
  const Case cases[] = {
      {"water_correction", "5", R"(water_correction = "5" (not a number))"},
      {"banned_waters", 7, "banned_waters = 7 (not a list of names)"},
      {"banned_waters", Value::array({"Clean", 3}), R"(banned_waters = ["Clean", 3])"},
      {"water_temperature", "hot", "water_temperature = \"hot\" (not a number)"},
      {"batch_volume_limit_override", "2", "batch_volume_limit_override = \"2\""},
      {"uneven_batches", "yes", "uneven_batches = \"yes\" (not a flag)"},
      {"continuous_mode", Value::array({1}), "continuous_mode = [1] (not a flag)"},
      {"recycled_water_disabled", "no", "recycled_water_disabled = \"no\""},
      {"batch_correction", 1, "batch_correction = 1 (not a text)"},
      {"solids_correction", Value::object(), "solids_correction = {} (not a number)"},
      {"batch_moisture", true, "batch_moisture = true (not a number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + std::string(" ") + c.log);
    LogCapture log;
    const Value got = fill(s, {{c.key, c.value}});
    EXPECT_TRUE(log.has(std::string("warning: get_fill_data: refusing input ") + c.log))
        << log.text();
    // An answer equal to the stored one shows that the refused value changed nothing, not even the
    // texts.
    EXPECT_EQ(got, stored);
  }
  // A display mode of another kind counts as an unknown unit: per m3.
  LogCapture log;
  // A display mode that is not a text is logged as an unknown unit and echoed as it was given;
  // after putting "recipe" back, the answer matches the stored one, so the weights were per m3.
  const Value got = fill(s, {{"display_mode", 5}});
  EXPECT_TRUE(log.has("error: unknown display mode 5, setting to 'recipe'")) << log.text();
  EXPECT_EQ(got["display_mode"], 5);
  Value same = got;
  same["display_mode"] = "recipe";
  EXPECT_EQ(same, stored);
}

// A display or correction mode this version does not know, saved by
// another version or typed, shows as it was written: the weights are per m3,
// and a saved correction mode makes a problem of the order.
TEST(FillData, UnknownModesShowAsWritten) {
  ManagerState s = plant();
  const Value known = fill(s);
  // from_text keeps a text with no known mode as it was written, both for the state's display mode
  // and for the order's correction mode.
  s.display_mode = OrUnknown<DisplayMode>::from_text("liters");
  s.order_params["A1"].batch_correction = OrUnknown<CorrectionMode>::from_text("previous");
  LogCapture log;
  const Value got = fill(s);
  EXPECT_TRUE(log.has("error: unknown display mode liters, setting to 'recipe'")) << log.text();
  EXPECT_EQ(got["display_mode"], "liters");
  EXPECT_EQ(got["br_mats"], known["br_mats"]);
  EXPECT_EQ(got["batch_correction"], "previous");
  // An unknown correction mode saved on the order becomes the order's only problem and names the
  // mode.
  EXPECT_EQ(got["problems"], Value::array({"{unknown_batch_correction}: previous"}));
  // A typed unknown correction mode is echoed as well.
  EXPECT_EQ(fill(s, {{"batch_correction", "sideways"}})["batch_correction"], "sideways");
}

TEST(FillData, Buttons) {
  struct Case {
    const char* name;
    std::optional<std::string> state;
    std::vector<std::int64_t> sent, completed;
    bool paused = false;
    bool problem = false;
    Value input = Value::object();
    std::set<std::string> want;
    Value want_delete_info = nullptr;
    Value want_produce_info = nullptr;
  };
  // A waiting order may be produced or deleted, and a ready one returned or deleted. In
  // production, return is offered while a batch is left to send; once all are sent and one is not
  // yet completed, no button is offered and delete_info says why. An order with a problem or on a
  // paused channel may only be deleted. An order with a sent batch that is not completed gets no
  // buttons even without a split.
  const std::vector<Case> cases = {
      {"waiting", std::nullopt, {}, {}, false, false, {}, {"produce", "delete"}},
      {"ready", "ready", {}, {}, false, false, {}, {"return", "delete"}},
      {"production, one batch left to send", "production", {1, 2}, {1, 2}, false, false, {},
       {"return"}},
      {"production, all sent, last in the mixer", "production", {1, 2, 3}, {1, 2}, false, false,
       {}, {}, "{batches_still_in_progress}"},
      {"flagged for deletion", "delete", {}, {}, false, false, {}, {"return"}},
      {"with a problem", std::nullopt, {}, {}, false, true, {}, {"delete"}},
      {"paused channel", std::nullopt, {}, {}, true, false, {}, {"delete"}, nullptr,
       "{system_paused}"},
      // No split for these values, but the sent batch is still in the plant.
      {"returned order with a batch out, no split", std::nullopt, {1}, {}, false, false,
       {{"batch_volume_limit_override", 0}}, {}, "{batches_still_in_progress}"},
  };
  for (const auto& c : cases) {
    ManagerState s = plant();
    OrderParameters& o = s.order_params["A1"];
    o.state = from_saved_text<OrderState>(c.state);
    o.batches_sent = c.sent;
    o.batches_completed = c.completed;
    // Without a correction mode the order has a problem.
    if (c.problem) o.batch_correction.reset();
    ChannelControl ch = new_channel_control("to", "from");
    // Operation 0 is a paused channel and 1 a running one; the channel replaces the state's
    // "default" one.
    ch._operation = c.paused ? 0 : 1;
    s.channels_control["default"] = ch;

    const Value f = fill(s, c.input);
    std::set<std::string> got;
    for (const auto& b : f["enabled_buttons"]) got.insert(b.get<std::string>());
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(f.value("delete_info", Value()), c.want_delete_info) << c.name;
    EXPECT_EQ(f.value("produce_info", Value()), c.want_produce_info) << c.name;
    // Besides the case with a problem, an override of 0 also leaves problems, since it gives no
    // split.
    EXPECT_EQ(f["problems"].empty(), !c.problem && !c.input.contains("batch_volume_limit_override"))
        << c.name << ": " << f["problems"].dump();
  }
}

// Once a batch of the order was sent, the dialog shows the split the order
// was confirmed with, whatever values it sends, and says why.
TEST(FillData, SplitOfAnOrderWithSentBatchesStays) {
  // The confirmed split is 4 batches of 2 m3 with batch 1 sent; the override and uneven flag in
  // the input are ignored, and the next batch is 2.
  ManagerState s = plant();
  OrderParameters& o = s.order_params["A1"];
  o.batch_count = 4;
  o.batch_volume = 2.0;
  o.batches_sent = {1};
  const Value f = fill(s, {{"batch_volume_limit_override", 1.0}, {"uneven_batches", true}});
  EXPECT_EQ(f["batch_count"], 4);
  EXPECT_EQ(f["batches_str"], "4 x 2.00 -> 8.00");
  EXPECT_EQ(f["split_info"], "{split_fixed}");
  EXPECT_EQ(f["batch_next"], 2);
  s.order_params["A1"].batches_sent.clear();  // nothing sent: the values decide
  // With nothing sent, an override of 1 gives 8 / 1 = 8 batches, and no split_info is given.
  EXPECT_EQ(fill(s, {{"batch_volume_limit_override", 1.0}})["batch_count"], 8);
  EXPECT_FALSE(fill(s).contains("split_info"));
}

// The next batch is the lowest number of the 3 batches (8 / 3 m3, rounded up) not yet sent: 1 at
// first, then 2 after batches 1 and 3 were sent, and null once all three were sent.
TEST(FillData, NextBatch) {
  ManagerState s = plant();
  EXPECT_EQ(fill(s)["batch_next"], 1);
  s.order_params["A1"].batches_sent = {1, 3};
  EXPECT_EQ(fill(s)["batch_next"], 2);
  s.order_params["A1"].batches_sent = {1, 2, 3};
  EXPECT_EQ(fill(s)["batch_next"], nullptr);
}

TEST(FillData, EmptyAnswersAreLogged) {
  const ManagerState s = plant();
  const Value input = Value::object();
  struct Case {
    const char* name;
    const ManagerState* state;
    std::string id;
    const Value* input;
    std::string want_log;
  };
  // Each missing piece gives an empty object and an error log; a null state is logged under
  // the_manager, not get_fill_data.
  const std::vector<Case> cases = {
      {"no state", nullptr, "A1", &input, "error: the_manager: input_data is None!"},
      {"no input", &s, "A1", nullptr, "error: get_fill_data: input_data is None!"},
      {"no order", &s, "B9", &input,
       "error: get_fill_data: order_params for B9 is None - this is weird!"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(get_fill_data(c.state, c.id, c.input), Value::object()) << c.name;
    EXPECT_TRUE(log.has(c.want_log)) << c.name << ": " << log.text();
  }
}

// Without the order's Volume, or without any batch limit (no mixer in the structure, no recipe
// limit and no override), get_fill_data throws Error instead of returning data.
TEST(FillData, FailsWithoutVolumeOrLimit) {
  ManagerState no_volume = plant();
  no_volume.order_params["A1"]._order =
      no_volume.order_params["A1"]._order.with([](Value& r) { r.erase("Volume"); });
  ManagerState no_limit = plant();
  // Mixer1 is the plant's only mixer, so erasing it removes the last source of a limit.
  no_limit.plant = edited(*no_limit.plant, [&](PlantLayout& l) { l.structure.erase("Mixer1"); });
  struct Case {
    const char* name;
    const ManagerState& state;
    Value input;
  };
  const std::vector<Case> cases = {
      {"no volume", no_volume, Value::object()},
      {"no limit anywhere", no_limit, Value::object()},
  };
  for (const auto& c : cases) EXPECT_THROW(fill(c.state, c.input), Error) << c.name;
  // An override alone is a limit.
  EXPECT_EQ(fill(no_limit, {{"batch_volume_limit_override", 2.0}})["batch_count"], 4);
}

}  // namespace
}  // namespace dunra::fill_data_test
