// The state file: its exact text on a small state (checked against a
// reference JSON writer's output), the round trip, the migrations, the
// failures that make the start-up go on with a fresh state, and the save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "dunralib/formats/error.hpp"
#include "dunramanager/state.hpp"
#include "dunramanager/state_file.hpp"
#include "dunramanager/state_changes.hpp"
#include "test_util.hpp"

namespace dunra::state_file_test {
namespace {

// What a reference writer (sorted keys, indent 2, ASCII) gives for
// small_state(); written by hand from that writer's output, not by this code.
constexpr const char kSmallStateText[] = R"(
{
  "base_ini_fn": null,
  "batch_moisture_adjustment_limit_ratio": 0.05,
  "channels_control": {
    "default": {
      "_operation": 1,
      "_recycled_water_disabled": false,
      "_stop_after_batch": false,
      "files_seen": {
        "A12_01.be1": 1700000000.25
      },
      "path_from": "../comm/ctr_man",
      "path_to": "../comm/man_ctr",
      "producing_fn": "A12"
    }
  },
  "check_capacities": true,
  "consistency_history_by_recipe_and_volume": {
    "7": {
      "2.50": [
        [
          180.0,
          1700000000.5
        ],
        [
          null,
          1700000001
        ]
      ]
    }
  },
  "continuous_mode_enabled": false,
  "defaults_by_recipe": {
    "7": {
      "banned_waters": [
        "Water2"
      ],
      "water_correction": 5
    }
  },
  "dis_man_dir": "../comm/dis_man",
  "disable_corrections": [],
  "disallow_multiple_cements": false,
  "dispatch_files_seen": {},
  "display_mode": "recipe",
  "extra_copy_to": [],
  "legacy_water": true,
  "man_dis_dir": "../comm/man_dis",
  "order_params": {
    "A12": {
      "_consistency_target_str": "180.0",
      "_order": {
        "Number": "A12",
        "Site": "Plze\u0148",
        "Volume": 8.5
      },
      "_recipe": {
        "Name": "C25/30 \u0160",
        "Number": 7,
        "materials": [
          {
            "Weight": 320.0,
            "_k_orig": "Cement1",
            "_type": "cement"
          }
        ]
      },
      "banned_waters": [
        "Water2"
      ],
      "batch_correction": "next",
      "batch_count": 3,
      "batch_volume": 0.30000000000000004,
      "batch_volume_last": null,
      "batch_volume_limit_override": null,
      "batches_completed": [],
      "batches_dosed": [
        1
      ],
      "batches_out_of_tolerance": [],
      "batches_sent": [
        1,
        2
      ],
      "consistency_history": [
        null,
        180.0
      ],
      "continuous_mode": null,
      "error_cor": {
        "1": {},
        "2": {
          "Water1": -1.5
        },
        "10": {
          "Aggregate1": 0.25,
          "Cement1": 2
        }
      },
      "ffn": "../comm/dis_man/A12.que",
      "last_error": null,
      "problems": [],
      "state": "production",
      "stats": {
        "Cement1": 1e-05
      },
      "total_error": {},
      "uneven_batches": false,
      "warnings": [
        "{uneven_delays} Water1"
      ],
      "water_correction": 5,
      "water_temperature": 1e+16
    }
  },
  "parameters_hjson_fn": null,
  "parameters_ini_fn": null,
  "placement_ini_fn": "../comm/placemnt.ini",
  "queue": [
    "A12"
  ],
  "quirk_internal_moisture": false,
  "quirk_nanofiler_delay": false,
  "quirk_rvn_fake_evidence_files": false,
  "quirk_same_bin_but_different_delay": false,
  "quirk_water_density": false,
  "settings_ini_fn": null,
  "show_material_delays_warnings": true,
  "structure_hjson_fn": "../set/structure.hjson",
  "water_temperature_last": null
})";

// Builds a state that uses each kind of saved field at least once; its saved text must equal
// kSmallStateText.
ManagerState small_state() {
  // Besides the two folders, every setting starts from the defaults that the reference text shows,
  // such as check_capacities true and legacy_water true.
  ManagerState s = new_manager_state("../comm/dis_man", "../comm/man_dis");
  s.queue = {"A12"};
  OrderParameters o;
  o.ffn = "../comm/dis_man/A12.que";
  o._order = Value{{"Number", "A12"}, {"Volume", 8.5}, {"Site", "Plze\xc5\x88"}};
  Value recipe = Value::object();
  recipe["Number"] = 7;
  recipe["Name"] = "C25/30 \xc5\xa0";
  Value material = Value::object();
  material["_k_orig"] = "Cement1";
  material["_type"] = "cement";
  // 320.0 is kept as a float and is written "320.0", while the integer 7 is written "7". The
  // writer keeps integers and floats apart.
  material["Weight"] = 320.0;
  recipe["materials"] = Value::array({material});
  o._recipe = recipe;
  o.batch_correction = CorrectionMode::kNext;
  // 1e16 is written "1e+16", and the stats value below is written "1e-05".
  o.water_temperature = 1e16;
  o.banned_waters = std::vector<std::string>{"Water2"};
  o.water_correction = 5;
  o.state = OrderState::kProduction;
  o.batch_count = 3;
  // 0.1 + 0.2 is not exactly 0.3. The writer prints the shortest form that reads back to the same
  // double: 0.30000000000000004.
  o.batch_volume = 0.1 + 0.2;
  o.batches_sent = {1, 2};
  o.batches_dosed = {1};
  // An empty last_error is written as null.
  o.last_error.reset();
  // stats is optional, so the map is created first and then filled.
  o.stats = NumberMap{};
  (*o.stats)["Cement1"] = 1e-05;
  // The keys go in as 10, 2, 1, and operator[] alone gives key 1 an empty map. The text lists them
  // "1", "2", "10", in numeric order; text order would put "10" before "2".
  o.error_cor[10]["Cement1"] = 2;
  o.error_cor[10]["Aggregate1"] = 0.25;
  o.error_cor[2]["Water1"] = -1.5;
  o.error_cor[1];
  o.warnings = {"{uneven_delays} Water1"};
  // nullopt is written as null inside the array.
  o.consistency_history = {std::nullopt, Number(180.0)};
  o._consistency_target_str = "180.0";
  s.order_params["A12"] = o;

  // The first argument becomes path_to and the second path_from, as the reference text shows.
  ChannelControl c = new_channel_control("../comm/man_ctr", "../comm/ctr_man");
  c.producing_fn = "A12";
  c.files_seen["A12_01.be1"] = 1700000000.25;
  c._operation = 1;
  c._stop_after_batch = false;
  s.channels_control["default"] = c;

  s.settings.structure_hjson_fn = "../set/structure.hjson";
  s.settings.placement_ini_fn = "../comm/placemnt.ini";
  // The defaults are keyed by the recipe number as text, "7".
  s.defaults_by_recipe["7"]["water_correction"] = 5;
  s.defaults_by_recipe["7"]["banned_waters"] = Value::array({"Water2"});
  // Each pair is a value and a time, keyed by recipe and by volume as text. 1700000001 is an
  // integer and stays without ".0".
  s.consistency_history_by_recipe_and_volume["7"]["2.50"] = {
      {Number(180.0), Number(1700000000.5)}, {std::nullopt, Number(1700000001)}};
  // Private fields never reach the file.
  s.readings.moistures["AggregateSilo1"] = 5.4;
  // Neither this field nor the moisture above appears in kSmallStateText.
  s._t_last_check = 1.0;
  return s;
}

// The raw string opens with a newline after R"(, which substr(1) drops. The saved text ends with
// "}" and no newline.
std::string expected_small_text() { return std::string(kSmallStateText).substr(1); }

TEST(StateFile, SmallStateHasTheReferenceForm) {
  EXPECT_EQ(manager_state_text(small_state()), expected_small_text());
}

// Loading and saving again must give the same bytes. The float forms (180.0, 1e+16, 1e-05) survive
// the trip, and so do the key order and the escapes.
TEST(StateFile, RoundTripKeepsEveryByte) {
  const ManagerState loaded = manager_state_from_text(expected_small_text());
  EXPECT_EQ(manager_state_text(loaded), expected_small_text());
  // Keys of error_cor come back as sequence numbers, integers stay integers.
  const auto& o = loaded.order_params.at("A12");
  // The keys iterate as the integers 1, 2, 10, so the text keys were turned back into numbers.
  std::vector<std::int64_t> keys;
  for (const auto& [k, _] : o.error_cor) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::int64_t>{1, 2, 10}));
  ASSERT_TRUE(o.water_correction);
  // 5 comes back as an integer and 0.25 does not, so a re-save writes "5" and not "5.0".
  EXPECT_TRUE(o.water_correction->is_integer());
  EXPECT_FALSE(o.error_cor.at(10).at("Aggregate1").is_integer());
  EXPECT_EQ(o._recipe.record()["Name"], "C25/30 \xc5\xa0");
}

