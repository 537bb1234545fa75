/*
 * Builds the JSON the screens show: one row per queue id, in queue order, plus a plant summary of
 * the channel flags. Each row reads the order and recipe records and the water correction, and
 * adds until_finished_s, the estimated time left. A queue id without order parameters still gets a
 * row, so the display keeps the queue's length.
 */
#include "dunramanager/calc/display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "dunralib/formats/number_format.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/calc/fill_data.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/queue_order.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/calc/water.hpp"

namespace dunra {
namespace {

Value list_value(const std::vector<std::string>& items) {
  Value out = Value::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

// " (+5)", " (-3)", " (+0)": the correction truncated toward zero. A value
// that is not finite cannot be truncated and is shown as it is.
std::string correction_label(double wc) {
  if (!std::isfinite(wc)) return " (" + format_float(wc) + ")";
  const double t = std::trunc(wc);
  // Magnitudes of about 2^63 and above do not fit std::int64_t, so they are formatted as floats
  // rather than cast. Example: wc = -0.4 truncates to -0.0, i is 0, and the label is " (+0)".
  if (std::fabs(t) >= 9.2e18) return " (" + format_float(t) + ")";
  const auto i = static_cast<std::int64_t>(t);
  return fmt::format(" ({}{})", i >= 0 ? "+" : "", i);
}

Value color_of(const OrderParameters& o) {
  // Problems take priority over any state colour. An absent state, or one of the other states,
  // gives null (no colour).
  if (!o.problems.empty()) return "#ff9999";
  if (!o.state) return nullptr;
  if (*o.state == OrderState::kProduction) return "#aaffaa";
  if (*o.state == OrderState::kReady) return "#ffffaa";
  if (*o.state == OrderState::kDelete) return "#ffaaaa";
  return nullptr;
}

Value order_row(const ManagerState& state, const std::string& id, const OrderParameters& o,
                std::optional<double> mixer_volume) {
  const Value& order = o._order.record();
  const Value& recipe = o._recipe.record();
  const double wc = get_water_correction_op(state, o);

  // Falls back from the vehicle identification number to the order number, then to the queue id
  // itself.
  std::string label = text_at(order, "VehicleIdentificationNumber");
  if (label.empty()) label = text_at(order, "Number");
  if (label.empty()) label = id;

  const std::string volume = fmt_decimal("%0.2f", member(order, "Volume"));

  Value history = Value::array();
  for (const auto& c : o.consistency_history) history.push_back(to_value(c));
  const auto until = until_finished_s(o, mixer_volume);

  Value row = Value::object();
  row["id"] = id;
  row["vehicle_identification_number"] = member(order, "VehicleIdentificationNumber");
  row["recipe_number"] = member(recipe, "Number");
  row["recipe_name"] = member(recipe, "Name");
  // When formatting gives an empty text, no unit is appended.
  row["order_volume_str"] = volume.empty() ? volume : volume + " m³";
  row["order_comment"] = member(order, "Comment");
  row["order_place"] = member(order, "Place");
  row["water_correction"] = wc;
  row["text"] = label + correction_label(wc);
  row["state"] = o.state ? Value(o.state->text()) : Value(nullptr);
  row["problems"] = list_value(o.problems);
  row["warnings"] = list_value(o.warnings);
  row["color"] = color_of(o);
  row["batch_count"] = o.batch_count ? Value(*o.batch_count) : Value(nullptr);
  row["consistency_history"] = std::move(history);
  row["consistency_target_str"] =
      o._consistency_target_str ? Value(*o._consistency_target_str) : Value(nullptr);
  row["movable"] = _order_is_movable(&o);
  row["until_finished_s"] = until ? Value(*until) : Value(nullptr);
  Value out = Value::array();
  for (const auto seq : o.batches_out_of_tolerance) out.push_back(seq);
  row["batches_out_of_tolerance"] = std::move(out);
  return row;
}

// A queue id whose order parameters are gone: shown, so the queue and the
// display keep the same length, but nothing can be done with it.
Value orphan_row(const std::string& id) {
  // Built from default parameters and a fresh empty state. `movable` is then forced to false
  // whatever `_order_is_movable` returned.
  static const OrderParameters kNone;
  ManagerState empty;
  Value row = order_row(empty, id, kNone, std::nullopt);
  row["movable"] = false;
  return row;
}

}  // namespace

std::optional<double> until_finished_s(const OrderParameters& order,
                                       std::optional<double> mixer_volume) {
  double duration = 0.0;
  // Adds the four recipe phase durations; a missing one counts as 0.
  for (const char* key : {"Mixing_Duration", "Mixer_SemiOpening_Duration",
                          "Mixer_SemiOpening2_Duration", "Mixer_Opening_Duration"})
    duration += number_at(order._recipe.record(), key).value_or(0.0);

  std::optional<std::int64_t> total = order.batch_count;
  // Without a stored batch count, the count is derived from the order volume and the batch volume
  // limit, which takes any override. Without a volume it stays unknown.
  if (!total) {
    if (const auto volume = order._order->volume()) {
      std::optional<double> override_limit;
      if (order.batch_volume_limit_override) override_limit = order.batch_volume_limit_override->value();
      total = calc_batch_count(
          *volume, calc_batch_volume_limit(order._recipe.record(), mixer_volume, override_limit));
    }
  }
  // The negated comparison also rejects a NaN duration.
  if (!(duration > 0) || !total) return std::nullopt;
  // The set counts each completed batch number once, and `left` is clamped at 0. Example: total 5
  // and completed {1, 2, 2} give 2 distinct, left 3; a duration of 300 gives 900 s.
  const std::set<std::int64_t> completed(order.batches_completed.begin(),
                                         order.batches_completed.end());
  const auto left = std::max<std::int64_t>(*total - static_cast<std::int64_t>(completed.size()), 0);
  return duration * static_cast<double>(left);
}

Value prepare_queue_display_data(const ManagerState& state) {
  // The mixer volume is read once and shared by every row's estimate.
  const auto mixer_volume = get_mixer_volume(state.plant->structure());
  Value out = Value::array();
  for (const auto& id : state.queue) {
    const auto it = state.order_params.find(id);
    out.push_back(it == state.order_params.end() ? orphan_row(id)
                                                 : order_row(state, id, it->second, mixer_volume));
  }
  return out;
}

Value prepare_plant_display_data(const ManagerState& state) {
  Value running = nullptr;
  Value stop_after_batch = nullptr;
  for (const auto& [name, ch] : state.channels_control) {
    // Stays null until some channel's flags were read; once true it stays true. Otherwise it takes
    // the latest read channel's value, so the result is true if any read channel runs.
    if (ch._operation) running = running.is_boolean() && running.get<bool>() ? true : *ch._operation == 1;
    if (ch._stop_after_batch)
      stop_after_batch =
          stop_after_batch.is_boolean() && stop_after_batch.get<bool>() ? true : *ch._stop_after_batch;
  }
  Value out = Value::object();
  out["running"] = running;
  out["stop_after_batch"] = stop_after_batch;
  return out;
}

}  // namespace dunra
