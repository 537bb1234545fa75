// The manager's one state record (ManagerState) with its per-order and
// per-channel records, and the start-up settings (Configuration) that are
// copied into it. The loop thread owns the state from the end of start-up to
// shutdown; the main thread owns it before and after. Nothing here locks:
// other threads see only published copies (published_state.hpp).
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunramanager/dict.hpp"
#include "dunramanager/order_enums.hpp"
#include "dunramanager/order_file.hpp"
#include "dunramanager/plant.hpp"

namespace dunra {

// A number of the state as the state file holds it: an integer stays an
// integer and a float a float, so that a value loaded as 5 is saved as 5 and
// one loaded as 5.0 as 5.0. Arithmetic goes through double.
class Number {
 public:
  Number() = default;  // integer 0
  Number(double x) : v_(x) {}  // NOLINT: floats convert implicitly, as literals do
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Number(I i) : v_(static_cast<std::int64_t>(i)) {}  // NOLINT

  bool is_integer() const { return std::holds_alternative<std::int64_t>(v_); }
  double value() const {
    return is_integer() ? static_cast<double>(std::get<std::int64_t>(v_)) : std::get<double>(v_);
  }
  operator double() const { return value(); }  // NOLINT
  // Precondition: is_integer().
  std::int64_t integer() const { return std::get<std::int64_t>(v_); }

  // Same kind and same value (NaN equals NaN here, so that a state compares
  // equal to its own copy).
  bool same_as(const Number& o) const;

  // As records and the state file hold it: an integer stays an integer.
  Value to_value() const { return is_integer() ? Value(integer()) : Value(value()); }
  // A JSON number; an integer past the 64-bit range becomes a float.
  // Precondition: v.is_number().
  static Number from_value(const Value& v);

 private:
  std::variant<std::int64_t, double> v_{std::int64_t{0}};
};

// The number's value, or null when absent.
inline Value to_value(const std::optional<Number>& n) {
  return n ? n->to_value() : Value(nullptr);
}

// Maps with text keys keep their insertion order (dict.hpp); the state file
// sorts them.
using NumberMap = Dict<Number>;

// One control channel: a pair of directories shared with the control program.
struct ChannelControl {
  std::string path_to;    // batch requests and interruption notices go here
  std::string path_from;  // batch evidence comes from here; has "archive"
  std::optional<std::string> producing_fn;  // order whose request is out; busy when set
  NumberMap files_seen;                     // file name -> time first seen
  std::optional<std::int64_t> _operation;   // MEMSH_G_Operation: 1 runs, 0 paused
  std::optional<bool> _stop_after_batch;    // MEMSH_G_Stop_After_Batch
  bool _recycled_water_disabled = false;    // MEMSH_MA_RecycledWater_disabled
};

// One queued order.
struct OrderParameters {
  std::string ffn;  // full path of the ".que" working file
  OrderRef _order;  // the order file's "Order" record, read once
  RecipeRef _recipe;  // the order file's "Recipe" record with "materials", read once
  std::optional<OrUnknown<CorrectionMode>> batch_correction;
  std::optional<Number> water_temperature;
  std::optional<Number> batch_volume_limit_override;
  bool uneven_batches = false;
  std::optional<bool> continuous_mode;
  std::optional<std::vector<std::string>> banned_waters;
  std::optional<Number> water_correction;
  std::optional<OrUnknown<OrderState>> state;  // absent while waiting
  std::optional<std::int64_t> batch_count;
  std::optional<Number> batch_volume;
  std::optional<Number> batch_volume_last;
  std::vector<std::int64_t> batches_sent;       // sequence numbers from 1
  std::vector<std::int64_t> batches_dosed;      // first evidence taken in
  // Of batches_dosed, those a restart counted as dosed before their first
  // evidence came: when it comes, it is taken in all the same. Left out of
  // the state file while empty.
  std::vector<std::int64_t> batches_assumed_dosed;
  std::vector<std::int64_t> batches_completed;  // second evidence taken in
  std::optional<NumberMap> last_error = NumberMap{};   // material key -> kg
  std::optional<NumberMap> total_error = NumberMap{};  // material key -> kg
  std::optional<NumberMap> stats = NumberMap{};        // material key -> dosed kg
  std::map<std::int64_t, NumberMap> error_cor;  // sequence number -> correction applied
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  std::vector<std::optional<Number>> consistency_history;
  std::optional<std::string> _consistency_target_str;
  // Sequence numbers whose first evidence left a material outside the
  // batching tolerances (the batch journal holds the detail).
  std::vector<std::int64_t> batches_out_of_tolerance;
};

// The manager's settings: where the plant files and the dispatch directories
// are, which checks and corrections run, the water mode and the plant's
// quirks. Set at start-up from the command line, the search lists and the
// configuration file; the state holds them once and saves them (all but
// `_take_moistures_from_silos`, which the plant's kind decides).
struct Settings {
  std::optional<std::string> structure_hjson_fn;
  std::optional<std::string> base_ini_fn;
  std::optional<std::string> parameters_hjson_fn;
  std::optional<std::string> parameters_ini_fn;
  std::optional<std::string> settings_ini_fn;
  // Always set by the start-up; a state file of an older start may hold none.
  std::optional<std::string> placement_ini_fn;
  std::string dis_man_dir;
  std::string man_dis_dir;
  bool check_capacities = true;
  bool continuous_mode_enabled = false;
  std::vector<std::string> disable_corrections;
  std::vector<std::string> extra_copy_to;
  Number batch_moisture_adjustment_limit_ratio = 0.05;
  bool legacy_water = true;
  bool quirk_internal_moisture = false;
  bool quirk_water_density = false;
  bool quirk_nanofiler_delay = false;
  bool quirk_same_bin_but_different_delay = false;
  bool quirk_rvn_fake_evidence_files = false;
  bool disallow_multiple_cements = false;
  bool show_material_delays_warnings = true;
  bool _take_moistures_from_silos = false;
};

// The start-up's settings with the control channels the configuration
// names (the state's channel books start from these).
struct Configuration : Settings {
  Dict<ChannelControl> channels_control;
};

// A consistency of a completed batch (absent when none was reported) and the
// time it arrived.
struct ConsistencyPair {
  std::optional<Number> consistency;
  Number time;
};

// One step by which the books reach the outside, recorded in the saved
// state before it is carried out (outbox.hpp). `op` says which:
//   "rename"  publishes the staged file `from` under `to`;
//   "copy"    copies `from` to `to` (a copy that could not be staged at once);
//   "remove"  deletes `from`;
//   "journal" appends `line` (the line's text) to the batch journal;
//   "wait"    pauses `seconds` (zeroed evidence pairs go out a second apart).
// A step with `retry` is tried again on later ticks until it succeeds and
// holds up the steps after it; one without is logged and dropped on failure.
struct OutboxStep {
  std::string op{};
  std::string from{};
  std::string to{};
  Value line{};
  std::optional<Number> seconds{};
  bool retry = true;
};

// The outside steps of one event, in the order they must happen: the
// copies of a file before its deletion, a request's notice before the next.
// `kind` ("intake", "evidence", "delete", "removal", "send", "startup")
// names the crash points and `what` the log lines.
struct OutboxJob {
  std::string kind{};
  std::string what{};
  std::vector<OutboxStep> steps{};
  // Loaded from the state file: its steps may have run before a crash, so a
  // journal line is appended only when the journal does not end with it.
  bool _replayed = false;
};

// The plant's live values as the last world check read them.
struct Readings {
  Dict<double> moistures;                     // aggregate silo key -> percent
  Dict<double> temperatures;                  // water silo key -> degrees C
  Dict<std::pair<double, double>> densities;  // water silo key -> (average, current)
};

struct ManagerState {
  // Public fields: saved in the state file; any change leads to a save.
  Settings settings;               // saved beside the books, unnested
  std::vector<std::string> queue;  // order ids, first on top
  Dict<OrderParameters> order_params;
  Dict<ChannelControl> channels_control;
  OrUnknown<DisplayMode> display_mode = DisplayMode::kRecipe;
  std::optional<Number> water_temperature_last;
  NumberMap dispatch_files_seen;  // file name -> time first seen
  // Recipe number -> object of field name -> value ("water_correction",
  // "batch_moisture", "batch_correction", "continuous_mode",
  // "solids_correction", "banned_waters").
  Value defaults_by_recipe = Value::object();
  // Recipe number -> batch volume with two decimals -> at most 10 pairs.
  Dict<Dict<std::vector<ConsistencyPair>>> consistency_history_by_recipe_and_volume;
  // Outside steps recorded and not yet all done (outbox.hpp); left out of the
  // state file while empty.
  std::vector<OutboxJob> outbox;