// A state, correction mode or display mode this version does not know (a
// file edited by hand or written by another version) loads as it is and is
// saved back byte for byte; the code that acts on the value refuses it.
TEST(StateFile, UnknownTextsOfFixedSetsStayAsWritten) {
  // Each replacement is first checked alone for a byte-for-byte round trip. It is also applied to
  // `all`, so that one load sees the unknown values together.
  struct Case {
    const char* from;
    const char* to;
  };
  std::string all = expected_small_text();
  for (const auto& c :
       std::vector<Case>{{R"("state": "production")", R"("state": "paused")"},
                         {R"("state": "production")", R"("state": "")"},
                         {R"("batch_correction": "next")", R"("batch_correction": "Next")"},
                         {R"("display_mode": "recipe")", R"("display_mode": "liters")"}}) {
    SCOPED_TRACE(c.to);
    std::string text = expected_small_text();
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(c.from).size(), c.to);
    EXPECT_EQ(manager_state_text(manager_state_from_text(text)), text);
    // The second case looks for the same "state": "production" that the first case already
    // replaced in `all`. find then returns npos, and the guard leaves "paused" in place, as
    // checked below.
    if (const auto a = all.find(c.from); a != std::string::npos)
      all.replace(a, std::string(c.from).size(), c.to);
  }
  const ManagerState s = manager_state_from_text(all);
  const OrderParameters& o = s.order_params.at("A12");
  // state and batch_correction are optional. Their unknown values report known() false and give
  // back their text exactly as written.
  ASSERT_TRUE(o.state && o.batch_correction);
  EXPECT_FALSE(o.state->known());
  EXPECT_EQ(o.state->text(), "paused");
  EXPECT_FALSE(o.batch_correction->known());
  EXPECT_EQ(o.batch_correction->text(), "Next");
  EXPECT_FALSE(s.display_mode.known());
  EXPECT_EQ(s.display_mode.text(), "liters");
}

