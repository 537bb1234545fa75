// The queue and plant displays: the label with the truncated signed
// correction, colours by problems and state, the volume text, the estimate
// of seconds until an order is finished, and absent versus false flags.
#include "dunramanager/calc/display.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "recipe_fixture.hpp"
#include "saved_text.hpp"

namespace dunra::display_test {
namespace {

using testing::from_saved_text;
using testing::material;
using testing::recipe_of;

// Builds order parameters from a raw order and recipe; by default the recipe is recipe_of({}),
// which has no materials.
OrderParameters order_with(Value order, Value recipe = recipe_of({})) {
  OrderParameters o;
  o._order = std::move(order);
  o._recipe = std::move(recipe);
  return o;
}

// A state with one queued order "A1".
ManagerState one_order(OrderParameters o) {
  // A fresh state from new_manager_state with the given parameters stored under the only queued
  // id.
  ManagerState s = new_manager_state("dis", "man");
  s.queue = {"A1"};
  s.order_params["A1"] = std::move(o);
  return s;
}

TEST(QueueDisplay, LabelAndVolumeText) {
  struct Case {
    const char* name;
    Value order;
    std::optional<double> water_correction;
    std::string want_text;
    std::string want_volume;
  };
  const std::vector<Case> cases = {
      {"order number, negative correction truncated",
       {{"VehicleIdentificationNumber", ""}, {"Number", "4711"}, {"Volume", 8.0}}, -2.6,
       "4711 (-2)", "8.00 m³"},
      {"zero correction keeps its sign", {{"Number", "4711"}, {"Volume", 8}}, 0.0, "4711 (+0)",
       "8.00 m³"},
      {"small negative truncates to +0", {{"Number", "4711"}, {"Volume", 2.345}}, -0.4,
       "4711 (+0)", "2.35 m³"},
      {"vehicle number first", {{"VehicleIdentificationNumber", "1AB 2345"}, {"Number", "9"}},
       5.9, "1AB 2345 (+5)", ""},
      {"nothing but the id", {{"Number", ""}}, std::nullopt, "A1 (+0)", ""},
      {"volume that is text", {{"Volume", "8"}}, -3.0, "A1 (-3)", ""},
  };
  for (const auto& c : cases) {
    OrderParameters o = order_with(c.order);
    if (c.water_correction) o.water_correction = *c.water_correction;
    const Value rows = prepare_queue_display_data(one_order(o));
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0]["text"], c.want_text) << c.name;
    EXPECT_EQ(rows[0]["order_volume_str"], c.want_volume) << c.name;
    // An order with no correction reports 0.0.
    EXPECT_EQ(rows[0]["water_correction"], c.water_correction.value_or(0.0)) << c.name;
  }
}

TEST(QueueDisplay, ColorAndMovable) {
  struct Case {
    const char* name;
    std::optional<std::string> state;
    std::vector<std::string> problems;
    Value want_color;
    bool want_movable;
  };
  // Any problem gives #ff9999 whatever the state. Without problems, production is green, ready is
  // yellow and delete is red, while a waiting order or an unknown state gets no colour. Only
  // waiting and ready orders are movable.
  const std::vector<Case> cases = {
      {"waiting without problems", std::nullopt, {}, nullptr, true},
      {"waiting with problems", std::nullopt, {"{not_placed}: Sand"}, "#ff9999", true},
      {"production with problems",
       "production",
       {"{bin_overload}: B1 (2.0 > 1)"},
       "#ff9999",
       false},
      {"production", "production", {}, "#aaffaa", false},
      {"ready", "ready", {}, "#ffffaa", true},
      {"delete", "delete", {}, "#ffaaaa", false},
      {"a state another version wrote", "paused", {}, nullptr, false},
  };
  for (const auto& c : cases) {
    OrderParameters o = order_with({{"Number", "1"}});
    // nullopt gives a waiting order with no state, and a text this code does not know, such as
    // "paused", is kept as written.
    o.state = from_saved_text<OrderState>(c.state);
    o.problems = c.problems;
    const Value row = prepare_queue_display_data(one_order(o))[0];
    EXPECT_EQ(row["color"], c.want_color) << c.name;
    EXPECT_EQ(row["movable"], c.want_movable) << c.name;
    // The row repeats the state's text, or null for a waiting order.
    EXPECT_EQ(row["state"], c.state ? Value(*c.state) : Value(nullptr)) << c.name;
    EXPECT_EQ(row["problems"].size(), c.problems.size()) << c.name;
  }
}

// A full row shows where each field comes from: recipe_number is the recipe_of default, null
// entries of the consistency history stay null, and until_finished_s is null because the recipe
// has no durations.
TEST(QueueDisplay, FieldsComeFromTheOrder) {
  Value recipe = recipe_of({});
  recipe["Name"] = "C25/30";
  OrderParameters o = order_with(
      {{"VehicleIdentificationNumber", "1AB"}, {"Comment", "gate 3"}, {"Place", "Brno"}}, recipe);
  o.batch_count = 4;
  o.consistency_history = {Number(120), std::nullopt, Number(118.5)};
  o._consistency_target_str = "S3";
  o.warnings = {"{no_cement_in_recipe}"};
  o.batches_out_of_tolerance = {2, 4};
  const Value row = prepare_queue_display_data(one_order(o))[0];
  const Value want = {{"id", "A1"},
                      {"vehicle_identification_number", "1AB"},
                      {"recipe_number", "R1"},
                      {"recipe_name", "C25/30"},
                      {"order_volume_str", ""},
                      {"order_comment", "gate 3"},
                      {"order_place", "Brno"},
                      {"water_correction", 0.0},
                      {"text", "1AB (+0)"},
                      {"state", nullptr},
                      {"problems", Value::array()},
                      {"warnings", {"{no_cement_in_recipe}"}},
                      {"color", nullptr},
                      {"batch_count", 4},
                      {"consistency_history", {120, nullptr, 118.5}},
                      {"consistency_target_str", "S3"},
                      {"movable", true},
                      {"until_finished_s", nullptr},
                      {"batches_out_of_tolerance", {2, 4}}};
  EXPECT_EQ(row, want);
}

