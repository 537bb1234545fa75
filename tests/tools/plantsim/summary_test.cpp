/*
 * Tests Summary, which gathers per-order totals from the requests, dosed weights and completions
 * it is fed. It compares them with the recipe weights times the order volume and renders them as
 * text. on_request records the order, recipe, batch number and total batch count, and on_dosed and
 * on_completed then name the order by its number.
 */
#include "tools/plantsim/summary.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dunra::plantsim::summary_test {
namespace {

const Value kOrder = Value::parse(R"({"Number": "A1", "Volume": 3.0})");
// The admixture with no name and no weight is left out of the totals. Materials dosed but not in
// the recipe are added after the recipe's own.
const Value kRecipe = Value::parse(R"({"Number": "R1", "materials": [
  {"_k_orig": "Aggregate1", "_type": "Aggregate", "Name": "sand", "Weight": 1000.0},
  {"_k_orig": "Cement1", "_type": "Cement", "Name": "cem", "Weight": 300.0},
  {"_k_orig": "Admixture2", "_type": "Admixture", "Name": null, "Weight": null}
]})");

TEST(Summary, TotalsAgainstRecipeTimesVolume) {
  Summary s;
  s.on_request(kOrder, kRecipe, 1, 2);
  s.on_dosed("A1", 1,
             {{"Aggregate1", "Aggregate", 1560, 1570.4, 4.0}, {"Cement1", "Cement", 450, 451, {}}});
  s.on_request(kOrder, kRecipe, 2, 2);
  s.on_dosed("A1", 2,
             {{"Aggregate1", "Aggregate", 1560, 1549.6, 4.0},
              {"Cement1", "Cement", 450, 452, {}},
              {"Water2", "Water", 30, 30, {}}});
  const auto& o = s.orders().at("A1");
  ASSERT_EQ(o.materials.size(), 3u);  // two named recipe materials, then the extra water
  EXPECT_EQ(o.materials[0].key, "Aggregate1");
  // The ordered weight is the recipe weight times the volume: 1000 × 3 = 3000.
  EXPECT_DOUBLE_EQ(*o.materials[0].ordered, 3000);
  // Aggregate is dosed wet, so 4 % moisture is removed: (1570.4 + 1549.6) / 1.04 = 3000.
  EXPECT_DOUBLE_EQ(o.materials[0].dosed, 3120.0 * 100 / 104);  // dry, as the recipe states it
  // Cement gives 451 + 452 = 903 against 900 ordered, which renders as +0.333. largest_request
  // keeps the biggest weight requested, 450.
  EXPECT_DOUBLE_EQ(o.materials[1].dosed, 903);
  EXPECT_DOUBLE_EQ(o.materials[1].largest_request, 450);
  // Water2 is not in the recipe, so it has no ordered weight, and deviation_percent then gives no
  // value.
  EXPECT_FALSE(o.materials[2].ordered);
  EXPECT_DOUBLE_EQ(*deviation_percent(o.materials[1].dosed, o.materials[1].ordered),
                   3.0 / 900 * 100);
  EXPECT_FALSE(deviation_percent(30, std::nullopt));
  auto text = s.render_text();
  EXPECT_NE(text.find("order A1 recipe R1 volume 3 m3"), std::string::npos) << text;
  EXPECT_NE(text.find("+0.333"), std::string::npos) << text;
}

TEST(Summary, CompletedOnlyWhenEveryBatchUpToTheTotalIs) {
  struct Case {
    const char* name;
    std::optional<long> total;
    std::vector<long> completed;
    bool want;
  };
  // An order is complete only when every batch from 1 to the total is done. Without a known total
  // it never is, and an unknown order is not complete either.
  const Case cases[] = {
      {"all", 3, {1, 2, 3}, true},
      {"one missing", 3, {1, 3}, false},
      {"no total known", std::nullopt, {1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Summary s;
    s.on_request(kOrder, kRecipe, 1, c.total);
    for (long b : c.completed) s.on_completed("A1", b);
    EXPECT_EQ(s.completed("A1"), c.want);
  }
  EXPECT_FALSE(Summary().completed("nothing"));
}

}  // namespace
}  // namespace dunra::plantsim::summary_test