TEST(StateFile, ErrorCorKeysInNumericOrder) {
  ManagerState s = new_manager_state("d", "m");
  OrderParameters o;
  o._order = Value::object();
  o._recipe = Value::object();
  // The keys are inserted from 12 down to 1, and their positions in the text must rise from 1 to
  // 12. Text order would give 1, 10, 11, 12, 2. The search for "\"1\": {" cannot match "\"10\":
  // {", because the closing quote follows the digit.
  for (int i = 12; i >= 1; --i) o.error_cor[i]["Water1"] = i;
  s.order_params["A"] = o;
  const std::string text = manager_state_text(s);
  std::size_t last = 0;
  for (int i = 1; i <= 12; ++i) {
    const auto pos = text.find("\"" + std::to_string(i) + "\": {");
    ASSERT_NE(pos, std::string::npos) << i;
    EXPECT_GT(pos, last) << "key " << i << " out of order";
    last = pos;
  }
}

TEST(StateFile, NonFiniteNumbersRoundTrip) {
  ManagerState s = new_manager_state("d", "m");
  OrderParameters o;
  o._order = Value::object();
  // The text "NaN" is written as a quoted string and read back as a string, not as the number
  // token.
  o._recipe = Value{{"Name", "NaN"}};  // a text that reads like the token stays a text
  o.consistency_history = {Number(std::nan("")), Number(HUGE_VAL), Number(-HUGE_VAL)};
  s.order_params["A"] = o;
  const std::string text = manager_state_text(s);
  // NaN, Infinity and -Infinity are written as bare tokens. The ",\n" and "\n" after them show
  // their places in the array, the last one without a comma.
  EXPECT_NE(text.find("NaN,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Infinity,\n"), std::string::npos);
  EXPECT_NE(text.find("-Infinity\n"), std::string::npos);
  const ManagerState back = manager_state_from_text(text);
  const auto& h = back.order_params.at("A").consistency_history;
  ASSERT_EQ(h.size(), 3u);
  // NaN never equals itself, so it is checked with isnan.
  EXPECT_TRUE(std::isnan(h[0]->value()));
  EXPECT_EQ(h[1]->value(), HUGE_VAL);
  EXPECT_EQ(h[2]->value(), -HUGE_VAL);
  EXPECT_EQ(back.order_params.at("A")._recipe.record()["Name"], "NaN");
  EXPECT_EQ(manager_state_text(back), text);
}

