/*
 * Carries out the operator's actions as state transformations: each function takes ManagerState by
 * value, changes that copy and returns it. Dialog data passes through checked_dialog_data before
 * anything is stored. A produce gets its split from the dialog or from computed_split, has it
 * vetted by usable_split, and then manager_add_to_produce fixes it and reorders the queue. Every
 * water correction change runs through set_water_correction_as, which also saves the recipe
 * default, and the carry_out overloads map each message type onto these functions.
 */
#include "dunramanager/actions.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/number_format.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/queue_order.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/order_lifecycle.hpp"

namespace dunra {
namespace {

// Largest count a double still holds exactly; far beyond any real order.
constexpr double kMaxWholeNumber = 9007199254740992.0;

std::string text_of(const Value& v) {
  return log_json_text(v);
}

// An absent number logs as "null", an integer Number as its digits and any other as a float, so
// log lines keep the integer or fractional kind.
std::string text_of(const std::optional<Number>& n) {
  if (!n) return "null";
  return n->is_integer() ? format_int(n->integer()) : format_float(n->value());
}

// Refuses NaN and infinities as well as non-numbers, so neither reaches an order or a recipe
// default.
bool is_finite_number(const Value& v) {
  return v.is_number() && std::isfinite(v.get<double>());
}

// Linear scan of the queue of order ids.
bool is_queued(const ManagerState& state, const std::string& id) {
  return std::find(state.queue.begin(), state.queue.end(), id) != state.queue.end();
}

// The key under which the recipe's defaults are stored: its "Number" as
// text (an integer number as its digits); absent for a recipe without one.
std::optional<std::string> recipe_key(const Value& recipe) {
  const Value& n = member(recipe, "Number");
  if (n.is_string()) return n.get<std::string>();
  if (n.is_number_integer()) return format_int(n.get<std::int64_t>());
  return std::nullopt;
}

// ---- what a client may send ------------------------------------------------

template <class E>
bool is_known(const Value& v) {
  // Only a text naming a known enumerator passes; any other type, null included, or an unknown
  // text fails.
  return v.is_string() && enum_from_text<E>(v.get_ref<const std::string&>()).has_value();
}
bool is_correction_mode(const Value& v) {
  return is_known<CorrectionMode>(v);
}
// Null passes these rules; whether null clears a member or leaves it unchanged is decided per
// member in manager_process_order_dialog_result.
bool is_number_or_null(const Value& v) { return v.is_null() || is_finite_number(v); }
bool is_bool_or_null(const Value& v) { return v.is_null() || v.is_boolean(); }
bool is_texts_or_null(const Value& v) {
  return v.is_null() ||
         (v.is_array() && std::all_of(v.begin(), v.end(), [](const Value& e) { return e.is_string(); }));
}
bool is_display_mode_or_null(const Value& v) {
  return v.is_null() || is_known<DisplayMode>(v);
}

// A plain function pointer keeps the rule table constexpr.
struct MemberRule {
  const char* name;
  bool (*ok)(const Value&);
};

// The dialog members the manager reads, each with the values it accepts. A
// null correction mode is refused too: stored as a recipe default it would
// reach the next order of the recipe as an order without a mode.
constexpr MemberRule kDialogRules[] = {
    {"batch_correction", is_correction_mode},
    {"water_temperature", is_number_or_null},
    {"batch_volume_limit_override", is_number_or_null},
    {"uneven_batches", is_bool_or_null},
    {"continuous_mode", is_bool_or_null},
    {"banned_waters", is_texts_or_null},
    {"water_correction", is_number_or_null},
    {"display_mode", is_display_mode_or_null},
    {"batch_moisture", is_number_or_null},
    {"solids_correction", is_number_or_null},
};

void warn_refused(const std::string& id, const char* member, const Value& value,
                  const char* why) {
  spdlog::warn("order {}: refusing dialog member {} = {} ({})", id, member, text_of(value), why);
}

// The dialog data with every member of the wrong kind taken out (each
// logged once). `correction_must_stay` refuses a null water correction for
// an order that is, or is about to be, sent to the plant: its correction is
// what shared memory and the batch requests carry.
Value checked_dialog_data(const std::string& id, const Value& data, bool correction_must_stay) {
  // Null, arrays and scalars all give an empty object, so later contains and member lookups find
  // nothing.
  if (!data.is_object()) return Value::object();
  Value out = data;
  // Only members with a rule are checked; others such as batch_count and batch_volume pass through
  // untouched and are vetted by usable_split.
  for (const auto& rule : kDialogRules) {
    const auto it = out.find(rule.name);
    if (it == out.end()) continue;
    if (!rule.ok(*it)) {
      warn_refused(id, rule.name, *it, "wrong kind of value");
      out.erase(rule.name);
    }
  }
  // Checked after the rule loop, because is_number_or_null lets a null correction through.
  const auto wc = out.find("water_correction");
  if (wc != out.end() && wc->is_null() && correction_must_stay) {
    warn_refused(id, "water_correction", *wc, "the order is confirmed and needs a correction");
    out.erase("water_correction");
  }
  return out;
}

struct ChosenSplit {
  std::int64_t count = 0;
  Number volume;
  std::optional<Number> volume_last;
};

// The split a produce fixes, or absent with the reason in `why`.
std::optional<ChosenSplit> usable_split(const Value& data, std::string& why) {
  const Value& count = member(data, "batch_count");
  const Value& volume = member(data, "batch_volume");
  // All three members must be present; batch_volume_last may be null but not missing.
  if (!data.is_object() || !data.contains("batch_count") || !data.contains("batch_volume") ||
      !data.contains("batch_volume_last")) {
    why = "batch_count, batch_volume and batch_volume_last are required";
    return std::nullopt;
  }
  // Example: 3 passes; 2.5 fails the floor test; 0 fails the minimum; 1e17 fails the upper bound,
  // which also keeps the int64 cast below in range.
  if (!is_finite_number(count) || count.get<double>() < 1 ||
      count.get<double>() != std::floor(count.get<double>()) ||
      count.get<double>() > kMaxWholeNumber) {
    why = "batch_count " + text_of(count) + " is not a whole number of at least 1";
    return std::nullopt;
  }
  if (!is_finite_number(volume) || volume.get<double>() <= 0) {
    why = "batch_volume " + text_of(volume) + " is not a number above 0";
    return std::nullopt;
  }
  const Value& last = data.at("batch_volume_last");
  // Null means there is no separate last-batch volume; 0 is accepted.
  if (!last.is_null() && (!is_finite_number(last) || last.get<double>() < 0)) {
    why = "batch_volume_last " + text_of(last) + " is neither null nor a number of at least 0";
    return std::nullopt;
  }
  ChosenSplit s;
  // An integer value is taken as its integer; a whole double such as 3.0 is cast, which the checks
  // above keep exact.
  s.count = count.is_number_integer() ? Number::from_value(count).integer()
                                      : static_cast<std::int64_t>(count.get<double>());
  s.volume = Number::from_value(volume);
  if (!last.is_null()) s.volume_last = Number::from_value(last);
  return s;
}

// The split for a produce without dialog data: the recipe's limit and the
// mixer (the operator's override is the dialog's business), the order's
// continuous mode and uneven batches. Null members where no split exists.
Value computed_split(const ManagerState& state, const OrderParameters& o) {
  // Without an order volume this returns an empty object, which usable_split then refuses because
  // the batch members are required.
  const std::optional<double> volume = o._order->volume();
  if (!volume) return Value::object();
  const auto limit = calc_batch_volume_limit(
      o._recipe.record(), get_mixer_volume(state.plant->structure()), std::nullopt);
  // The order's own continuous mode wins; without one, the plant setting applies.
  const bool continuous = o.continuous_mode.value_or(state.settings.continuous_mode_enabled);
  return to_value(calc_batch_volume_etc(*volume, continuous, o.uneven_batches, limit));
}

// `action` only names the log line. An unknown id or a value that is not a number leaves the state
// unchanged.
ManagerState set_water_correction_as(ManagerState state, const std::string& id,
                                     const Value& value, const char* action) {
  const auto it = state.order_params.find(id);
  if (it == state.order_params.end()) {
    spdlog::debug("no order {}, water correction not changed", id);
    return state;
  }
  if (!is_finite_number(value)) {
    warn_refused(id, "water_correction", value, "not a number");
    return state;
  }
  // Only the order's own correction, so an order that relied on the recipe default logs its
  // previous value as null.
  const std::optional<Number> before = it->second.water_correction;
  const Number n = Number::from_value(value);
  it->second.water_correction = n;
  // A recipe without a usable Number changes only the order.
  if (const auto key = recipe_key(it->second._recipe.record())) {
    spdlog::debug("saving new default water correction for recipe {}: {}", *key, text_of(value));
    state = set_default_for_recipe(std::move(state), *key, "water_correction", to_value(n));
  }
  spdlog::info("action {} on {}: water_correction {} -> {}", action, id, text_of(before),
               text_of(std::optional<Number>(n)));
  return state;
}

}  // namespace

// Example: no own correction and a recipe default of 2.5 gives 2.5; a missing or non-numeric
// default gives the integer 0.
Number current_water_correction(const ManagerState& state, const OrderParameters& order) {
  if (order.water_correction) return *order.water_correction;
  const Value& d = member(recipe_defaults(state, (*order._recipe)["Number"]), "water_correction");
  if (is_finite_number(d)) return Number::from_value(d);
  return Number(std::int64_t{0});
}

ManagerState manager_add_to_produce(ManagerState state, const std::string& id, const Value& data) {
  spdlog::debug("will add {} to produce", id);
  const auto it = state.order_params.find(id);
  // The order must be both queued and have parameters.
  if (!is_queued(state, id) || it == state.order_params.end()) {
    spdlog::error("trying to add non-existent order to produce, doing nothing");
    return state;
  }
  OrderParameters& o = it->second;
  // A second confirm would send the start notice again and change the split
  // under batches already at the plant; a deleted order was already
  // reported gone to the dispatch program.
  if (o.state == OrderState::kProduction || o.state == OrderState::kDelete) {
    spdlog::warn("not producing {}: it is in state {}", id, o.state->text());
    return state;
  }
  // Batches at the plant were sized by the split fixed then; a new split
  // would number the rest differently and deliver another volume in all.
  if (!o.batches_sent.empty() && o.batch_count) {
    spdlog::info("keeping the batch split of {}: {} of its batches were sent already", id,
                 o.batches_sent.size());
    // Example: with 2 of 5 batches sent, the count and volumes stay as they are, the order becomes
    // ready again and its correction is refreshed. Without a batch_count the order falls through
    // and gets a new split.
    o.state = OrderState::kReady;
    o.water_correction = current_water_correction(state, o);
    state.queue = reordered_queue(state.queue, state.order_params);
    return state;
  }
  Value split = data;
  // Any non-empty data, even one holding only dialog members such as water_correction, is taken as
  // a given split and must carry all three batch members.
  if (data.is_null() || data.empty()) {
    spdlog::info("no data specified, calculating new ones");
    split = computed_split(state, o);
    spdlog::debug("calculated data is {}", text_of(split));
  }
  std::string why;
  const auto s = usable_split(split, why);
  if (!s) {
    spdlog::warn("not producing {}: {}", id, why);
    return state;
  }
  spdlog::info("fixing batch data for {}", id);
  o.batch_count = s->count;
  o.batch_volume = s->volume;
  o.batch_volume_last = s->volume_last;
  o.state = OrderState::kReady;
  // Resolves a recipe default into the order's own value, so a later change of the default does
  // not shift this order.
  o.water_correction = current_water_correction(state, o);
  spdlog::info("action produce on {}: batch_count {}, batch_volume {}, batch_volume_last {}, "
               "water_correction {}",
               id, s->count, text_of(o.batch_volume), text_of(o.batch_volume_last),
               text_of(o.water_correction));
  // Reordered after the state change, because the order's state reaches reordered_queue through
  // order_params.
  state.queue = reordered_queue(state.queue, state.order_params);
  return state;
}

ManagerState manager_process_order_dialog_result(ManagerState state, const std::string& id,
                                                 std::int64_t result, const Value& raw) {
  auto it = state.order_params.find(id);
  if (it == state.order_params.end()) {
    spdlog::warn("Order {} does not exist in order_params. Skipping processing.", id);
    return state;
  }
  const std::optional<DialogResult> outcome = dialog_result_from_code(result);
  // Whether the order was confirmed before this dialog closed.
  const bool confirmed =
      it->second.state == OrderState::kReady || it->second.state == OrderState::kProduction;
  // Example: Produce gives true; Save or an unknown code on a ready order gives true; Return or
  // Delete gives false; any code but Produce on a waiting order gives false.
  const bool stays_confirmed =
      outcome == DialogResult::kProduce ||
      (confirmed && outcome != DialogResult::kReturn && outcome != DialogResult::kDelete);
  const Value data = checked_dialog_data(id, raw, stays_confirmed);

  OrderParameters& o = it->second;
  // member yields null for an absent member, and the rule has already refused a null mode, so null
  // here means absent.
  if (const Value& v = member(data, "batch_correction"); !v.is_null())
    o.batch_correction = OrUnknown<CorrectionMode>::from_text(v.get_ref<const std::string&>());
  // contains separates an absent member (kept) from a null one (cleared), unlike uneven_batches
  // below, where null keeps the old value.
  if (data.contains("water_temperature")) {
    const Value& v = data.at("water_temperature");
    o.water_temperature = v.is_null() ? std::nullopt : std::optional<Number>(Number::from_value(v));
  }
  if (data.contains("batch_volume_limit_override")) {
    const Value& v = data.at("batch_volume_limit_override");
    o.batch_volume_limit_override =
        v.is_null() ? std::nullopt : std::optional<Number>(Number::from_value(v));
  }
  if (const Value& v = member(data, "uneven_batches"); !v.is_null()) o.uneven_batches = v.get<bool>();
  if (const Value& v = member(data, "continuous_mode"); !v.is_null()) o.continuous_mode = v.get<bool>();
  if (const Value& v = member(data, "banned_waters"); !v.is_null())
    o.banned_waters = v.get<std::vector<std::string>>();

  // Held by its own reference: the state changes below.
  const RecipeRef recipe = o._recipe;
  // Only members present in the checked data become defaults, including a null one that its rule
  // let through.
  if (const auto key = recipe_key(recipe.record())) {
    Value defaults = Value::object();
    for (const char* name : {"batch_correction", "batch_moisture", "continuous_mode",
                             "solids_correction", "banned_waters", "water_correction"})
      if (data.contains(name)) defaults[name] = data.at(name);
    spdlog::debug("saving new defaults for recipe {}: {}", *key, text_of(defaults));
    for (const auto& [name, value] : defaults.items())
      state = set_default_for_recipe(std::move(state), *key, name, value);
  }
  const Value& warm = (*recipe)["Warm_Water"];
  // Example: Warm_Water 0 means no warm water; a missing, null or non-zero value counts as warm
  // water.
  const bool warm_water = !(warm.is_number() && warm.get<double>() == 0);
  // The last temperature follows the dialog only when the recipe fixes no Water_Temperature of its
  // own.
  if (warm_water && (*recipe)["Water_Temperature"].is_null() &&
      data.contains("water_temperature")) {
    const Value& v = data.at("water_temperature");
    state.water_temperature_last =
        v.is_null() ? std::nullopt : std::optional<Number>(Number::from_value(v));
    spdlog::debug("new last water temperature is {}", text_of(v));
  }
  if (const Value& v = member(data, "display_mode"); !v.is_null())
    state.display_mode = OrUnknown<DisplayMode>::from_text(v.get_ref<const std::string&>());

  // Any other code only stores the values above.
  if (outcome) {
    switch (*outcome) {
      case DialogResult::kProduce:
        spdlog::info("user has selected produce");
        // Data that held only refused members is no request to compute a split.
        if (data.empty() && raw.is_object() && !raw.empty())
          spdlog::warn("not producing {}: the dialog data holds no batch data", id);
        else
          state = manager_add_to_produce(std::move(state), id, data);
        break;
      case DialogResult::kReturn:
        spdlog::info("user has selected return");
        state = manager_return_order(std::move(state), id);
        break;
      case DialogResult::kDelete:
        spdlog::info("user has selected delete");
        // The deleted flag is not needed here.
        state = manager_delete_order(std::move(state), id).first;
        break;
      case DialogResult::kSave:
        spdlog::info("user has selected save");
        break;
    }
  }
  // The dialog's correction wins over the one the produce fixed.
  it = state.order_params.find(id);
  // Looked up again because the calls above replaced the map, so the old iterator is stale; after
  // a delete the entry may be gone.
  if (it != state.order_params.end() && data.contains("water_correction")) {
    const Value& v = data.at("water_correction");
    it->second.water_correction =
        v.is_null() ? std::nullopt : std::optional<Number>(Number::from_value(v));
  }
  // Logs the checked data, not what the client sent.
  spdlog::info("action order dialog result {} on {}: {}", result, id, text_of(data));
  return state;
}

ManagerState manager_inc_water_correction(ManagerState state, const std::string& id,
                                          std::int64_t delta) {
  const auto it = state.order_params.find(id);
  if (it == state.order_params.end()) {
    spdlog::debug("no order {}, water correction not changed", id);
    return state;
  }
  const Number current = current_water_correction(state, it->second);
  // Example: a current 3 with delta -10 gives the integer -7; a current 2.5 with delta 1 gives
  // 3.5.
  const Value next = current.is_integer() ? Value(current.integer() + delta)
                                          : Value(current.value() + static_cast<double>(delta));
  // The name only labels the log line; any other step logs as water_correction_step.
  const char* action = delta == 1    ? "inc_water_correction"
                       : delta == -1 ? "dec_water_correction"
                       : delta == 10 ? "inc_ten_water_correction"
                       : delta == -10 ? "dec_ten_water_correction"
                                      : "water_correction_step";
  return set_water_correction_as(std::move(state), id, next, action);
}

ManagerState manager_set_water_correction(ManagerState state, const std::string& id,
                                          const Value& value) {
  return set_water_correction_as(std::move(state), id, value, "set_water_correction");
}

ManagerState manager_order_queue_move_to(ManagerState state, const std::string& id,
                                         std::int64_t index) {
  // Absent when the order may not move or is not queued.
  const auto target = _resolve_move_target(state.queue, state.order_params, id, index);
  if (!target) {
    spdlog::debug("order {} cannot move, queue unchanged", id);
    return state;
  }
  state.queue = _move_to_queue(state.queue, id, *target);
  std::string order;
  // Joins the queue ids with ", " for the log line.
  for (const auto& q : state.queue) order += (order.empty() ? "" : ", ") + q;
  spdlog::info("action order_queue_move_to on {}: index {}, queue {}", id, index, order);
  return state;
}

ManagerState carry_out(ManagerState state, const OrderProduce& m) {
  return manager_add_to_produce(std::move(state), m.id, m.fill);
}

ManagerState carry_out(ManagerState state, const OrderReturn& m) {
  const auto it = state.order_params.find(m.id);
  // Decided before the return, since afterwards the order is no longer ready or in production;
  // only such an order logs the action.
  const bool active =
      it != state.order_params.end() &&
      (it->second.state == OrderState::kReady || it->second.state == OrderState::kProduction);
  state = manager_return_order(std::move(state), m.id);
  if (active) spdlog::info("action order_return on {}: state -> waiting", m.id);
  return state;
}

ManagerState carry_out(ManagerState state, const OrderDelete& m) {
  bool deleted = false;
  // The flag from manager_delete_order decides whether the action is logged.
  std::tie(state, deleted) = manager_delete_order(std::move(state), m.id);
  if (deleted) spdlog::info("action order_delete on {}: state -> delete", m.id);
  return state;
}

ManagerState carry_out(ManagerState state, const WaterCorrectionStep& m) {
  return manager_inc_water_correction(std::move(state), m.id, m.delta());
}

ManagerState carry_out(ManagerState state, const SetWaterCorrection& m) {
  return manager_set_water_correction(std::move(state), m.id, Value(m.value));
}

ManagerState carry_out(ManagerState state, const OrderDialogResult& m) {
  return manager_process_order_dialog_result(std::move(state), m.id, m.result, m.values);
}

ManagerState carry_out(ManagerState state, const OrderMoveTo& m) {
  return manager_order_queue_move_to(std::move(state), m.id, m.index);
}

}  // namespace dunra
