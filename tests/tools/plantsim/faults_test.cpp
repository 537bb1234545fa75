/*
 * Tests plan_evidence, which schedules the writes of a batch's two evidence files (kinds 1 and 2)
 * and may inject a fault. The possible faults are a late file, a lost file, a duplicated file or
 * the two files in swapped order. The fault rates are probabilities drawn from the seeded
 * generator passed in, and the fourth argument is the delay given to a late file.
 */
#include "tools/plantsim/faults.hpp"

#include <gtest/gtest.h>

namespace dunra::plantsim::faults_test {
namespace {

std::string describe(const EvidencePlan& p) {
  std::string out;
  for (const auto& w : p.writes)
    out += "be" + std::to_string(w.kind) + "@" + std::to_string(w.at) + " ";
  return out;
}

TEST(Faults, PlansEachSwitchAtRateOne) {
  struct Case {
    const char* name;
    FaultRates rates;
    double dosing, mixing;
    // Kinds in the order written and their times.
    std::vector<std::pair<int, double>> want;
  };
  // be1 is due at the dosing time and be2 after mixing as well, e.g. 10 and 30. With mixing 0.5
  // shorter than kPeerGap, be2 is placed kPeerGap after be1. With the swap rate (fourth field) at
  // 1, be2 comes at 30 and be1 kPeerGap later.
  const double g = kPeerGap;
  const Case cases[] = {
      {"no fault", {}, 10, 20, {{1, 10}, {2, 30}}},
      {"short mixing keeps the peer gap", {}, 1, 0.5, {{1, 1}, {2, 1 + g}}},
      {"second before first", {0, 0, 0, 1}, 10, 20, {{2, 30}, {1, 30 + g}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(3);
    auto plan = plan_evidence(c.dosing, c.mixing, c.rates, 100, rng);
    ASSERT_EQ(plan.writes.size(), c.want.size()) << describe(plan);
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(plan.writes[i].kind, c.want[i].first) << describe(plan);
      EXPECT_DOUBLE_EQ(plan.writes[i].at, c.want[i].second) << describe(plan);
    }
  }
}

// Late, lost and duplicated pick one of the two evidence files at random;
// over many batches each must hit both files and always do what it says.
TEST(Faults, LateLostDuplicatedAtRateOne) {
  struct Case {
    const char* name;
    FaultRates rates;
  };
  const Case cases[] = {
      {"late", {1, 0, 0, 0}}, {"lost", {0, 1, 0, 0}}, {"duplicated", {0, 0, 1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(9);
    int hit[3] = {0, 0, 0};
    // Two hundred batches on one seed let the random choice of file land on both kinds. hit is
    // indexed by kind, and slot 0 is unused.
    for (int i = 0; i < 200; ++i) {
      auto plan = plan_evidence(10, 20, c.rates, 100, rng);
      ASSERT_EQ(plan.faults.size(), 1u);
      int count[3] = {0, 0, 0};
      for (const auto& w : plan.writes) ++count[w.kind];
      if (c.rates.late > 0) {
        ASSERT_EQ(plan.writes.size(), 2u);
        int late = plan.faults[0] == "late be1" ? 1 : 2;
        for (const auto& w : plan.writes)
          EXPECT_DOUBLE_EQ(w.at, (w.kind == 1 ? 10 : 30) + (w.kind == late ? 100 : 0));
        ++hit[late];
      } else if (c.rates.lost > 0) {
        ASSERT_EQ(plan.writes.size(), 1u);
        int lost = plan.faults[0] == "lost be1" ? 1 : 2;
        EXPECT_EQ(count[lost], 0);
        ++hit[lost];
      } else {
        ASSERT_EQ(plan.writes.size(), 3u);
        // Duplication writes one kind twice and the other once, three writes in all; the fault
        // names the doubled kind.
        int dup = count[1] == 2 ? 1 : 2;
        EXPECT_EQ(plan.faults[0], "duplicated be" + std::to_string(dup));
        EXPECT_EQ(count[3 - dup], 1);
        ++hit[dup];
      }
      // Whatever the fault, the writes come out in time order.
      for (std::size_t k = 1; k < plan.writes.size(); ++k)
        EXPECT_LE(plan.writes[k - 1].at, plan.writes[k].at);
    }
    EXPECT_GT(hit[1], 0);
    EXPECT_GT(hit[2], 0);
  }
}

TEST(Faults, RateIsRespectedAndSeeded) {
  // Only the lost rate is set, at 0.3, so a plan with one write marks a lost file. About 600 of
  // 2000 are expected, and 500 to 700 allows for chance. The twin generator must reproduce the
  // same faults.
  FaultRates rates{0, 0.3, 0, 0};
  std::mt19937_64 a(11), b(11);
  int lost = 0;
  for (int i = 0; i < 2000; ++i) {
    auto pa = plan_evidence(10, 20, rates, 0, a);
    auto pb = plan_evidence(10, 20, rates, 0, b);
    EXPECT_EQ(pa.faults, pb.faults);
    lost += pa.writes.size() == 1;
  }
  EXPECT_GT(lost, 500);
  EXPECT_LT(lost, 700);
}

}  // namespace
}  // namespace dunra::plantsim::faults_test