TEST(StateFile, Migrations) {
  struct Case {
    const char* name;
    const char* file;
    const char* want_defaults;  // defaults_by_recipe after loading
  };
  // The old maps water_corrections and batch_moistures are merged into defaults_by_recipe under
  // each recipe, as water_correction and batch_moisture. Other keys already stored for a recipe
  // stay. An old value replaces a stored default with the same key: -2 wins over 3. The old keys
  // are never written back.
  const Case cases[] = {
      {"water corrections without defaults",
       R"({"dis_man_dir": "d", "man_dis_dir": "m", "water_corrections": {"R1": 5}})",
       R"({"R1": {"water_correction": 5}})"},
      {"batch moistures into existing defaults",
       R"({"dis_man_dir": "d", "man_dis_dir": "m", "batch_moistures": {"R1": 2.5, "R2": 1},
           "defaults_by_recipe": {"R1": {"water_correction": 3}}})",
       R"({"R1": {"water_correction": 3, "batch_moisture": 2.5}, "R2": {"batch_moisture": 1}})"},
      {"both, the old value wins over the stored default",
       R"({"dis_man_dir": "d", "man_dis_dir": "m", "water_corrections": {"R1": -2},
           "batch_moistures": {"R1": 0.5}, "defaults_by_recipe": {"R1": {"water_correction": 3}}})",
       R"({"R1": {"water_correction": -2, "batch_moisture": 0.5}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ManagerState s = manager_state_from_text(c.file);
    EXPECT_EQ(s.defaults_by_recipe, Value::parse(c.want_defaults));
    const std::string saved = manager_state_text(s);
    EXPECT_EQ(saved.find("water_corrections"), std::string::npos);
    EXPECT_EQ(saved.find("batch_moistures"), std::string::npos);
  }
}

