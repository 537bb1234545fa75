// Operator actions on a state built in memory: confirming orders and the
// queue order it gives, the water correction buttons and their recipe
// defaults, the order dialog's results, moves, and everything a client may
// send wrong (refused with a warning, never stored, never ending the loop).
#include "dunramanager/actions.hpp"

#include <gtest/gtest.h>

#include "dunralib/formats/ini.hpp"
#include "dunramanager/intake.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/order_lifecycle.hpp"
#include "dunramanager/state_file.hpp"
#include "log_capture.hpp"
#include "test_util.hpp"

namespace dunra::actions_test {
namespace {

using testing::LogCapture;

// Recipe R1 with a batch limit of 2.0 and no warm water. extra is merged first, then materials is
// reset to an empty list, so extra cannot supply materials.
Value recipe(Value extra = Value::object()) {
  Value r = {{"Number", "R1"}, {"Batch_Volume_Limit", 2.0}, {"Warm_Water", 0}};
  r.update(extra);
  r["materials"] = Value::array();
  return r;
}

// An order of the given volume under recipe rec, correcting the remaining batches.
OrderParameters order(const std::string& number, double volume, Value rec = recipe()) {
  OrderParameters o;
  o._order = Value{{"Number", number}, {"Volume", volume}};
  o._recipe = std::move(rec);
  o.batch_correction = CorrectionMode::kRemaining;
  return o;
}

// An empty state stands for a waiting order. The tests below expect a waiting order to have no
// state at all.
const std::optional<OrderState> kWaiting;

// A state with the given orders queued in this order, each in its state.
ManagerState queued(const std::vector<std::pair<std::string, std::optional<OrderState>>>& orders) {
  // A fresh state whose only mixer holds 3.0 m3. edited hands the layout to the lambda and returns
  // the changed layout.
  ManagerState s = new_manager_state("dis", "man");
  s.plant = edited(*s.plant, [&](PlantLayout& l) {
    l.structure = {{"Mixer1", {{"volume", 3.0}}}};
  });
  // Every order gets 5.0 m3 and the default recipe, is keyed by its id and joins the queue in the
  // order given.
  for (const auto& [id, st] : orders) {
    OrderParameters o = order(id, 5.0);
    if (st) o.state = *st;
    s.order_params[id] = o;
    s.queue.push_back(id);
  }
  return s;
}

// The batch split as the order dialog sends it. A null last volume means no separate last batch.
Value split(Value count, Value volume, Value last) {
  return {{"batch_count", std::move(count)}, {"batch_volume", std::move(volume)},
          {"batch_volume_last", std::move(last)}};
}

using Queue = std::vector<std::string>;

// A confirmed order moves ahead of waiting ones but stays behind confirmed ones. W1, confirmed
// after W2, keeps second place. P, in production, stays first.
TEST(Produce, ReadyOrdersPassWaitingOnesButNeverTheOrderInProduction) {
  ManagerState s = queued({{"W1", kWaiting}, {"W2", kWaiting}});
  s = manager_add_to_produce(std::move(s), "W2", Value::object());
  EXPECT_EQ(s.queue, (Queue{"W2", "W1"}));
  s = manager_add_to_produce(std::move(s), "W1", Value::object());
  EXPECT_EQ(s.queue, (Queue{"W2", "W1"}));
  EXPECT_EQ(s.order_params.at("W1").state, OrderState::kReady);

  ManagerState p = queued({{"P", OrderState::kProduction}, {"W", kWaiting}, {"R", kWaiting}});
  p = manager_add_to_produce(std::move(p), "R", Value::object());
  EXPECT_EQ(p.queue, (Queue{"P", "R", "W"}));
}

TEST(Produce, WithoutDataUsesTheRecipeLimitAndTheMixerButNotTheOverride) {
  LogCapture log;
  ManagerState s = queued({{"A", kWaiting}});
  // The override and the recipe default are set to see which of them a confirm without data uses.
  s.order_params.at("A").batch_volume_limit_override = 1.0;
  s.defaults_by_recipe = {{"R1", {{"water_correction", 4}}}};
  s = manager_add_to_produce(std::move(s), "A", Value::object());
  const OrderParameters& o = s.order_params.at("A");
  EXPECT_EQ(o.state, OrderState::kReady);
  EXPECT_EQ(o.batch_count, 3);  // 5.0 m3 under the recipe's 2.0, not the override's 1.0
  // 5.0 m3 in batches of at most 2.0 needs 3 batches of equal size, each 5.0 / 3 ≈ 1.667.
  EXPECT_DOUBLE_EQ(o.batch_volume->value(), 5.0 / 3);
  // With no last-batch volume, every batch has the same size.
  EXPECT_FALSE(o.batch_volume_last.has_value());
  ASSERT_TRUE(o.water_correction);  // fixed from the recipe default
  EXPECT_TRUE(o.water_correction->is_integer());
  EXPECT_EQ(o.water_correction->integer(), 4);
  EXPECT_TRUE(log.has("info: no data specified, calculating new ones"));
  // The action's log line shows the computed split with full double precision and the fixed
  // correction.
  EXPECT_TRUE(log.has("info: fixing batch data for A"));
  EXPECT_TRUE(log.has("info: action produce on A: batch_count 3, batch_volume 1.6666666666666667, "
                      "batch_volume_last null, water_correction 4"));
}

// Simulates production: batches 1 and 2 sent, batch 1 dosed, cement use recorded. The order is
// then returned and confirmed again.
TEST(Produce, ASecondConfirmAfterAReturnKeepsTheSentBatches) {
  ManagerState s = queued({{"A", kWaiting}});
  s = manager_add_to_produce(std::move(s), "A", split(3, 2.5, 1.0));
  s.order_params.at("A").state = OrderState::kProduction;
  s.order_params.at("A").batches_sent = {1, 2};
  s.order_params.at("A").batches_dosed = {1};
  s.order_params.at("A").stats = NumberMap{{"Cement1", 520.0}};
  s = manager_return_order(std::move(s), "A");
  s = manager_add_to_produce(std::move(s), "A", split(3, 2.5, 1.0));
  const OrderParameters& o = s.order_params.at("A");
  EXPECT_EQ(o.state, OrderState::kReady);
  // The second confirm keeps the progress from before the return.
  EXPECT_EQ(o.batches_sent, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(o.batches_dosed, (std::vector<std::int64_t>{1}));
  EXPECT_DOUBLE_EQ(o.stats->at("Cement1").value(), 520.0);
  EXPECT_DOUBLE_EQ(o.batch_volume_last->value(), 1.0);
}

// Each case must leave A's state, split and correction as they were and log why it was not
// produced. X, in production, sits ahead of A.
TEST(Produce, RefusesUnusableBatchDataAndOrdersAlreadyGone) {
  struct Case {
    std::string name;
    std::optional<OrderState> state;  // of the order
    Value data;
  };
  const std::vector<Case> cases = {
      {"count missing", kWaiting, {{"batch_volume", 2.0}, {"batch_volume_last", nullptr}}},
      {"last missing", kWaiting, {{"batch_count", 2}, {"batch_volume", 2.0}}},
      {"count 0", kWaiting, split(0, 2.0, nullptr)},
      {"count 2.5", kWaiting, split(2.5, 2.0, nullptr)},
      {"count as text", kWaiting, split("3", 2.0, nullptr)},
      {"count null", kWaiting, split(nullptr, 2.0, nullptr)},
      {"volume 0", kWaiting, split(2, 0.0, nullptr)},
      {"volume negative", kWaiting, split(2, -1.0, nullptr)},
      {"volume as text", kWaiting, split(2, "2.0", nullptr)},
      {"last negative", kWaiting, split(2, 2.0, -0.5)},
      {"last as text", kWaiting, split(2, 2.0, "x")},
      {"in production", OrderState::kProduction, split(2, 2.0, nullptr)},
      {"flagged delete", OrderState::kDelete, split(2, 2.0, nullptr)},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ManagerState s = queued({{"X", OrderState::kProduction}, {"A", c.state}});
    s = manager_add_to_produce(std::move(s), "A", c.data);
    const OrderParameters& o = s.order_params.at("A");
    EXPECT_EQ(o.state, c.state) << c.name;
    EXPECT_FALSE(o.batch_count.has_value()) << c.name;
    EXPECT_FALSE(o.water_correction.has_value()) << c.name;
    EXPECT_TRUE(log.has("warning: not producing A: ")) << c.name << "\n" << log.text();
  }
  // An order without a volume has no split to compute.
  ManagerState s = queued({{"A", kWaiting}});
  // _order is replaced by a copy without Volume. with applies the lambda to a copy and returns it.
  s.order_params.at("A")._order =
      s.order_params.at("A")._order.with([](Value& r) { r.erase("Volume"); });
  s = manager_add_to_produce(std::move(s), "A", Value());
  // Without a volume the confirm does nothing, and A stays waiting.
  EXPECT_FALSE(s.order_params.at("A").state.has_value());
  // A whole count written as 3.0 is a count of 3.
  s = manager_add_to_produce(queued({{"A", kWaiting}}), "A", split(3.0, 2.0, nullptr));
  EXPECT_EQ(s.order_params.at("A").batch_count, 3);
}

TEST(WaterCorrection, ButtonsStartFromTheRecipeDefaultAndStoreIt) {
  struct Case {
    std::string name;
    Value recipe_default;  // null: none stored
    std::int64_t delta;
    Value want;  // the order's correction and the new default, with its kind
  };
  // The result keeps the kind of its operands: integer plus integer stays an integer, and a float
  // default gives a float. For example, 5.5 + 1 = 6.5.
  const std::vector<Case> cases = {
      {"+10 on default 5", 5, 10, 15},
      {"-1 without default", nullptr, -1, -1},
      {"+1 on a dialog's 5.5", 5.5, 1, 6.5},
      {"-10 on default 0", 0, -10, -10},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ManagerState s = queued({{"A", kWaiting}});
    if (!c.recipe_default.is_null())
      s.defaults_by_recipe = {{"R1", {{"water_correction", c.recipe_default}}}};
    s = manager_inc_water_correction(std::move(s), "A", c.delta);
    // Every case must leave a correction on the order, so the dereference is expected to find one.
    const Number got = *s.order_params.at("A").water_correction;
    EXPECT_EQ(got.is_integer(), c.want.is_number_integer()) << c.name;
    EXPECT_EQ(got.value(), c.want.get<double>()) << c.name;
    // The new value also becomes R1's default for later orders.
    EXPECT_EQ(s.defaults_by_recipe["R1"]["water_correction"], c.want) << c.name;
    EXPECT_TRUE(log.has("info: action ")) << c.name;
  }
  // The order's own correction wins over the default; a later press adds to it.
  ManagerState s = queued({{"A", kWaiting}});
  s.defaults_by_recipe = {{"R1", {{"water_correction", 5}}}};
  s.order_params.at("A").water_correction = Number(std::int64_t{-3});
  s = manager_inc_water_correction(std::move(s), "A", 1);
  // -3 + 1 = -2. The default 5 is ignored because the order already has its own value.
  EXPECT_EQ(s.order_params.at("A").water_correction->integer(), -2);
}

TEST(WaterCorrection, SetStoresTheValueAndRefusesNonNumbers) {
  ManagerState s = queued({{"A", kWaiting}});
  s = manager_set_water_correction(std::move(s), "A", -5);
  EXPECT_EQ(s.order_params.at("A").water_correction->integer(), -5);
  EXPECT_EQ(s.defaults_by_recipe["R1"]["water_correction"], -5);

  LogCapture log;
  // A number sent as text is refused with a warning and the stored -5 stays.
  s = manager_set_water_correction(std::move(s), "A", "12");
  EXPECT_EQ(s.order_params.at("A").water_correction->integer(), -5);
  EXPECT_TRUE(log.has("warning: order A: refusing dialog member water_correction = \"12\""));
  // Unknown ids change nothing.
  const ManagerState before = s;
  s = manager_set_water_correction(std::move(s), "nope", 3);
  s = manager_inc_water_correction(std::move(s), "nope", 1);
  // Only the defaults are compared. An unknown id must not create a default for any recipe.
  EXPECT_EQ(s.defaults_by_recipe, before.defaults_by_recipe);
}

TEST(DialogResult, SaveStoresDefaultsAndLeavesTheOrderState) {
  LogCapture log;
  ManagerState s = queued({{"A", kWaiting}});
  const Value data = {{"water_correction", 7},       {"batch_correction", "next"},
                      {"batch_moisture", 1.5},       {"solids_correction", 3},
                      {"banned_waters", {"Water2"}}, {"uneven_batches", true},
                      {"display_mode", "batch"},     {"batch_volume_limit_override", 1.5}};
  // Result code 4 is save. It stores the members but does not confirm the order.
  s = manager_process_order_dialog_result(std::move(s), "A", 4, data);
  const OrderParameters& o = s.order_params.at("A");
  EXPECT_FALSE(o.state.has_value());
  EXPECT_EQ(o.water_correction->integer(), 7);
  EXPECT_EQ(o.batch_correction, CorrectionMode::kNext);
  EXPECT_TRUE(o.uneven_batches);
  EXPECT_EQ(o.banned_waters, (std::vector<std::string>{"Water2"}));
  EXPECT_DOUBLE_EQ(o.batch_volume_limit_override->value(), 1.5);
  EXPECT_EQ(s.display_mode, DisplayMode::kBatch);
  // Only these five members become recipe defaults. uneven_batches, display_mode and the override
  // stay on the order or the state.
  const Value want = {{"batch_correction", "next"}, {"batch_moisture", 1.5},
                      {"solids_correction", 3},     {"banned_waters", {"Water2"}},
                      {"water_correction", 7}};
  EXPECT_EQ(s.defaults_by_recipe["R1"], want);
  EXPECT_TRUE(log.has("info: user has selected save"));
  EXPECT_TRUE(log.has("info: action order dialog result 4 on A: "));
}

TEST(DialogResult, ProduceFixesTheSplitAndTheDialogsCorrectionWins) {
  ManagerState s = queued({{"W", kWaiting}, {"A", kWaiting}});
  s.defaults_by_recipe = {{"R1", {{"water_correction", 2}}}};
  Value data = split(3, 2.5, 1.0);
  data["water_correction"] = 7.5;
  // Result code 1 confirms with the dialog's split. The dialog's 7.5 replaces the recipe default
  // of 2, and A moves ahead of the waiting W.
  s = manager_process_order_dialog_result(std::move(s), "A", 1, data);
  const OrderParameters& o = s.order_params.at("A");
  EXPECT_EQ(o.state, OrderState::kReady);
  EXPECT_EQ(o.batch_count, 3);
  EXPECT_FALSE(o.water_correction->is_integer());
  EXPECT_EQ(o.water_correction->value(), 7.5);
  EXPECT_EQ(s.queue, (Queue{"A", "W"}));
  // Return and delete through the dialog.
  s = manager_process_order_dialog_result(std::move(s), "A", 2, Value::object());
  EXPECT_FALSE(s.order_params.at("A").state.has_value());
  // Any other code only stores the data.
  s = manager_process_order_dialog_result(std::move(s), "A", 7, {{"water_correction", 1}});
  EXPECT_FALSE(s.order_params.at("A").state.has_value());
  EXPECT_EQ(s.order_params.at("A").water_correction->integer(), 1);
}

// 6 m3 confirmed as 3 x 2.0 and returned after batch 1 was sent: confirmed
// again with another split (batch limit 1.0: 6 x 1.0), the batches must still
// add up to 6 m3, so the split that sized batch 1 stays.
TEST(DialogResult, SplitStaysOnceABatchWasSent) {
  ManagerState s = queued({{"A", kWaiting}});
  s.order_params.at("A")._order =
      s.order_params.at("A")._order.with([](Value& r) { r["Volume"] = 6.0; });
  // The first confirm splits 6.0 m3 into 3 batches of 2.0.
  s = manager_process_order_dialog_result(std::move(s), "A", 1, split(3, 2.0, nullptr));
  // Batch 1 is marked sent and dosed, as production would have done before the return.
  s.order_params.at("A").batches_sent = {1};
  s.order_params.at("A").batches_dosed = {1};
  s = manager_return_order(std::move(s), "A");
  LogCapture log;
  Value data = split(6, 1.0, nullptr);
  data["batch_volume_limit_override"] = 1.0;
  s = manager_process_order_dialog_result(std::move(s), "A", 1, data);
  const OrderParameters& o = s.order_params.at("A");
  EXPECT_EQ(o.state, OrderState::kReady);
  // Despite the new data of 6 x 1.0, the split stays 3 x 2.0, and the log says why.
  EXPECT_EQ(o.batch_count, 3);
  EXPECT_EQ(o.batch_volume->value(), 2.0);
  EXPECT_TRUE(log.has("keeping the batch split of A: 1 of its batches were sent already"));
  // A confirm without data keeps it too.
  s = manager_return_order(std::move(s), "A");
  s = manager_add_to_produce(std::move(s), "A", Value::object());
  EXPECT_EQ(s.order_params.at("A").batch_count, 3);
}

TEST(DialogResult, WaterTemperatureOfAWarmWaterRecipeIsTakenByTheNextOrder) {
  testing::TempDir dir;
  ManagerState s = queued({});
  OrderParameters warm = order("N1", 5.0, recipe({{"Warm_Water", 1}}));
  // The warm-water recipe has no Water_Temperature, so the dialog's 35 is the only temperature.
  warm._recipe = warm._recipe.with([](Value& r) { r.erase("Water_Temperature"); });
  s.order_params["A"] = warm;
  s.queue.push_back("A");
  s = manager_process_order_dialog_result(
      std::move(s), "A", 1, [] { Value d = split(3, 5.0 / 3, nullptr); d["water_temperature"] = 35; return d; }());
  // The confirmed temperature is kept on the order and as the state's last water temperature.
  EXPECT_EQ(s.water_temperature_last->value(), 35.0);
  EXPECT_EQ(s.order_params.at("A").water_temperature->value(), 35.0);

  // A second warm-water order written as an order file on disk.
  testing::write_bytes(dir / "B.ord",
                       "[Order]\nNumber=N2\nVolume=3\n\n[Recipe]\nNumber=R1\nWarm_Water=1\n"
                       "Cement1_Name=c\nCement1_Weight=300\n");
  bool accepted = false;
  // The load returns the new state and whether the order was accepted. The order is keyed by the
  // file's stem, B.
  std::tie(s, accepted) = manager_load_order(std::move(s), (dir / "B.ord").string());
  ASSERT_TRUE(accepted);
  // The loaded order starts with the last temperature set, 35.
  EXPECT_EQ(s.order_params.at("B").water_temperature->value(), 35.0);
}

TEST(DialogResult, RefusesMembersOfTheWrongKind) {
  struct Case {
    std::string name;
    std::string member;
    Value value;
  };
  const std::vector<Case> cases = {
      {"text for a number", "water_correction", "7"},
      {"unknown correction mode", "batch_correction", "all"},
      {"null correction mode", "batch_correction", nullptr},
      {"temperature as text", "water_temperature", "warm"},
      {"override as list", "batch_volume_limit_override", Value::array()},
      {"uneven as number", "uneven_batches", 1},
      {"continuous as text", "continuous_mode", "yes"},
      {"banned waters not a list", "banned_waters", "Water1"},
      {"banned waters with a number", "banned_waters", {"Water1", 2}},
      {"unknown display mode", "display_mode", "liters"},
      {"moisture as object", "batch_moisture", Value::object()},
      {"solids as bool", "solids_correction", true},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ManagerState s = queued({{"A", kWaiting}});
    const ManagerState before = s;
    // A valid batch_moisture travels beside the bad member, to show that the rest of the data is
    // still stored. When the bad member is batch_moisture itself, it travels alone.
    Value data = {{c.member, c.value}, {"batch_moisture", 2.0}};
    if (c.member == "batch_moisture") data = {{c.member, c.value}};
    s = manager_process_order_dialog_result(std::move(s), "A", 4, data);
    EXPECT_TRUE(log.has("warning: order A: refusing dialog member " + c.member + " = "))
        << c.name << "\n" << log.text();
    // A refused member is not stored as a default either.
    EXPECT_FALSE(s.defaults_by_recipe["R1"].contains(c.member)) << c.name;
    // The order's fields and the display mode keep their values; the rest of
    // the data is still stored.
    const OrderParameters& o = s.order_params.at("A");
    const OrderParameters& b = before.order_params.at("A");
    EXPECT_FALSE(o.water_correction.has_value()) << c.name;
    EXPECT_EQ(o.batch_correction, b.batch_correction) << c.name;
    EXPECT_FALSE(o.water_temperature.has_value()) << c.name;
    EXPECT_FALSE(o.batch_volume_limit_override.has_value()) << c.name;
    EXPECT_FALSE(o.uneven_batches) << c.name;
    EXPECT_EQ(o.continuous_mode, b.continuous_mode) << c.name;
    EXPECT_FALSE(o.banned_waters.has_value()) << c.name;
    EXPECT_EQ(s.display_mode, DisplayMode::kRecipe) << c.name;
    if (c.member != "batch_moisture") {
      EXPECT_EQ(s.defaults_by_recipe["R1"]["batch_moisture"], 2.0) << c.name;
    }
  }
}

TEST(DialogResult, NullCorrectionOnlyForOrdersThatAreNotSent) {
  // A confirmed order keeps its correction: shared memory and the batch
  // requests carry it.
  for (const OrderState st : {OrderState::kReady, OrderState::kProduction}) {
    LogCapture log;
    ManagerState s = queued({{"A", st}});
    s.order_params.at("A").water_correction = Number(std::int64_t{3});
    // A null correction on a ready or producing order is refused, and the old 3 stays.
    s = manager_process_order_dialog_result(std::move(s), "A", 4, {{"water_correction", nullptr}});
    SCOPED_TRACE(enum_text(st));
    EXPECT_EQ(s.order_params.at("A").water_correction->integer(), 3);
    // Nothing at all is stored for R1, not even an empty entry.
    EXPECT_FALSE(s.defaults_by_recipe.contains("R1"));
    EXPECT_TRUE(log.has("warning: order A: refusing dialog member water_correction = null"));
  }
  // Produce with a null correction: the produce fixes it, the null is refused.
  ManagerState s = queued({{"A", kWaiting}});
  Value data = split(2, 2.5, nullptr);
  data["water_correction"] = nullptr;
  // The confirm fixes a correction of 0, since there is no recipe default, and the null is
  // refused.
  s = manager_process_order_dialog_result(std::move(s), "A", 1, data);
  EXPECT_EQ(s.order_params.at("A").water_correction->integer(), 0);
  // A waiting order may go back to the recipe's default.
  s = queued({{"A", kWaiting}});
  s.order_params.at("A").water_correction = Number(std::int64_t{3});
  // On a waiting order the null is accepted and clears the correction.
  s = manager_process_order_dialog_result(std::move(s), "A", 4, {{"water_correction", nullptr}});
  EXPECT_FALSE(s.order_params.at("A").water_correction.has_value());
  // Returning a confirmed order with a null correction: it waits afterwards.
  s = queued({{"A", OrderState::kReady}});
  s.order_params.at("A").water_correction = Number(std::int64_t{3});
  // The return makes the order wait first, so the null is then accepted.
  s = manager_process_order_dialog_result(std::move(s), "A", 2, {{"water_correction", nullptr}});
  EXPECT_FALSE(s.order_params.at("A").water_correction.has_value());
}

TEST(DialogResult, ProduceWithDataThatHeldOnlyRefusedMembersDoesNotHappen) {
  LogCapture log;
  ManagerState s = queued({{"A", kWaiting}});
  // The only member is refused, which leaves no data to confirm with, so A stays waiting.
  s = manager_process_order_dialog_result(std::move(s), "A", 1, {{"uneven_batches", "x"}});
  EXPECT_FALSE(s.order_params.at("A").state.has_value());
  EXPECT_TRUE(log.has("warning: not producing A: "));
}

TEST(QueueMove, MovesWithinTheSegmentAndLogsTheNewQueue) {
  LogCapture log;
  ManagerState s =
      queued({{"P", OrderState::kProduction}, {"A", kWaiting}, {"B", kWaiting}, {"C", kWaiting}});
  // Moves happen among the orders after the one in production. Index 0 therefore lands right
  // behind P.
  s = manager_order_queue_move_to(std::move(s), "C", 0);
  EXPECT_EQ(s.queue, (Queue{"P", "C", "A", "B"}));
  EXPECT_TRUE(log.has("info: action order_queue_move_to on C: index 0, queue P, C, A, B"));
  // The order in production and an unknown id are both ignored.
  s = manager_order_queue_move_to(std::move(s), "P", 3);  // not movable
  s = manager_order_queue_move_to(std::move(s), "nope", 0);
  EXPECT_EQ(s.queue, (Queue{"P", "C", "A", "B"}));
}

// Each operator message reaches its own action: the action's line names it,
// with the step or value the message carried.
TEST(Messages, EachOperatorMessageIsCarriedOutByItsAction) {
  // The handler is built with empty settings. Each message is fed to it in turn.
  const MessageHandler handler = manager_message_handler({});
  struct Case {
    Message message;
    const char* line;
  };
  const Case cases[] = {
      {OrderProduce{.id = "A"}, "info: action produce on A: batch_count "},
      {WaterCorrectionStep{.id = "A", .step = WaterStep::kIncTen},
       "info: action inc_ten_water_correction on A: water_correction 0 -> 10\n"},
      {WaterCorrectionStep{.id = "A", .step = WaterStep::kDecTen},
       "info: action dec_ten_water_correction on A: water_correction 10 -> 0\n"},
      {WaterCorrectionStep{.id = "A", .step = WaterStep::kInc},
       "info: action inc_water_correction on A: water_correction 0 -> 1\n"},
      {WaterCorrectionStep{.id = "A", .step = WaterStep::kDec},
       "info: action dec_water_correction on A: water_correction 1 -> 0\n"},
      {SetWaterCorrection{.id = "A", .value = -4},
       "info: action set_water_correction on A: water_correction 0 -> -4\n"},
      {OrderDialogResult{.id = "A", .result = 4, .values = {{"water_correction", 9}}},
       "info: action order dialog result 4 on A: {\"water_correction\": 9}\n"},
      {OrderMoveTo{.id = "A", .index = 0},
       "info: action order_queue_move_to on A: index 0, queue A\n"},
      {OrderReturn{.id = "A"}, "info: action order_return on A: state -> waiting\n"},
      {OrderDelete{.id = "A"}, "info: action order_delete on A: state -> delete\n"},
  };
  // One state is carried through all messages, so each expected line follows from the one before.
  // For example, +10 from 0 gives 10 and -10 brings it back to 0. The set gives -4, the dialog
  // stores 9, and the run ends with return and then delete.
  ManagerState s = queued({{"A", kWaiting}});
  for (const auto& c : cases) {
    LogCapture log;
    s = msg(handler, std::move(s), c.message);
    EXPECT_TRUE(log.has(c.line)) << message_name(c.message) << "\n" << log.text();
  }
  // The last message flagged the order for deletion.
  EXPECT_EQ(s.order_params.at("A").state, OrderState::kDelete);
  // The dialog's 9 remains R1's default. No later message changed the correction.
  EXPECT_EQ(s.defaults_by_recipe["R1"]["water_correction"], 9);
}

}  // namespace
}  // namespace dunra::actions_test
