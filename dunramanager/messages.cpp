/*
 * Builds each message type's JSON argument list, the one its loop log line shows, and names a
 * water-correction button from its step; message_name and message_args dispatch on whichever
 * alternative the Message variant holds to reach these.
 */
#include "dunramanager/messages.hpp"

namespace dunra {

Value OrderProduce::args() const {
  return Value::array({id, fill});
}

Value OrderReturn::args() const {
  return Value::array({id});
}

Value OrderDelete::args() const {
  return Value::array({id});
}

std::string_view water_step_name(WaterStep step) {
  switch (step) {
    case WaterStep::kDec:
      return "dec_water_correction";
    case WaterStep::kInc:
      return "inc_water_correction";
    case WaterStep::kDecTen:
      return "dec_ten_water_correction";
    case WaterStep::kIncTen:
      return "inc_ten_water_correction";
  }
  return "water_correction_step";  // a value cast from a number that names no button
}

Value WaterCorrectionStep::args() const {
  return Value::array({id});
}

Value SetWaterCorrection::args() const {
  return Value::array({id, value});
}

Value OrderDialogResult::args() const {
  return Value::array({id, result, values});
}

Value OrderMoveTo::args() const {
  return Value::array({id, index});
}

Value SetDefaultForRecipe::args() const {
  return Value::array({recipe, field, value});
}

Value Quit::args() const {
  return Value::array();
}

// For WaterCorrectionStep, name() is not static: it depends on the step, through water_step_name.
std::string_view message_name(const Message& m) {
  return std::visit([](const auto& x) { return x.name(); }, m);
}

Value message_args(const Message& m) {
  return std::visit([](const auto& x) { return x.args(); }, m);
}

}  // namespace dunra