TEST(StateFile, LoadDropsAndIgnores) {
  // Unknown members of the file, of an order or of a channel are dropped and never saved again.
  // Order B has no _recipe and is dropped whole, but the queue keeps listing B. A missing ffn or
  // path_from becomes an empty text.
  const ManagerState s = manager_state_from_text(R"({
    "dis_man_dir": "d", "man_dis_dir": "m", "queue": ["A", "B"],
    "order_params": {"A": {"_order": {}, "_recipe": {}, "state": "ready", "no_such_field": 1},
                     "B": {"_order": {}, "state": "ready"}},
    "channels_control": {"c": {"path_to": "t"}},
    "solids_correction_last": 4, "_moistures": {"S": 1.0}, "something_else": []})");
  EXPECT_EQ(s.order_params.size(), 1u);  // B lacks _recipe
  EXPECT_EQ(s.order_params.at("A").state, OrderState::kReady);
  EXPECT_EQ(s.order_params.at("A").ffn, "");
  EXPECT_EQ(s.channels_control.at("c").path_to, "t");
  EXPECT_EQ(s.channels_control.at("c").path_from, "");
  EXPECT_TRUE(s.readings.moistures.empty());  // private members are rebuilt, never loaded
  EXPECT_EQ(s.queue, (std::vector<std::string>{"A", "B"}));
  const std::string saved = manager_state_text(s);
  EXPECT_EQ(saved.find("solids_correction_last"), std::string::npos);
  EXPECT_EQ(saved.find("something_else"), std::string::npos);
}

TEST(StateFile, UnreadableStatesAreRefused) {
  // Each of these throws Error: a missing or non-text folder setting, truncated JSON, a top level
  // that is not an object, or water_corrections given as an array. A bad water_corrections refuses
  // the whole file, while the wrong kind in the members tested further down costs only that
  // member.
  const char* bad[] = {
      R"({"dis_man_dir": "d"})",                         // no man_dis_dir
      R"({"man_dis_dir": "m"})",                         // no dis_man_dir
      R"({"dis_man_dir": null, "man_dis_dir": "m"})",    // not a text
      R"({"dis_man_dir": "d", "man_dis_dir": "m")",      // cut short
      R"([1, 2])",                                       // not an object
      R"({"dis_man_dir": "d", "man_dis_dir": "m", "water_corrections": [5]})",
  };
  for (const char* text : bad) EXPECT_THROW(manager_state_from_text(text), Error) << text;
}

// Arrays nested `depth` deep as JSON text, and as a value built without recursion.
std::string nested_text(int depth) {
  // For example, depth 3 gives "[[[]]]".
  return std::string(depth, '[') + std::string(depth, ']');
}
// Each step appends a new array to the innermost one and moves the pointer into it, so depth 3
// gives [[[]]] and depth 1 gives []. Only the newest pointer is ever used.
Value nested_arrays(int depth) {
  Value v = Value::array();
  Value* inner = &v;
  for (int i = 1; i < depth; ++i) inner = &inner->emplace_back(Value::array());
  return v;
}

// What the writer writes the reader takes back: both stop at the same depth,
// so a state file never becomes one that fails to load at the next start.
// The defaults' value sits three levels down (file, defaults, recipe).
TEST(StateFile, NestingStopsAtTheSameDepthForReaderAndWriter) {
  // The value of "x" opens at the fourth level, below the file, defaults_by_recipe and "7". A
  // value kMaxNesting - 3 deep therefore reaches exactly kMaxNesting, the deepest file accepted,
  // and kMaxNesting - 2 is one level too many.
  const auto text = [](const std::string& value) {
    return R"({"dis_man_dir": "d", "man_dis_dir": "m", "defaults_by_recipe": {"7": {"x": )" +
           value + "}}}";
  };
  const ManagerState deepest = manager_state_from_text(text(nested_text(kMaxNesting - 3)));
  EXPECT_EQ(deepest.defaults_by_recipe["7"]["x"], nested_arrays(kMaxNesting - 3));
  // A depth far beyond the limit must give the same error message as one level over it.
  for (const int depth : {kMaxNesting - 2, 100000}) {
    SCOPED_TRACE(depth);
    // Only Error is caught; any other exception escapes and fails the test.
    try {
      manager_state_from_text(text(nested_text(depth)));
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("nested deeper than 512 levels"));
    }
  }

  testing::TempDir dir;
  const auto path = dir / "manager.json";
  ManagerState s = new_manager_state("d", "m");
  s.defaults_by_recipe["7"]["x"] = nested_arrays(kMaxNesting - 3);
  // A state at the limit saves and loads back equal.
  manager_save_state(s, path);
  EXPECT_EQ(manager_load_state(path).defaults_by_recipe, s.defaults_by_recipe);
  const std::string saved = testing::read_bytes(path);
  s.defaults_by_recipe["7"]["x"] = nested_arrays(kMaxNesting - 2);
  // One level deeper, both writing the text and saving throw. The file already on disk keeps the
  // bytes of the last good save.
  EXPECT_THROW(manager_state_text(s), Error);
  EXPECT_THROW(manager_save_state(s, path), Error);
  EXPECT_EQ(testing::read_bytes(path), saved) << "the file that loads stays";
}

