// Batch sizing: the limit from recipe, mixer and override, the count with its
// rounding at 10 decimal places, the three split modes with the remainders
// that floating point leaves, and the batches still to be sent. Expected
// figures are worked out by hand (the doubles nearest to the exact results).
#include "dunramanager/calc/batch_sizing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dunra::batch_sizing_test {
namespace {

// Both constants are fed in as volumes, and each must yield no batch count.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected limit is the smallest of the recipe's numeric Batch_Volume_Limit, the mixer and the
// override, among those present: 3.0, 2.5 and 4.0 give 2.5. An integer recipe limit counts like a
// double, and zero still counts and wins. A null, missing or text entry, or a recipe that is not
// an object, drops out, and with no source at all the result is empty.
TEST(BatchSizing, VolumeLimitIsSmallestKnownSource) {
  struct Case {
    const char* name;
    Value recipe;
    std::optional<double> mixer;
    std::optional<double> override_limit;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"mixer below recipe", {{"Batch_Volume_Limit", 3.0}}, 2.5, std::nullopt, 2.5},
      {"recipe below mixer", {{"Batch_Volume_Limit", 2.0}}, 2.5, std::nullopt, 2.0},
      {"override smallest", {{"Batch_Volume_Limit", 3.0}}, 2.5, 1.0, 1.0},
      {"override above others", {{"Batch_Volume_Limit", 3.0}}, 2.5, 4.0, 2.5},
      {"integer recipe limit", {{"Batch_Volume_Limit", 2}}, 2.5, std::nullopt, 2.0},
      {"zero counts as known", {{"Batch_Volume_Limit", 0.0}}, 3.0, std::nullopt, 0.0},
      {"null recipe limit", {{"Batch_Volume_Limit", nullptr}}, 3.0, std::nullopt, 3.0},
      {"missing recipe limit", Value::object(), std::nullopt, 1.5, 1.5},
      {"text recipe limit ignored", {{"Batch_Volume_Limit", "2"}}, 3.0, std::nullopt, 3.0},
      {"recipe not a map", Value(), 2.0, std::nullopt, 2.0},
      {"nothing known",
       {{"Batch_Volume_Limit", nullptr}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  // SCOPED_TRACE tags a failure with the case name, since every case shares one assertion line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(calc_batch_volume_limit(c.recipe, c.mixer, c.override_limit), c.want);
  }
}

// The count is volume over limit, rounded to 10 places and then rounded up. 6.00000000009 / 3 =
// 2.00000000003 rounds to 2 and stays 2; 6.0000000003 / 3 = 2.0000000001 survives the rounding and
// goes up to 3. A missing, zero or negative limit, a non-finite volume, or a count beyond int64 (1
// / 1e-300) gives no count; zero volume gives 0.
TEST(BatchSizing, CountRoundsQuotientAtTenPlacesThenUp) {
  struct Case {
    const char* name;
    double volume;
    std::optional<double> limit;
    std::optional<std::int64_t> want;
  };
  const std::vector<Case> cases = {
      {"exact", 6, 3.0, 2},
      {"fraction rounds up", 8, 3.0, 3},
      {"excess absorbed", 6.000000000001, 3.0, 2},
      {"excess just below 10th place", 6.00000000009, 3.0, 2},  // 2.00000000003
      {"excess at 10th place", 6.0000000003, 3.0, 3},           // 2.0000000001
      {"1.8 by 0.6 is 3 not 4", 1.8, 0.6, 3},                   // 2.9999999999999996
      {"0.3 by 0.1", 0.3, 0.1, 3},
      {"small order", 2, 3.0, 1},
      {"zero volume", 0, 3.0, 0},
      {"no limit", 6, std::nullopt, std::nullopt},
      {"zero limit", 6, 0.0, std::nullopt},
      {"negative limit", 6, -3.0, std::nullopt},
      {"NaN volume", kNaN, 3.0, std::nullopt},
      {"infinite volume", kInf, 3.0, std::nullopt},
      {"count beyond integers", 1, 1e-300, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(calc_batch_count(c.volume, c.limit), c.want);
  }
}

// Equal mode divides the volume by the count and keeps the quotient unrounded (0.3 in 3 is
// 0.09999999999999999). Uneven mode fills batches at the limit and puts the remainder last: 8 by 3
// gives 3, 3, 2. A negligible remainder (1.8 by 0.6) or one that equals the limit (0.3 by 0.1)
// leaves the last volume null, and 6.1 by 3 keeps 6.1 − 6 as computed. Continuous mode beats both
// and makes one batch of the whole volume.
TEST(BatchSizing, SplitModes) {
  struct Case {
    const char* name;
    double volume;
    bool continuous;
    bool uneven;
    std::optional<double> limit;
    Value want;  // [batch_count, batch_volume, batch_volume_last]
  };
  // n is the JSON null expected wherever the split has no number.
  const Value n = nullptr;
  const std::vector<Case> cases = {
      {"equal 8 by 3", 8, false, false, 3.0, {3, 2.6666666666666665, n}},
      {"equal 1.8 by 0.6", 1.8, false, false, 0.6, {3, 0.6, n}},
      {"equal 0.3 by 0.1 keeps the quotient", 0.3, false, false, 0.1, {3, 0.09999999999999999, n}},
      {"equal no limit", 6, false, false, std::nullopt, {n, n, n}},
      {"equal zero volume", 0, false, false, 3.0, {0, n, n}},
      {"uneven 8 by 3", 8, false, true, 3.0, {3, 3.0, 2.0}},
      {"uneven 6 by 3", 6, false, true, 3.0, {2, 3.0, n}},
      {"uneven 7.5 by 2.5", 7.5, false, true, 2.5, {3, 2.5, n}},
      {"uneven 7 by 2.5", 7, false, true, 2.5, {3, 2.5, 2.0}},
      {"uneven 1.8 by 0.6 tiny remainder", 1.8, false, true, 0.6, {3, 0.6, n}},
      {"uneven 0.3 by 0.1 remainder equals limit", 0.3, false, true, 0.1, {3, 0.1, n}},
      {"uneven last is the unrounded remainder",
       6.1,
       false,
       true,
       3.0,
       {3, 3.0, 0.09999999999999964}},
      {"uneven one batch", 2, false, true, 3.0, {1, 2.0, n}},
      {"uneven no limit", 6, false, true, std::nullopt, {n, 6.0, n}},
      {"uneven zero volume", 0, false, true, 3.0, {0, 0.0, n}},
      {"continuous ignores limit", 12, true, false, 3.0, {1, 12.0, n}},
      {"continuous wins over uneven", 12, true, true, 3.0, {1, 12.0, n}},
      {"continuous without limit", 12, true, false, std::nullopt, {1, 12.0, n}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value got = to_value(calc_batch_volume_etc(c.volume, c.continuous, c.uneven, c.limit));
    Value want = {
        {"batch_count", c.want[0]}, {"batch_volume", c.want[1]}, {"batch_volume_last", c.want[2]}};
    EXPECT_EQ(got, want) << got.dump();
    // Exact equality above compares numbers by value; the kinds matter too,
    // since the split is written to files and the state as it is.
    EXPECT_TRUE(got["batch_count"].is_null() || got["batch_count"].is_number_integer());
    // A whole volume such as the 3.0 of uneven 6 by 3 must stay a float, not become the integer 3.
    EXPECT_TRUE(got["batch_volume"].is_null() || got["batch_volume"].is_number_float());
    EXPECT_TRUE(got["batch_volume_last"].is_null() || got["batch_volume_last"].is_number_float());
  }
}

// With no limit every value is null, yet all three keys are still present, in this order.
TEST(BatchSizing, SplitHasTheThreeKeysInOrder) {
  Value got = to_value(calc_batch_volume_etc(6, false, false, std::nullopt));
  std::vector<std::string> keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"batch_count", "batch_volume", "batch_volume_last"}));
}

// The expected set is 1..count less the sent numbers: count 5 with 1, 2, 2, 4 sent leaves 3 and 5.
// Duplicates count once. Numbers outside 1..count, including the 3 once the count is 2, are
// ignored. A zero, negative or absent count gives an empty set.
TEST(BatchSizing, BatchesNotSent) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> count;
    std::vector<std::int64_t> sent;
    std::set<std::int64_t> want;
  };
  const std::vector<Case> cases = {
      {"gaps and duplicates", 5, {1, 2, 2, 4}, {3, 5}},
      {"all sent", 3, {1, 2, 3}, {}},
      {"none sent", 2, {}, {1, 2}},
      {"sent out of range", 3, {7, 0, -1}, {1, 2, 3}},
      {"count shrunk below sent", 2, {1, 3}, {2}},
      {"zero count", 0, {}, {}},
      {"negative count", -2, {}, {}},
      {"absent count", std::nullopt, {1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get_batches_not_sent(c.count, c.sent), c.want);
  }
}

}  // namespace
}  // namespace dunra::batch_sizing_test
