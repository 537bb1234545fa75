/*
 * Tests the plant side, which moves moisture and temperature readings in the shared-memory table
 * by a bounded random walk at a set interval and leaves other items alone. PlantSide reads and
 * writes through the MemoryShmMap it is given, so the test can inspect the table after each step.
 */
#include "tools/plantsim/plant.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dunra::plantsim::plant_test {
namespace {

TEST(Plant, WalkStaysInItsRangeAndMoves) {
  struct Case {
    const char* name;
    double start;
    WalkRange range;
  };
  // The third case starts at 20, above its range of 1..10. The value must come into range at once
  // and then move at most step per call.
  const Case cases[] = {
      {"inside", 5, {3, 7, 0.05}},
      {"at the edge", 0, {0, 2, 0.5}},
      {"outside is brought in", 20, {1, 10, 0.1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(4);
    double x = c.start, lo = 1e9, hi = -1e9;
    for (int i = 0; i < 5000; ++i) {
      double next = walk_step(x, c.range, rng);
      EXPECT_GE(next, c.range.low);
      EXPECT_LE(next, c.range.high);
      // Each move is at most range.step from the clamped current value; the 1e-12 absorbs
      // rounding.
      EXPECT_LE(std::abs(next - std::clamp(x, c.range.low, c.range.high)), c.range.step + 1e-12);
      x = next;
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    // Over 5000 steps the walk must cover more than two steps' width, so it is not stuck.
    EXPECT_GT(hi - lo, c.range.step * 2) << "the walk hardly moved";
  }
}

// Probe1 reads silo 1, whose display item is Display1, so it must copy that display. Probe2 reads
// silo 7, which has no display, so it walks on its own.
Value table() {
  return Value::parse(R"({
    "MEMSH_G_Operation": 1,
    "MEMSH_G_Stop_After_Batch": "",
    "MEMSH_MA_Humidity_Probe1": 5.4, "MEMSH_G_Humidity_Probe1_Silo": 1,
    "MEMSH_MA_Humidity_Probe2": 2.1, "MEMSH_G_Humidity_Probe2_Silo": 7,
    "MEMSH_G_AGG_Humidity_Display1": 5.4,
    "MEMSH_MA_Thermometer1": 12.5,
    "MEMSH_MA_Water_Correction": 0.0
  })");
}

TEST(Plant, MoisturesAndTemperaturesWalkAndProbesFollowTheirSilo) {
  MemoryShmMap shm(table());
  Options opts;
  opts.plant_interval = 1;
  PlantSide side(shm, opts);
  // Display1, Thermometer1, Probe2 (its silo has no display) walk; Probe1 follows.
  EXPECT_EQ(side.walked_items(), 4u);
  for (int i = 0; i <= 400; ++i) {
    side.step(i);
    EXPECT_EQ(shm.read("MEMSH_MA_Humidity_Probe1"), shm.read("MEMSH_G_AGG_Humidity_Display1"));
    double m = shm.read("MEMSH_G_AGG_Humidity_Display1").get<double>();
    // The bounds are the starting values ±2 for moisture (5.4 gives 3.4..7.4) and ±4 for
    // temperature (12.5 gives 8.5..16.5).
    EXPECT_GE(m, 3.4);
    EXPECT_LE(m, 7.4);
    double t = shm.read("MEMSH_MA_Thermometer1").get<double>();
    EXPECT_GE(t, 8.5);
    EXPECT_LE(t, 16.5);
  }
  EXPECT_NE(shm.read("MEMSH_G_AGG_Humidity_Display1").get<double>(), 5.4);
  EXPECT_NE(shm.read("MEMSH_MA_Humidity_Probe2").get<double>(), 2.1);
  EXPECT_NE(shm.read("MEMSH_MA_Thermometer1").get<double>(), 12.5);
  // Items that are not the plant's readings are left alone.
  EXPECT_EQ(shm.read("MEMSH_G_Operation"), 1);
  EXPECT_EQ(shm.read("MEMSH_MA_Water_Correction").get<double>(), 0.0);
}

TEST(Plant, StepsOnlyOncePerInterval) {
  MemoryShmMap shm(table());
  Options opts;
  opts.plant_interval = 10;
  // A step is due every plant_interval / speed seconds: 10 / 2 = 5. So the call at 4.9 changes
  // nothing and the call at 5 does.
  opts.speed = 2;  // a step every 5 s
  PlantSide side(shm, opts);
  side.step(0);
  const Value first = shm.copy();
  side.step(4.9);
  EXPECT_EQ(shm.copy(), first);
  side.step(5);
  EXPECT_NE(shm.copy(), first);
}

TEST(Plant, SameSeedSameWalk) {
  MemoryShmMap a(table()), b(table());
  Options opts;
  // Both sides get the same default options, so their walks must produce identical tables.
  PlantSide sa(a, opts), sb(b, opts);
  for (int i = 0; i < 50; ++i) {
    sa.step(i * 100.0);
    sb.step(i * 100.0);
  }
  EXPECT_EQ(a.copy(), b.copy());
}

}  // namespace
}  // namespace dunra::plantsim::plant_test
