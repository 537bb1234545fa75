// The texts of the order enums, which the state file, the pages and the log
// lines carry: every value both ways, texts that name no value, the kept
// text of an unknown value, and the dialog's result codes.
#include "dunramanager/order_enums.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dunra::order_enums_test {
namespace {

template <class E>
struct Named {
  E value;
  const char* text;
};

// Each value's text as the saved states of earlier versions hold it.
template <class E>
void expect_both_ways(const std::vector<Named<E>>& all) {
  ASSERT_EQ(all.size(), std::size(EnumNames<E>::kNames)) << "a value without a case";
  for (const auto& [value, text] : all) {
    SCOPED_TRACE(text);
    EXPECT_EQ(enum_text(value), text);
    EXPECT_EQ(enum_from_text<E>(text), value);
    const OrUnknown<E> read = OrUnknown<E>::from_text(text);
    EXPECT_EQ(read.known(), value);
    EXPECT_EQ(read.text(), text);
    EXPECT_EQ(read, OrUnknown<E>(value));
  }
}

TEST(OrderEnums, EveryValueBothWays) {
  expect_both_ways<OrderState>({{OrderState::kReady, "ready"},
                                {OrderState::kProduction, "production"},
                                {OrderState::kDelete, "delete"}});
  expect_both_ways<CorrectionMode>({{CorrectionMode::kNone, "none"},
                                    {CorrectionMode::kNext, "next"},
                                    {CorrectionMode::kRemaining, "remaining"}});
  expect_both_ways<DisplayMode>({{DisplayMode::kRecipe, "recipe"},
                                 {DisplayMode::kBatch, "batch"},
                                 {DisplayMode::kOrder, "order"}});
}

// A text names a value only exactly; any other is kept as written, so that
// it is saved back and named in its problem as it came.
TEST(OrderEnums, OtherTextsAreUnknownAndKept) {
  for (const std::string& text : std::vector<std::string>{
           "", "Ready", "ready ", " production", "deleted", "paused", "NONE", "previous", "all",
           "liters", "recipe\n", std::string("next\0", 5)}) {
    SCOPED_TRACE("'" + text + "'");
    EXPECT_FALSE(enum_from_text<OrderState>(text));
    EXPECT_FALSE(enum_from_text<CorrectionMode>(text));
    EXPECT_FALSE(enum_from_text<DisplayMode>(text));
    const auto state = OrUnknown<OrderState>::from_text(text);
    EXPECT_FALSE(state.known());
    EXPECT_EQ(state.text(), text);
    const auto mode = OrUnknown<CorrectionMode>::from_text(text);
    EXPECT_FALSE(mode.known());
    EXPECT_EQ(mode.text(), text);
    for (const auto m : {CorrectionMode::kNone, CorrectionMode::kNext, CorrectionMode::kRemaining})
      EXPECT_FALSE(mode == m);
  }
  // Whether the state changed is decided by comparing: two unknown values
  // are the same only with the same text, and never the same as a known one.
  const auto paused = OrUnknown<OrderState>::from_text("paused");
  EXPECT_EQ(paused, OrUnknown<OrderState>::from_text("paused"));
  EXPECT_NE(paused, OrUnknown<OrderState>::from_text("stopped"));
  EXPECT_NE(OrUnknown<OrderState>::from_text(""), OrUnknown<OrderState>(OrderState::kReady));
}

// An absent state (a waiting order) is neither of the values.
TEST(OrderEnums, AbsentStateIsNoValue) {
  const std::optional<OrUnknown<OrderState>> waiting;
  for (const auto s : {OrderState::kReady, OrderState::kProduction, OrderState::kDelete}) {
    EXPECT_FALSE(waiting == s);
    EXPECT_TRUE(waiting != s);
  }
}

TEST(OrderEnums, DialogResultCodes) {
  struct Case {
    std::int64_t code;
    std::optional<DialogResult> want;
  };
  for (const auto& c : std::vector<Case>{{1, DialogResult::kProduce},
                                         {2, DialogResult::kReturn},
                                         {3, DialogResult::kDelete},
                                         {4, DialogResult::kSave},
                                         {0, std::nullopt},
                                         {5, std::nullopt},
                                         {7, std::nullopt},
                                         {-1, std::nullopt},
                                         {INT64_MIN, std::nullopt},
                                         {INT64_MAX, std::nullopt}}) {
    EXPECT_EQ(dialog_result_from_code(c.code), c.want) << c.code;
  }
}

}  // namespace
}  // namespace dunra::order_enums_test