// Rows follow the queue order, not the order of the parameter map. An id with no parameters still
// gets a row, labelled with the id and not movable.
TEST(QueueDisplay, QueueOrderAndOrderWithoutParameters) {
  ManagerState s = new_manager_state("dis", "man");
  s.queue = {"B", "gone", "A"};
  s.order_params["A"] = order_with({{"Number", "1"}});
  s.order_params["B"] = order_with({{"Number", "2"}});
  const Value rows = prepare_queue_display_data(s);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["text"], "2 (+0)");
  EXPECT_EQ(rows[1]["id"], "gone");
  EXPECT_EQ(rows[1]["text"], "gone (+0)");
  EXPECT_EQ(rows[1]["movable"], false);
  EXPECT_EQ(rows[2]["text"], "1 (+0)");
}

// One batch takes Mixing + SemiOpening + Opening + SemiOpening2 = 120 + 5 + 10 + 0 = 135 s. The
// estimate is 135 s times the batches not yet completed, counting distinct completed numbers.
TEST(QueueDisplay, UntilFinished) {
  Value timed = recipe_of({});
  timed["Mixing_Duration"] = 120;
  timed["Mixer_SemiOpening_Duration"] = 5.0;
  timed["Mixer_Opening_Duration"] = 10;  // SemiOpening2 absent: counts 0
  Value limited = timed;
  limited["Batch_Volume_Limit"] = 3.0;
  Value untimed = recipe_of({});
  untimed["Batch_Volume_Limit"] = 3.0;

  struct Case {
    const char* name;
    Value recipe;
    Value order;
    std::optional<std::int64_t> batch_count;
    std::vector<std::int64_t> completed;
    std::optional<double> mixer_volume;
    std::optional<double> want;
  };
  // Case 1 has 8 batches and 3 distinct completions (1, 2, 3), so 5 x 135 = 675. Case 2 has ceil(8
  // / 3) = 3 batches with 1 done, so 2 x 135 = 270. Case 3 has 6 / 2 = 3 batches, so 405. More
  // completions than batches gives 0, never a negative. Without durations, without a volume or
  // count, or without a limit, the estimate is null.
  const std::vector<Case> cases = {
      {"fixed count, one completion reported twice", timed, Value::object(), 8, {1, 2, 2, 3},
       std::nullopt, 675.0},
      {"count from volume and recipe limit", limited, {{"Volume", 8.0}}, std::nullopt, {1},
       std::nullopt, 270.0},
      {"count from volume and mixer", timed, {{"Volume", 6.0}}, std::nullopt, {}, 2.0, 405.0},
      {"more completed than batches", timed, Value::object(), 2, {1, 2, 3}, std::nullopt, 0.0},
      {"no durations", untimed, {{"Volume", 8.0}}, std::nullopt, {}, std::nullopt, std::nullopt},
      {"no volume, no fixed count", limited, Value::object(), std::nullopt, {}, std::nullopt,
       std::nullopt},
      {"no limit known", timed, {{"Volume", 8.0}}, std::nullopt, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    OrderParameters o = order_with(c.order, c.recipe);
    o.batch_count = c.batch_count;
    o.batches_completed = c.completed;
    EXPECT_EQ(until_finished_s(o, c.mixer_volume), c.want) << c.name;
  }
  // Through the display, with the mixer of the state's structure.
  OrderParameters o = order_with({{"Volume", 6.0}}, timed);
  ManagerState s = one_order(o);
  // edited returns a changed copy of the plant; the structure's only mixer, with a volume of 2,
  // gives the same 405 s as the direct call with a mixer volume of 2.
  s.plant = edited(*s.plant, [&](PlantLayout& l) {
    l.structure = {{"Mixer1", {{"_type", "Mixer"}, {"volume", 2.0}}}};
  });
  EXPECT_EQ(prepare_queue_display_data(s)[0]["until_finished_s"], 405.0);
}

// running is true when any channel reports operation 1, false when some channel reported and none
// runs, and null when none reported. stop_after_batch is true when any channel reports true, false
// when some reported, and null otherwise.
TEST(PlantDisplay, AbsentIsNotFalse) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int64_t>> operation;
    std::vector<std::optional<bool>> stop;
    Value want_running;
    Value want_stop;
  };
  const std::vector<Case> cases = {
      {"no channels", {}, {}, nullptr, nullptr},
      {"never reported", {std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}, nullptr,
       nullptr},
      {"one runs", {0, 1}, {false, std::nullopt}, true, false},
      {"runs first, paused second", {1, 0}, {true, false}, true, true},
      {"all paused", {0, std::nullopt}, {false, false}, false, false},
  };
  for (const auto& c : cases) {
    ManagerState s = new_manager_state("dis", "man");
    for (std::size_t i = 0; i < c.operation.size(); ++i) {
      ChannelControl ch = new_channel_control("to", "from");
      ch._operation = c.operation[i];
      ch._stop_after_batch = c.stop[i];
      // Each channel gets its own key, so all of them stay in the state.
      s.channels_control["ch" + std::to_string(i)] = ch;
    }
    const Value want = {{"running", c.want_running}, {"stop_after_batch", c.want_stop}};
    EXPECT_EQ(prepare_plant_display_data(s), want) << c.name;
  }
}

}  // namespace
}  // namespace dunra::display_test
