// The sending pass: which channel gets which batch, the request file's name,
// keys and volumes, the production start notice, the durability of a sent
// batch, the consistency target, the shared-memory flags and the water
// correction written back.
#include "dunramanager/channels/send.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "channel_plant.hpp"
#include "dunralib/formats/ini.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/calc/channel_selection.hpp"
#include "dunramanager/channels/flags.hpp"
#include "log_capture.hpp"

namespace dunra::send_test {
namespace {

namespace fs = std::filesystem;
using testing::ChannelPlant;

constexpr double kNow = 1797400000.0;  // 16.12.2026 05:46:40 UTC, 06:46:40 in Prague

// One empty shared-memory map serves every pass. Being a function-local static, it is built once
// and the returned reference stays valid.
const MemoryShmMap& no_shm() {
  static const MemoryShmMap shm(Value::object());
  return shm;
}

// The pass at kNow; the plant then doses the batch (counted as dosed and the
// channel freed) when `dose` is set.
void pass(ChannelPlant& p, const StateSaver& save = {}) {
  // The state is moved into the pass and replaced by the one it returns. `save` is the callback
  // that the tests below see called once for each sent batch.
  p.state = manager_try_send_batch_requests(std::move(p.state), no_shm(), kNow, {.save = save});
}
// Stands in for the plant: everything sent counts as dosed, and every channel is freed for the
// next pass.
void dose_all(ChannelPlant& p) {
  for (auto& [id, o] : p.state.order_params) o.batches_dosed = o.batches_sent;
  for (auto& [name, c] : p.state.channels_control) c.producing_fn.reset();
}

// The sequence is zero-padded to two digits and never cut, so 7 gives _07 and 112 stays _112.
TEST(BatchRequestPath, SequenceHasAtLeastTwoDigits) {
  struct Case {
    std::int64_t sequence;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{1, "d/A12_01.brq"}, {7, "d/A12_07.brq"},
                                         {12, "d/A12_12.brq"}, {112, "d/A12_112.brq"}})
    EXPECT_EQ(batch_request_path("d", "A12", c.sequence), c.want) << c.sequence;
}

// Zero, absent and older-than-365-day values are dropped. Fewer than three usable values give
// none; otherwise one lowest and one highest are removed and the rest averaged. For example
// 40,42,44,46 leaves 42 and 44, which gives 43.0, and 40,50,41 leaves 41.
TEST(ConsistencyTarget, DropsOneLowestOneHighestAndUnusableValues) {
  const double year = 31536000.0;
  struct Case {
    std::string name;
    std::vector<ConsistencyPair> history;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"four values", {{40, kNow}, {46, kNow}, {42, kNow}, {44, kNow}}, 43.0},
      {"two values give none", {{40, kNow}, {46, kNow}}, std::nullopt},
      {"three values: the middle one", {{40, kNow}, {50, kNow}, {41, kNow}}, 41.0},
      {"zero and absent ignored",
       {{0, kNow}, {std::nullopt, kNow}, {40, kNow}, {42, kNow}}, std::nullopt},
      {"365 days old still counts", {{40, kNow - year}, {42, kNow}, {44, kNow}}, 42.0},
      {"older ignored", {{40, kNow - year - 1}, {42, kNow}, {44, kNow}}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  // The history is checked against the same kNow, so "a year old" is exact to the second.
  for (const auto& c : cases) EXPECT_EQ(calc_consistency_target(c.history, kNow), c.want) << c.name;
}

// With two free channels, the first pass still sends only batch 1, on Mixer1. It also moves the
// order into production and copies the working file to the man directory.
TEST(SendingPass, FirstChannelGetsBatchOneSecondNothing) {
  ChannelPlant p(2);
  p.add_ready_order("A12", "N1", 3, 2.0);
  pass(p);
  const auto& o = p.state.order_params.at("A12");
  EXPECT_EQ(o.state, OrderState::kProduction);
  EXPECT_EQ(o.batches_sent, (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(o.problems.empty()) << o.problems.front();
  EXPECT_EQ(p.state.channels_control.at("Mixer1").producing_fn, "A12");
  EXPECT_FALSE(p.state.channels_control.at("Mixer2").producing_fn);
  EXPECT_TRUE(fs::exists(p.to(1) / "A12_01.brq"));
  EXPECT_FALSE(fs::exists(p.to(1) / "A12_01.brq_"));
  EXPECT_TRUE(fs::is_empty(p.to(2)));
  // The .std file in the man directory is a byte copy of the dispatch program's .que file.
  EXPECT_EQ(testing::read_bytes(p.man / "A12.std"), testing::read_bytes(p.dis / "A12.que"));
  // Undosed: the next pass sends nothing, on either channel.
  p.state.channels_control.at("Mixer1").producing_fn.reset();
  pass(p);
  // Freeing Mixer1 is not enough: batch 1 was never counted as dosed, so batch 2 waits.
  EXPECT_EQ(p.state.order_params.at("A12").batches_sent.size(), 1u);
}

// Three batches: 2.5 for each, except that the fifth argument gives the last one 1.0. The fourth
// pass finds nothing left to send.
TEST(SendingPass, RequestKeysInOrderAndVolumesOfTheLastBatch) {
  ChannelPlant p;
  p.add_ready_order("A12", "N1", 3, 2.5, 1.0);
  for (int i = 0; i < 4; ++i) {
    pass(p);
    dose_all(p);
  }
  EXPECT_EQ(p.state.order_params.at("A12").batches_sent, (std::vector<std::int64_t>{1, 2, 3}));
  struct Case {
    std::string file;
    std::string volume;
  };
  for (const Case& c : std::vector<Case>{{"A12_01.brq", "2.5"}, {"A12_02.brq", "2.5"},
                                         {"A12_03.brq", "1.0"}}) {
    SCOPED_TRACE(c.file);
    DunraConfigParser f(p.to(1) / c.file, "cp1250");
    EXPECT_EQ(f.sections(), (std::vector<std::string>{"Order", "Recipe", "Batch_Request"}));
    EXPECT_EQ(f.get("Batch_Request", "Volume"), c.volume);
    EXPECT_EQ(f.get("Batch_Request", "Total"), "3");
    // With no correction set, Water_Correction is "0". With no history, Consistency_Target is
    // present but empty.
    EXPECT_EQ(f.get("Batch_Request", "Water_Correction"), "0");
    EXPECT_EQ(f.get("Batch_Request", "Consistency_Target"), "");
    EXPECT_EQ(f.get("Batch_Request", "Date"), "16.12.2026");
    EXPECT_EQ(f.get("Batch_Request", "Time"), "06:46:40");
    // t is kNow in whole seconds, while Date and Time are local time.
    EXPECT_EQ(f.get("Batch_Request", "t"), "1797400000");
    std::vector<std::string> keys = f.section("Batch_Request").keys();
    const std::vector<std::string> head = {
        "Date", "Time", "Sequence", "Batch_Moisture", "Total", "Volume", "ContinuousMode",
        "Batch_Volume_Limit", "Water_Correction", "Water_Temperature",
        "Water_Temperature_Calculated", "Aggregate1_Name"};
    // Stops here so the indexing below cannot run past a short key list.
    ASSERT_GE(keys.size(), head.size() + 2);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + head.size()), head);
    // t and Consistency_Target are always the last two keys, after the material keys.
    EXPECT_EQ(keys[keys.size() - 2], "t");
    EXPECT_EQ(keys.back(), "Consistency_Target");
  }
}

// The value is written in the form it was set in: integer 5 gives "5", 2.5 gives "2.5" and a
// recipe default of 3.0 gives "3.0". With nothing set it gives "0".
TEST(SendingPass, WaterCorrectionKeepsTheFormItWasSetIn) {
  struct Case {
    std::string name;
    std::optional<Number> own;
    Value recipe_default;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"integer", Number(5), nullptr, "5"},
      {"number", Number(2.5), nullptr, "2.5"},
      {"recipe default", std::nullopt, 3.0, "3.0"},
      {"none", std::nullopt, nullptr, "0"},
  };
  for (const auto& c : cases) {
    ChannelPlant p;
    p.add_ready_order("A1", "N1", 1, 2.0).water_correction = c.own;
    // set_default_for_recipe returns a new state, so it is assigned back.
    if (!c.recipe_default.is_null())
      p.state = set_default_for_recipe(std::move(p.state), "R1", "water_correction",
                                       c.recipe_default);
    pass(p);
    DunraConfigParser f(p.to(1) / "A1_01.brq", "cp1250");
    EXPECT_EQ(f.get("Batch_Request", "Water_Correction"), c.want) << c.name;
  }
}

TEST(SendingPass, ConsistencyTargetFromTheRecipesHistory) {
  ChannelPlant p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  auto& h = p.state.consistency_history_by_recipe_and_volume["R1"];
  h["2.00"] = {{40, kNow}, {42, kNow}, {44, kNow}, {46, kNow}};
  h["2.50"] = {{10, kNow}, {10, kNow}, {10, kNow}};
  pass(p);
  DunraConfigParser f(p.to(1) / "A1_01.brq", "cp1250");
  EXPECT_EQ(f.get("Batch_Request", "Consistency_Target"), "43.0");
  // The pass also stores the target text on the order, in the same form as in the file.
  EXPECT_EQ(p.state.order_params.at("A1")._consistency_target_str, "43.0");
}

// A1 has a problem and is the first candidate, so A2 waits even though both channels are free. A1
// is not started either, so no .std file is written.
TEST(SendingPass, OrdersBehindTheFirstCandidateWaitAndProblemsBlock) {
  ChannelPlant p(2);
  p.add_ready_order("A1", "N1", 2, 2.0);
  p.add_ready_order("A2", "N2", 2, 2.0);
  // Sand is no longer placed: A1 has a problem and holds both channels.
  p.state.plant =
      edited(*p.state.plant, [&](PlantLayout& l) { l.placements.erase("AggregateSilo1"); });
  pass(p);
  EXPECT_EQ(p.state.order_params.at("A1").problems,
            (std::vector<std::string>{"{not_placed}: Sand"}));
  EXPECT_TRUE(p.state.order_params.at("A2").batches_sent.empty());
  EXPECT_EQ(p.state.order_params.at("A2").state, OrderState::kReady);
  EXPECT_FALSE(fs::exists(p.man / "A1.std"));
}

TEST(SendingPass, WaitingAndDeletedOrdersAreNeverSent) {
  ChannelPlant p;
  // Resetting the state leaves A1 waiting. The delete state on A2 also keeps it from being sent,
  // so only A3 gets batch 1.
  p.add_ready_order("A1", "N1", 2, 2.0).state.reset();
  p.add_ready_order("A2", "N2", 2, 2.0).state = OrderState::kDelete;
  p.add_ready_order("A3", "N3", 2, 2.0);
  pass(p);
  EXPECT_TRUE(p.state.order_params.at("A1").batches_sent.empty());
  EXPECT_TRUE(p.state.order_params.at("A2").batches_sent.empty());
  EXPECT_EQ(p.state.order_params.at("A3").batches_sent, (std::vector<std::int64_t>{1}));
}

// Removing Mixer1's directory makes the write there fail. The failure is logged and Mixer1 stays
// free, while the same pass still sends batch 1 on Mixer2, and the batch is recorded once.
TEST(SendingPass, FailureOnOneChannelLeavesTheOthersGoing) {
  ChannelPlant p(2);
  p.add_ready_order("A1", "N1", 2, 2.0);
  fs::remove_all(p.to(1));  // the first channel's directory vanished
  testing::LogCapture log;
  pass(p);
  EXPECT_TRUE(log.has("error: sending on channel Mixer1 for order A1 failed")) << log.text();
  EXPECT_FALSE(p.state.channels_control.at("Mixer1").producing_fn);
  EXPECT_EQ(p.state.channels_control.at("Mixer2").producing_fn, "A1");
  EXPECT_TRUE(fs::exists(p.to(2) / "A1_01.brq"));
  EXPECT_EQ(p.state.order_params.at("A1").batches_sent, (std::vector<std::int64_t>{1}));
}

// An unknown correction text is kept as text and reported as a problem on the order, not thrown.
// Nothing is sent.
TEST(SendingPass, UnknownCorrectionModeIsAProblemNotAFailure) {
  ChannelPlant p;
  p.add_ready_order("A1", "N1", 2, 2.0).batch_correction =
      OrUnknown<CorrectionMode>::from_text("sideways");
  pass(p);
  const auto& o = p.state.order_params.at("A1");
  EXPECT_TRUE(o.batches_sent.empty());
  EXPECT_EQ(o.problems, (std::vector<std::string>{"{unknown_batch_correction}: sideways"}));
}

// The request is written under a name with "_" appended, then the state is saved, and only then is
// it renamed. At save time the batch already counts as sent and has an error_cor entry for batch
// 1.
TEST(SendingPass, SentBatchIsSavedBeforeTheRequestAppears) {
  ChannelPlant p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  const fs::path final_path = p.to(1) / "A1_01.brq";
  int saves = 0;
  pass(p, [&](const ManagerState& s) {
    ++saves;
    EXPECT_EQ(s.order_params.at("A1").batches_sent, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(s.order_params.at("A1").error_cor.count(1), 1u);
    EXPECT_FALSE(fs::exists(final_path));
    EXPECT_TRUE(fs::exists(final_path.string() + "_"));
  });
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(fs::exists(final_path));
}

// If the save throws, the underscored file is removed and the batch is no longer counted as sent.
// The channel stays free, and the exception's message becomes a problem on the order.
TEST(SendingPass, NothingAppearsWhenTheSentBatchCannotBeSaved) {
  ChannelPlant p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  pass(p, [](const ManagerState&) { throw std::runtime_error("disk full"); });
  EXPECT_TRUE(fs::is_empty(p.to(1)));
  EXPECT_TRUE(p.state.order_params.at("A1").batches_sent.empty());
  EXPECT_FALSE(p.state.channels_control.at("Mixer1").producing_fn);
  EXPECT_EQ(p.state.order_params.at("A1").problems,
            (std::vector<std::string>{"{batch_request_failed}: disk full"}));
}

// A change of any input of the checks makes the cache check the order again;
// a change of anything else does not.
TEST(OrderCheckCache, ChecksAgainExactlyWhenAnInputChanged) {
  // Each case changes either the state or the recycled flag passed to get, and says whether the
  // cached check must run again.
  struct Case {
    std::string name;
    std::function<void(ManagerState&, bool& recycled)> change;
    bool checked_again;
  };
  const auto order = [](ManagerState& s) -> OrderParameters& { return s.order_params.at("A1"); };
  const std::vector<Case> cases = {
      {"nothing", [](ManagerState&, bool&) {}, false},
      {"order volume",
       [&](ManagerState& s, bool&) {
         order(s)._order = order(s)._order.with([](Value& r) { r["Volume"] = 7.0; });
       },
       true},
      {"order volume as an integer",
       [&](ManagerState& s, bool&) {
         order(s)._order = order(s)._order.with([](Value& r) { r["Volume"] = 4; });
       },
       true},
      {"recipe",
       [&](ManagerState& s, bool&) {
         order(s)._recipe = order(s)._recipe.with([](Value& r) { r["Number"] = "R2"; });
       },
       true},
      {"correction mode",
       [&](ManagerState& s, bool&) { order(s).batch_correction = CorrectionMode::kNext; }, true},
      {"water correction", [&](ManagerState& s, bool&) { order(s).water_correction = 2; }, true},
      {"water temperature", [&](ManagerState& s, bool&) { order(s).water_temperature = 30.0; },
       true},
      {"volume limit", [&](ManagerState& s, bool&) { order(s).batch_volume_limit_override = 1.5; },
       true},
      {"uneven batches", [&](ManagerState& s, bool&) { order(s).uneven_batches = true; }, true},
      {"continuous mode", [&](ManagerState& s, bool&) { order(s).continuous_mode = true; }, true},
      {"banned waters",
       [&](ManagerState& s, bool&) { order(s).banned_waters = std::vector<std::string>{"Water"}; },
       true},
      {"order state", [&](ManagerState& s, bool&) { order(s).state = OrderState::kProduction; },
       true},
      {"batches sent", [&](ManagerState& s, bool&) { order(s).batches_sent = {1}; }, true},
      {"structure",
       [](ManagerState& s, bool&) {
         s.plant = edited(*s.plant, [](PlantLayout& l) { l.structure["Mixer1"]["volume"] = 3.0; });
       },
       true},
      {"placements",
       [](ManagerState& s, bool&) {
         s.plant = edited(*s.plant, [](PlantLayout& l) { l.placements.erase("AggregateSilo1"); });
       },
       true},
      {"silo to bin",
       [](ManagerState& s, bool&) {
         s.plant = edited(*s.plant, [&](PlantLayout& l) { l.silo_to_bin[{"Aggregate", 1}] = 2; });
       },
       true},
      {"moisture", [](ManagerState& s, bool&) { s.readings.moistures["AggregateSilo1"] = 4.5; },
       true},
      {"moisture of minus zero",
       [](ManagerState& s, bool&) { s.readings.moistures["AggregateSilo1"] = -0.0; }, true},
      {"temperature", [](ManagerState& s, bool&) { s.readings.temperatures["WaterSilo1"] = 20.0; },
       true},
      {"density",
       [](ManagerState& s, bool&) {
         s.readings.densities["WaterSilo1"] = {1.0, 1.1};
       },
       true},
      {"capacity checks", [](ManagerState& s, bool&) { s.settings.check_capacities = true; }, true},
      {"delay warnings",
       [](ManagerState& s, bool&) { s.settings.show_material_delays_warnings = false; }, true},
      {"multiple cements",
       [](ManagerState& s, bool&) { s.settings.disallow_multiple_cements = true; }, true},
      {"legacy water", [](ManagerState& s, bool&) { s.settings.legacy_water = false; }, true},
      {"internal moisture",
       [](ManagerState& s, bool&) { s.settings.quirk_internal_moisture = true; }, true},
      {"water density", [](ManagerState& s, bool&) { s.settings.quirk_water_density = true; },
       true},
      {"structure file",
       [](ManagerState& s, bool&) { s.settings.structure_hjson_fn = "structure.hjson"; }, true},
      {"recipe defaults",
       [](ManagerState& s, bool&) {
         s = set_default_for_recipe(std::move(s), "R1", "solids_correction", 2);
       },
       true},
      {"recycled water flag", [](ManagerState&, bool& recycled) { recycled = true; }, true},
      {"queue order", [](ManagerState& s, bool&) { s.queue.push_back("A2"); }, false},
      {"dispatch listing", [](ManagerState& s, bool&) { s.dispatch_files_seen["X.que"] = 1.0; },
       false},
      {"last plant check", [](ManagerState& s, bool&) { s._t_last_check = 5.0; }, false},
      {"channel",
       [](ManagerState& s, bool&) { s.channels_control.at("Mixer1").producing_fn = "A9"; }, false},
      {"the order's own problems",
       [&](ManagerState& s, bool&) { order(s).problems = {"{not_placed}: Sand"}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPlant p;
    p.add_ready_order("A1", "N1", 2, 2.0);
    OrderCheckCache cache;
    int checks = 0;
    // The check counts its calls and returns "problem N", so the returned text shows which call's
    // result was served.
    const auto check = [&] {
      ++checks;
      return OrderCheckCache::Result{{"problem " + std::to_string(checks)}, {}};
    };
    bool recycled = false;
    // Each pass begins with begin_pass before get. The second begin_pass sees the changed state.
    cache.begin_pass(p.state);
    EXPECT_EQ(cache.get(p.state, "A1", recycled, check).first[0], "problem 1");
    c.change(p.state, recycled);
    cache.begin_pass(p.state);
    const auto& got = cache.get(p.state, "A1", recycled, check);
    EXPECT_EQ(checks, c.checked_again ? 2 : 1);
    // Whether it comes from the cache or from a fresh check, the result served is the latest one
    // made.
    EXPECT_EQ(got.first[0], "problem " + std::to_string(checks));
  }
}

TEST(OrderCheckCache, AFailedCheckIsNotKept) {
  ChannelPlant p;
  p.add_ready_order("A1", "N1", 2, 2.0);
  OrderCheckCache cache;
  cache.begin_pass(p.state);
  // A check that throws passes the exception to the caller and leaves nothing cached.
  EXPECT_THROW(cache.get(p.state, "A1", false,
                         []() -> OrderCheckCache::Result { throw std::runtime_error("x"); }),
               std::runtime_error);
  int checks = 0;
  // In the same pass the check runs again, and this is its first counted call.
  cache.get(p.state, "A1", false, [&] {
    return OrderCheckCache::Result{{std::to_string(++checks)}, {}};
  });
  EXPECT_EQ(checks, 1);
}

// The sending pass with a cache shows what it would show without one, pass
// after pass, while the plant data change under a waiting order.
TEST(SendingPass, CachedChecksFollowThePlantData) {
  ChannelPlant p;
  // A waiting order is checked on each pass but never sent. This lets its problems be watched
  // across passes without a channel being used.
  p.add_ready_order("A1", "N1", 2, 2.0).state.reset();  // waiting: checked, never sent
  OrderCheckCache cache;
  const auto cached_pass = [&] {
    // The fifth argument lends the cache to the pass, and the cache outlives every call.
    p.state = manager_try_send_batch_requests(std::move(p.state), no_shm(), kNow, {}, &cache);
    return p.state.order_params.at("A1").problems;
  };
  EXPECT_TRUE(cached_pass().empty());
  // The Sand placement is kept so it can be restored later.
  const Value sand = p.state.plant->placements().at("AggregateSilo1");
  p.state.plant =
      edited(*p.state.plant, [&](PlantLayout& l) { l.placements.erase("AggregateSilo1"); });
  EXPECT_EQ(cached_pass(), (std::vector<std::string>{"{not_placed}: Sand"}));
  // A second pass on the same data shows the same problems.
  EXPECT_EQ(cached_pass(), (std::vector<std::string>{"{not_placed}: Sand"}));
  p.state.plant =
      edited(*p.state.plant, [&](PlantLayout& l) { l.placements["AggregateSilo1"] = sand; });
  // Restoring the placement clears the problem, so a stale cached result is not served.
  EXPECT_TRUE(cached_pass().empty());
  // A change to the order itself, not the plant, also reaches the checks.
  p.state.order_params.at("A1").batch_correction = OrUnknown<CorrectionMode>::from_text("sideways");
  EXPECT_EQ(cached_pass(), (std::vector<std::string>{"{unknown_batch_correction}: sideways"}));
}

// A channel is free only when MEMSH_G_Operation is the integer 1 and MEMSH_G_Stop_After_Batch is
// empty text. A float 1.0, a stop value of numeric 0, or either item missing leaves it busy.
TEST(ChannelFlags, ReadingRules) {
  struct Case {
    std::string name;
    Value items;
    bool free;
  };
  const std::vector<Case> cases = {
      {"running", {{"MEMSH_G_Operation", 1}, {"MEMSH_G_Stop_After_Batch", ""}}, true},
      {"paused", {{"MEMSH_G_Operation", 0}, {"MEMSH_G_Stop_After_Batch", ""}}, false},
      {"stop text 1", {{"MEMSH_G_Operation", 1}, {"MEMSH_G_Stop_After_Batch", "1"}}, false},
      {"stop text 0", {{"MEMSH_G_Operation", 1}, {"MEMSH_G_Stop_After_Batch", "0"}}, false},
      {"stop not text", {{"MEMSH_G_Operation", 1}, {"MEMSH_G_Stop_After_Batch", 0}}, false},
      {"stop missing", {{"MEMSH_G_Operation", 1}}, false},
      {"operation missing", {{"MEMSH_G_Stop_After_Batch", ""}}, false},
      {"operation a number", {{"MEMSH_G_Operation", 1.0}, {"MEMSH_G_Stop_After_Batch", ""}}, false},
  };
  for (const auto& c : cases) {
    MemoryShmMap shm(c.items);
    ChannelControl ch = new_channel_control("to", "from");
    // The call returns a state and the channel as read. Only the channel is used, through
    // get_free_channels on a one-entry map.
    auto [s, read] = manager_check_channel_control_shared_memory(ManagerState{}, c.name, ch, shm);
    Dict<ChannelControl> channels;
    channels["M"] = read;
    EXPECT_EQ(get_free_channels(channels).size(), c.free ? 1u : 0u) << c.name;
  }
}

TEST(ChannelFlags, MissingItemIsLoggedOncePerChange) {
  MemoryShmMap shm(Value{{"MEMSH_G_Operation", 1}});
  testing::LogCapture log;
  // Each call gets a fresh ManagerState and a fresh channel control, yet the line is still logged
  // only once, so that memory is kept in neither.
  for (int i = 0; i < 3; ++i)
    manager_check_channel_control_shared_memory(ManagerState{}, "OnceMixer",
                                                new_channel_control("to", "from"), shm);
  const std::string line = "MEMSH_G_Stop_After_Batch missing, channel OnceMixer";
  const std::string text = log.text();
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // Searching past the first occurrence finds no second one.
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
}

TEST(WaterCorrectionToSharedMemory, OrderInProductionElseZero) {
  // The map starts at 7.5 so that writing 0.0 is visible.
  MemoryShmMap shm(Value{{"MEMSH_MA_Water_Correction", 7.5}});
  ChannelPlant p;
  p.add_ready_order("A1", "N1", 2, 2.0).water_correction = 5;
  manager_write_water_correction_to_shared_memory(p.state, shm);
  EXPECT_EQ(shm.read("MEMSH_MA_Water_Correction"), 0.0);  // only "ready"
  p.state.order_params.at("A1").state = OrderState::kProduction;
  manager_write_water_correction_to_shared_memory(p.state, shm);
  // Once the order is in production, its own correction 5 is written.
  EXPECT_EQ(shm.read("MEMSH_MA_Water_Correction"), 5.0);
  MemoryShmMap without(Value::object());
  // A map without the item does not make the write throw.
  EXPECT_NO_THROW(manager_write_water_correction_to_shared_memory(p.state, without));
}

}  // namespace
}  // namespace dunra::send_test