  // Private fields: rebuilt at run time by the world loading, never saved,
  // never a reason to save.
  // The structure, its silo-to-bin wiring and the placements (plant.hpp):
  // shown in the log as `_stru`, `_placements` and `_silo_to_bin`.
  PlantPtr plant = empty_plant();
  // The live values, read at every world check (world.hpp): shown in the
  // log as `_moistures`, `_temperatures` and `_densities`.
  Readings readings;
  std::optional<double> _t_last_check;
  std::optional<double> _parameters_hjson_mod_t;
  std::optional<double> _parameters_ini_mod_t;
  std::optional<double> _placement_ini_mod_t;
};

// A channel with the two directories and every other field at its default.
ChannelControl new_channel_control(std::string path_to, std::string path_from);

// A fresh state: the two dispatch directories, everything else at defaults.
ManagerState new_manager_state(std::string dis_man_dir, std::string man_dis_dir);

// The configuration's settings become the state's, and its channels replace
// those the state held.
ManagerState _apply_config_to_manager_state(ManagerState state, const Configuration& cfg);

// Takes order `id` out of the books: its parameters and its place in the
// queue, which must never name an order the books do not hold. Nothing when
// it is not there.
void drop_order(ManagerState& state, const std::string& id);

// Stores `value` under `field` in the recipe's defaults, creating the recipe's
// map when missing. A recipe entry that is not a map is replaced by one.
ManagerState set_default_for_recipe(ManagerState state, const std::string& recipe,
                                    const std::string& field, const Value& value);

// The stored defaults of the recipe numbered `number` (a text, or an integer
// taken as its digits): the recipe's map, or null when there is none.
const Value& recipe_defaults(const ManagerState& state, const Value& number);

// Logs "removing legacy solids corrections" and drops "solids_correction"
// from every recipe's defaults; the recipes' other defaults stay.
ManagerState manager_remove_solids_corrections(ManagerState state);

}  // namespace dunra
