// The loop's line for each message: its name and its arguments as the list
// the operator's support reads in the log, integers and floats kept apart.
#include "dunramanager/messages.hpp"

#include <gtest/gtest.h>

#include <set>

#include "dunramanager/loop.hpp"
#include "log_capture.hpp"

namespace dunra::messages_test {
namespace {

// Integers are logged without a decimal point (2, -5, 9223372036854775807) and floats with one
// (3.0, 2.5). The id "A 12č" is written as is, and the dialog values keep the order they were
// given in.
TEST(Messages, EachMessageIsLoggedWithItsNameAndArguments) {
  struct Case {
    Message message;
    const char* line;
  };
  const Case cases[] = {
      {OrderProduce{.id = "A1"}, R"(order_produce ["A1", {}])"},
      {OrderProduce{.id = "A 12č", .fill = {{"batch_count", 2}, {"batch_volume", 3.0}}},
       R"(order_produce ["A 12č", {"batch_count": 2, "batch_volume": 3.0}])"},
      {OrderReturn{.id = "A1"}, R"(order_return ["A1"])"},
      {OrderDelete{.id = "A1"}, R"(order_delete ["A1"])"},
      {WaterCorrectionStep{.id = "A1", .step = WaterStep::kDec}, R"(dec_water_correction ["A1"])"},
      {WaterCorrectionStep{.id = "A1", .step = WaterStep::kInc}, R"(inc_water_correction ["A1"])"},
      {WaterCorrectionStep{.id = "A1", .step = WaterStep::kDecTen},
       R"(dec_ten_water_correction ["A1"])"},
      {WaterCorrectionStep{.id = "A1", .step = WaterStep::kIncTen},
       R"(inc_ten_water_correction ["A1"])"},
      {SetWaterCorrection{.id = "A1", .value = -5}, R"(set_water_correction ["A1", -5])"},
      {OrderDialogResult{.id = "A1", .result = 1}, R"(process_order_dialog_result ["A1", 1, {}])"},
      {OrderDialogResult{.id = "B2",
                         .result = 9223372036854775807,
                         .values = {{"water_correction", nullptr}, {"display_mode", "batch"}}},
       R"(process_order_dialog_result ["B2", 9223372036854775807, {"water_correction": null, "display_mode": "batch"}])"},
      {OrderMoveTo{.id = "A1", .index = 7}, R"(order_queue_move_to ["A1", 7])"},
      {SetDefaultForRecipe{.recipe = "7", .field = "water_correction", .value = 2.5},
       R"(set_default_for_recipe ["7", "water_correction", 2.5])"},
      {SetDefaultForRecipe{.recipe = "7", .field = "banned_waters", .value = Value::array()},
       R"(set_default_for_recipe ["7", "banned_waters", []])"},
      {Quit{}, "quit []"},
  };
  // The handler returns the state untouched, so the only log output comes from msg itself.
  const MessageHandler unchanged = [](ManagerState s, const Message&) { return s; };
  std::set<std::size_t> kinds;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The capture is made anew for each case, so log.text() must equal exactly one line.
    testing::LogCapture log;
    msg(unchanged, new_manager_state("d", "m"), c.message);
    EXPECT_EQ(log.text(), std::string("debug: msg: ") + c.line + "\n");
    // The four WaterCorrectionStep cases share one variant index. The set counts alternatives, not
    // cases.
    kinds.insert(c.message.index());
  }
  // This fails when an alternative is added to Message without a case in the table.
  EXPECT_EQ(kinds.size(), std::variant_size_v<Message>) << "a message without a case";
}

}  // namespace
}  // namespace dunra::messages_test