// One member of an unexpected kind costs that member only, not the queue.
TEST(StateFile, MembersOfTheWrongKindAreDropped) {
  // Each member of the wrong kind falls back without touching the rest. check_capacities 0 is not
  // a bool, so the default true holds. batch_count 2.5 is not an integer and batch_correction 1 is
  // not a text, so both stay empty. The key "x" is not a number, so error_cor is empty. The "2" in
  // batches_sent empties the whole list. An empty text for the flag gives false. A pair with one
  // element drops the consistency history.
  const ManagerState s = manager_state_from_text(R"({
    "dis_man_dir": "d", "man_dis_dir": "m", "queue": ["A"], "check_capacities": 0,
    "display_mode": "batch",
    "order_params": {"A": {"_order": {}, "_recipe": {}, "state": "ready", "batch_count": 2.5,
                           "error_cor": {"x": {}}, "batches_sent": [1, "2"],
                           "batch_correction": 1}},
    "channels_control": {"c": {"path_to": "t", "path_from": "f", "_stop_after_batch": ""}},
    "consistency_history_by_recipe_and_volume": {"7": {"2.50": [[1.0]]}}})");
  EXPECT_EQ(s.queue, std::vector<std::string>{"A"});
  EXPECT_EQ(s.display_mode, DisplayMode::kBatch);
  EXPECT_TRUE(s.settings.check_capacities);  // default
  const auto& o = s.order_params.at("A");
  EXPECT_EQ(o.state, OrderState::kReady);
  EXPECT_FALSE(o.batch_count);
  EXPECT_FALSE(o.batch_correction);
  EXPECT_TRUE(o.error_cor.empty());
  EXPECT_TRUE(o.batches_sent.empty());
  EXPECT_EQ(s.channels_control.at("c").path_from, "f");
  EXPECT_FALSE(s.channels_control.at("c")._stop_after_batch);
  EXPECT_TRUE(s.consistency_history_by_recipe_and_volume.empty());
}

TEST(StateFile, SaveReplacesTheFileWholeAndLoadReadsIt) {
  testing::TempDir dir;
  // Saving creates the missing parent folders.
  const auto path = dir / "state/sub/manager.json";  // directories are created
  manager_save_state(small_state(), path);
  EXPECT_EQ(testing::read_bytes(path), expected_small_text());
  // No file named after the path with '_' appended is left beside it.
  EXPECT_FALSE(std::filesystem::exists(path.string() + "_"));
  ManagerState other = new_manager_state("x", "y");
  manager_save_state(other, path);
  EXPECT_EQ(manager_load_state(path).settings.dis_man_dir, "x");
  // Loading a file that does not exist throws Error instead of returning a fresh state.
  EXPECT_THROW(manager_load_state(dir / "missing.json"), Error);
}

