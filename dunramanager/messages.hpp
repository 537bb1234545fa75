// The messages other threads post to the loop thread: one type each, built
// whole by the poster (the web routes), so the loop matches the type instead
// of checking its arguments' places and kinds. Only the JSON a client sent
// (a produce's split, the dialog's values) is still checked where it is used.
// Each has the name and the argument list the loop's log line shows
// ("msg: order_produce ["A1", {}]"); the list is made for that line alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "dunralib/formats/value.hpp"

namespace dunra {

// The operator confirms the order for production; `fill` holds the batch
// split the dialog filled in (an object, empty for "compute one").
struct OrderProduce {
  std::string id;
  Value fill = Value::object();
  static constexpr std::string_view name() { return "order_produce"; }
  Value args() const;
};

// The operator sends a confirmed order back to waiting.
struct OrderReturn {
  std::string id;
  static constexpr std::string_view name() { return "order_return"; }
  Value args() const;
};

// The operator deletes the order.
struct OrderDelete {
  std::string id;
  static constexpr std::string_view name() { return "order_delete"; }
  Value args() const;
};

// The water correction buttons; the value is the step.
enum class WaterStep : std::int64_t { kDec = -1, kInc = 1, kDecTen = -10, kIncTen = 10 };
inline constexpr std::array<WaterStep, 4> kWaterSteps = {WaterStep::kDec, WaterStep::kInc,
                                                         WaterStep::kDecTen, WaterStep::kIncTen};

// The button's message name, which is also its route: "dec_water_correction",
// "inc_water_correction", "dec_ten_water_correction", "inc_ten_water_correction".
std::string_view water_step_name(WaterStep step);

// One press of a water correction button on the order.
struct WaterCorrectionStep {
  std::string id;
  WaterStep step = WaterStep::kInc;
  std::int64_t delta() const { return static_cast<std::int64_t>(step); }
  std::string_view name() const { return water_step_name(step); }
  Value args() const;
};

// The operator typed a water correction for the order.
struct SetWaterCorrection {
  std::string id;
  std::int64_t value = 0;
  static constexpr std::string_view name() { return "set_water_correction"; }
  Value args() const;
};

// The order dialog closed with `result` (a DialogResult code, or another code
// that only stores `values`); `values` is the dialog's object, empty when it
// sent none.
struct OrderDialogResult {
  std::string id;
  std::int64_t result = 0;
  Value values = Value::object();
  static constexpr std::string_view name() { return "process_order_dialog_result"; }
  Value args() const;
};

// The operator dragged the order to `index` (insert-before) in the queue.
struct OrderMoveTo {
  std::string id;
  std::int64_t index = 0;
  static constexpr std::string_view name() { return "order_queue_move_to"; }
  Value args() const;
};

// Stores `value` as the recipe's default `field`.
struct SetDefaultForRecipe {
  std::string recipe;
  std::string field;
  Value value;
  static constexpr std::string_view name() { return "set_default_for_recipe"; }
  Value args() const;
};

// Ends the manager (the loop calls its quit callback).
struct Quit {
  static constexpr std::string_view name() { return "quit"; }
  Value args() const;
};

using Message =
    std::variant<OrderProduce, OrderReturn, OrderDelete, WaterCorrectionStep, SetWaterCorrection,
                 OrderDialogResult, OrderMoveTo, SetDefaultForRecipe, Quit>;

// The message's name and its arguments as a JSON list, as its log line shows them.
std::string_view message_name(const Message& m);
Value message_args(const Message& m);

}  // namespace dunra