TEST(StateFile, LegacyFileMovesOnlyWhenNoStateFileExists) {
  testing::TempDir dir;
  const auto legacy = dir / "state.json";
  // The target's parent folders do not exist yet; the first move must create them.
  const auto target = dir / "dunra300/state/manager.json";
  testing::write_bytes(legacy, "{\"legacy\": 1}");
  // The target is absent, so the legacy file is moved: its bytes reach the target and the legacy
  // path is removed.
  manager_move_legacy_state(legacy, target);
  EXPECT_FALSE(std::filesystem::exists(legacy));
  EXPECT_EQ(testing::read_bytes(target), "{\"legacy\": 1}");
  testing::write_bytes(legacy, "{\"newer\": 1}");
  // The target now exists, so the second call leaves both files as they are.
  manager_move_legacy_state(legacy, target);
  EXPECT_TRUE(std::filesystem::exists(legacy));
  EXPECT_EQ(testing::read_bytes(target), "{\"legacy\": 1}");
}

TEST(State, SolidsCorrectionsGoOtherDefaultsStay) {
  ManagerState s = new_manager_state("d", "m");
  // set_default_for_recipe takes the state by value and returns the changed one, hence the chain
  // of std::move.
  s = set_default_for_recipe(std::move(s), "7", "solids_correction", 3);
  s = set_default_for_recipe(std::move(s), "7", "water_correction", 2);
  s = set_default_for_recipe(std::move(s), "8", "solids_correction", 1.5);
  // Only solids_correction keys are removed. Recipe 8 keeps an empty object and does not
  // disappear.
  s = manager_remove_solids_corrections(std::move(s));
  EXPECT_EQ(s.defaults_by_recipe, Value::parse(R"({"7": {"water_correction": 2}, "8": {}})"));
}

TEST(State, ApplyConfigReplacesSettingsAndChannelsKeepsOrders) {
  ManagerState s = new_manager_state("old_d", "old_m");
  s.queue = {"A"};
  s.display_mode = DisplayMode::kBatch;
  s.channels_control["stale"] = new_channel_control("t", "f");
  Configuration cfg;
  cfg.dis_man_dir = "d";
  cfg.man_dis_dir = "m";
  cfg.placement_ini_fn = "p.ini";
  cfg.check_capacities = false;
  cfg._take_moistures_from_silos = true;
  cfg.channels_control["b"] = new_channel_control("bt", "bf");
  cfg.channels_control["a"] = new_channel_control("at", "af");
  // Settings and channels come from the configuration, and the "stale" channel is gone. The queue
  // and the display mode stay.
  s = _apply_config_to_manager_state(std::move(s), cfg);
  EXPECT_EQ(s.settings.dis_man_dir, "d");
  EXPECT_EQ(s.settings.placement_ini_fn, "p.ini");
  EXPECT_FALSE(s.settings.check_capacities);
  EXPECT_TRUE(s.settings._take_moistures_from_silos);
  ASSERT_EQ(s.channels_control.size(), 2u);
  // The channels keep the order in which they were configured, "b" before "a", rather than a
  // sorted order.
  EXPECT_EQ(s.channels_control.begin()->first, "b");  // configured order kept
  EXPECT_EQ(s.queue, std::vector<std::string>{"A"});
  EXPECT_EQ(s.display_mode, DisplayMode::kBatch);
}


// The loop saves only when same_saved_fields says a public field changed, so
// it must call "changed" whenever the saved text changes. Each case changes
// one thing in small_state(); `text_changes` is what the saved text does.
TEST(StateFile, SameSavedFieldsFollowsTheText) {
  // For every case, same_saved_fields must agree with a comparison of the two saved texts. Private
  // fields leave the text alone and so count as unchanged. A number that keeps its value but
  // changes its printed form counts as changed: 5 to 5.0, or 320.0 to 320.
  struct Case {
    const char* name;
    std::function<void(ManagerState&)> change;
    bool text_changes;
  };
  // Gives a reference to order A12 in the state passed, so each change edits the copy.
  const auto order = [](ManagerState& s) -> OrderParameters& { return s.order_params.at("A12"); };
  const std::vector<Case> cases = {
      {"nothing", [](ManagerState&) {}, false},
      {"private world fields",
       [](ManagerState& s) {
         s.readings.moistures["AggregateSilo1"] = 4.5;
         // edited returns a changed copy of the plant layout, which replaces s.plant.
         s.plant = edited(*s.plant, [&](PlantLayout& l) {
           l.placements["AggregateSilo1"] = Value{{"name", "0/4"}};
         });
         s._t_last_check = 12.0;
       },
       false},
      {"queue order", [](ManagerState& s) { s.queue.push_back("A13"); }, true},
      {"integer 5 to float 5.0", [&](ManagerState& s) { order(s).water_correction = 5.0; }, true},
      {"a text inside the order record",
       [&](ManagerState& s) {
         // with returns a new record holding the change, which is assigned back.
         order(s)._order = order(s)._order.with([](Value& r) { r["Site"] = "Plzen"; });
       },
       true},
      {"a float inside the recipe 320.0 to 320",
       [&](ManagerState& s) {
         order(s)._recipe =
             order(s)._recipe.with([](Value& r) { r["materials"][0]["Weight"] = 320; });
       },
       true},
      {"a dosed batch", [&](ManagerState& s) { order(s).batches_dosed.push_back(2); }, true},
      {"the order's state", [&](ManagerState& s) { order(s).state = OrderState::kReady; }, true},
      {"a correction mode another version wrote",
       [&](ManagerState& s) {
         // An unknown text, which counts as a change like any known mode.
         order(s).batch_correction = OrUnknown<CorrectionMode>::from_text("previous");
       },
       true},
      {"the display mode", [](ManagerState& s) { s.display_mode = DisplayMode::kOrder; }, true},
      {"an error correction", [&](ManagerState& s) { order(s).error_cor[10]["Cement1"] = 3; },
       true},
      {"a file seen by a channel",
       [](ManagerState& s) { s.channels_control.at("default").files_seen["A12_02.be1"] = 1.0; },
       true},
      {"a channel flag", [](ManagerState& s) { s.channels_control.at("default")._operation = 0; },
       true},
      {"a recipe default",
       [](ManagerState& s) { s.defaults_by_recipe["7"]["water_correction"] = 6; }, true},
      {"a consistency pair",
       [](ManagerState& s) {
         // Changes the time of the second pair under recipe "7", volume "2.50", from 1700000001 to
         // 2.0.
         s.consistency_history_by_recipe_and_volume.begin()->second.begin()->second[1].time = 2.0;
       },
       true},
  };
  const ManagerState base = small_state();
  for (const auto& c : cases) {
    // Each case changes its own copy, so base stays as small_state() for every case.
    ManagerState changed = base;
    c.change(changed);
    EXPECT_EQ(manager_state_text(base) != manager_state_text(changed), c.text_changes) << c.name;
    EXPECT_EQ(same_saved_fields(base, changed), !c.text_changes) << c.name;
  }

  // 0.0 and -0.0 compare equal as numbers but print differently; NaN never
  // equals itself but prints the same every time.
  ManagerState a = base, b = base;
  // 0.0 and -0.0 print as "0.0" and "-0.0". same_saved_fields must report a change here even
  // though the numbers compare equal.
  order(a).batch_volume = 0.0;
  order(b).batch_volume = -0.0;
  EXPECT_NE(manager_state_text(a), manager_state_text(b));
  EXPECT_FALSE(same_saved_fields(a, b));
  // Both NaNs print "NaN", so the texts match and the fields count as the same even though NaN !=
  // NaN.
  order(a).batch_volume = std::nan("");
  order(b).batch_volume = std::nan("");
  EXPECT_EQ(manager_state_text(a), manager_state_text(b));
  EXPECT_TRUE(same_saved_fields(a, b));
}

}  // namespace
}  // namespace dunra::state_file_test
