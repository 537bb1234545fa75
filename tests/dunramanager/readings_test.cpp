// Plant readings and lookups: the moisture, temperature and density rules on
// small structures with an in-memory shared-memory table, the density model
// to the last bit, the walks below a silo, and the small helpers.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dunralib/plant/shm_map.hpp"
#include "dunralib/plant/structure.hpp"
#include "dunramanager/calc/absent_values.hpp"
#include "dunramanager/calc/channel_selection.hpp"
#include "dunramanager/calc/density.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/readings.hpp"

#include "log_capture.hpp"

namespace dunra::readings_test {
namespace {

using testing::LogCapture;

// Copies the Dict in its iteration order, so a comparison checks the order of the names as well as
// the values; the structure-order test relies on this.
template <class T>
std::vector<std::pair<std::string, T>> pairs(const Dict<T>& d) {
  return {d.begin(), d.end()};
}

using Readings = std::vector<std::pair<std::string, double>>;

// ---- density model ---------------------------------------------------------

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Hex literals from an independent IEEE double evaluation of the model's
// formulas, one operation at a time in the stated order. The densities are
// chosen where the tempting rewrites (v / d for (1 / d) * v, d / v for
// (1 / v) * d) give a different last bit, so such a rewrite fails here.
TEST(DensityModel, AgreesToTheLastBitWithIndependentValues) {
  // A density and the six expected outputs of the model for it.
  struct Case {
    double d;
    double v_solids, v_liquids, m_solids, m_liquids, l_to_v, l_to_m;
  };
  const Case cases[] = {
      {1.05, 0x1.86fb586fb5875p-4, 0x1.e8ba2e8ba2e8bp-1, 0x1.745d1745d174ap-4,
       0x1.d1745d1745d16p-1, 0x1.0c30c30c30c31p+0, 0x1.199999999999ap+0},
      {1.06, 0x1.d52d9d52d9d5ap-4, 0x1.e4129e4129e41p-1, 0x1.ba9ef505b55a6p-4,
       0x1.c8ac215f4954bp-1, 0x1.0ec4ec4ec4ec5p+0, 0x1.1f03f03f03f04p+0},
      {0.99, -0x1.38c9138c91391p-6, 0x1.0253c8253c825p+0, -0x1.3bf1e5337b6adp-6,
       0x1.04efc794cdedbp+0, 0x1.fb632bd1dfb64p-1, 0x1.f650426bef651p-1},
      {1.000001, 0x1.003bdd390ba2ep-19, 0x1.ffffe17ef7f32p-1, 0x1.003bcc6e28c15p-19,
       0x1.ffffbff10ce47p-1, 0x1.00000f4084ef1p+0, 0x1.000020077d8fap+0},
      {1.3, 0x1.253c8253c8255p-1, 0x1.745d1745d1745p-1, 0x1.c32203949660cp-2,
       0x1.1e6efe35b4cfap-1, 0x1.6000000000001p+0, 0x1.c99999999999bp+0},
  };
  // Comparing bit patterns instead of doubles makes the check exact to the last bit and also tells
  // -0.0 from 0.0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(bits(v_to_solids(c.d)), bits(c.v_solids));
    EXPECT_EQ(bits(v_to_liquids(c.d)), bits(c.v_liquids));
    EXPECT_EQ(bits(m_to_solids(c.d)), bits(c.m_solids));
    EXPECT_EQ(bits(m_to_liquids(c.d)), bits(c.m_liquids));
    EXPECT_EQ(bits(liquids_to_v(c.d)), bits(c.l_to_v));
    EXPECT_EQ(bits(liquids_to_m(c.d)), bits(c.l_to_m));
  }
}

// The same order of operations written out step by step here, over the range
// of plant densities (about a quarter of these points tell the stated order
// from its algebraic rewrites).
TEST(DensityModel, FollowsTheStatedOrderOverThePlantRange) {
  // The model is checked at 401 densities from 0.900 to 1.300. Each step mirrors the stated order:
  // share = (1 - d) / -1.1, solids = share × 2.1, liquids = d - solids, and the mass and inverse
  // forms multiply by 1 / d or by d. For example, d = 1.05 gives share ≈ 0.04545, solids ≈ 0.09545
  // and liquids ≈ 0.95455.
  for (int i = 900; i <= 1300; ++i) {
    const double d = i / 1000.0;
    SCOPED_TRACE(d);
    const double one_minus_d = 1.0 - d;
    const double share = one_minus_d / -1.1;
    const double v_solids = share * 2.1;
    const double v_liquids = d - v_solids;
    const double inv_d = 1.0 / d;
    const double l_to_v = 1.0 / v_liquids;
    EXPECT_EQ(bits(v_to_solids(d)), bits(v_solids));
    EXPECT_EQ(bits(v_to_liquids(d)), bits(v_liquids));
    EXPECT_EQ(bits(m_to_solids(d)), bits(inv_d * v_solids));
    EXPECT_EQ(bits(m_to_liquids(d)), bits(inv_d * v_liquids));
    EXPECT_EQ(bits(liquids_to_v(d)), bits(l_to_v));
    EXPECT_EQ(bits(liquids_to_m(d)), bits(l_to_v * d));
  }
}

// At d = 1.0, share is 0 / -1.1 = -0.0, so m_to_solids yields -0.0; these checks use ==, which
// counts -0.0 equal to 0.0, unlike the bitwise checks above.
TEST(DensityModel, CleanWaterIsAllLiquid) {
  EXPECT_EQ(m_to_liquids(1.0), 1.0);
  EXPECT_EQ(liquids_to_m(1.0), 1.0);
  EXPECT_EQ(m_to_solids(1.0), 0.0);
  EXPECT_EQ(v_to_liquids(1.0), 1.0);
}

// ---- moistures ---------------------------------------------------------------

TEST(Moistures, ProbeAndDisplayRules) {
  // AggregateSilo3 (theoretical 4.0) between nodes the readings must skip.
  const Value silo3 = Value::parse(R"({
    "Mixer1": {"_type": "Mixer"},
    "AggregateSilo3": {"_type": "Silo", "humidity_theoretical": 4.0, "_index": 3},
    "AggregateBin1": {"_type": "Bin"}})");
  // Takes the base structure by value and adds or overwrites each top-level key of extra, so the
  // shared silo3 stays unchanged for the other cases.
  auto with = [](Value s, const char* extra) {
    const Value more = Value::parse(extra);
    for (const auto& [k, v] : more.items()) s[k] = v;
    return s;
  };
  const Value probe1 = with(silo3, R"({"MoistureProbe1": {"_type": "MoistureProbe"}})");
  const Value probes12 = with(probe1, R"({"MoistureProbe2": {"_type": "MoistureProbe"}})");
  // The silo's name number 112 and its _index 12 differ on purpose, so each rule shows which of
  // the two it uses.
  const Value silo112 = Value::parse(R"({
    "AggregateSilo112": {"_type": "Silo", "humidity_theoretical": 1.0, "_index": 12},
    "MoistureProbe1": {}})");
  struct Case {
    const char* name;
    bool from_silos;
    Value structure;
    const char* shm;
    Readings want;
  };
  // In probe mode, a probe counts only if its node is in the structure, its reading is numeric and
  // its silo item, integer or float, equals the number in the silo's name. Only probes 1 to 4 are
  // read, and the result is the greatest of the theoretical value and the matching probes. In
  // display mode, the display item under the silo's _index replaces the theoretical value even
  // when lower, but only while the probe node and its reading item exist. A silo with no value at
  // all reads 0.
  const Case cases[] = {
      {"assigned probe below theoretical keeps theoretical", false, probe1,
       R"({"MEMSH_MA_Humidity_Probe1": 3.2, "MEMSH_G_Humidity_Probe1_Silo": 3})",
       {{"AggregateSilo3", 4.0}}},
      {"assigned probe above theoretical wins", false, probe1,
       R"({"MEMSH_MA_Humidity_Probe1": 5.1, "MEMSH_G_Humidity_Probe1_Silo": 3})",
       {{"AggregateSilo3", 5.1}}},
      {"two probes on one silo: the greater", false, probes12,
       R"({"MEMSH_MA_Humidity_Probe1": 4.5, "MEMSH_G_Humidity_Probe1_Silo": 3,
           "MEMSH_MA_Humidity_Probe2": 4.8, "MEMSH_G_Humidity_Probe2_Silo": 3})",
       {{"AggregateSilo3", 4.8}}},
      {"probe measuring another silo", false, probe1,
       R"({"MEMSH_MA_Humidity_Probe1": 9.0, "MEMSH_G_Humidity_Probe1_Silo": 2})",
       {{"AggregateSilo3", 4.0}}},
      {"probe node missing from the structure", false, silo3,
       R"({"MEMSH_MA_Humidity_Probe1": 9.0, "MEMSH_G_Humidity_Probe1_Silo": 3})",
       {{"AggregateSilo3", 4.0}}},
      {"probe 4 is read, a fifth is not", false,
       with(silo3, R"({"MoistureProbe4": {}, "MoistureProbe5": {}})"),
       R"({"MEMSH_MA_Humidity_Probe4": 6.0, "MEMSH_G_Humidity_Probe4_Silo": 3,
           "MEMSH_MA_Humidity_Probe5": 7.0, "MEMSH_G_Humidity_Probe5_Silo": 3})",
       {{"AggregateSilo3", 6.0}}},
      {"silo item as float names the same silo", false, probe1,
       R"({"MEMSH_MA_Humidity_Probe1": 5.0, "MEMSH_G_Humidity_Probe1_Silo": 3.0})",
       {{"AggregateSilo3", 5.0}}},
      {"text reading is skipped", false, probe1,
       R"({"MEMSH_MA_Humidity_Probe1": "5.0", "MEMSH_G_Humidity_Probe1_Silo": 3})",
       {{"AggregateSilo3", 4.0}}},
      {"no theoretical moisture and no probe: 0", false,
       Value::parse(R"({"AggregateSilo1": {"_type": "Silo"}})"), "{}", {{"AggregateSilo1", 0.0}}},
      {"display mode takes the display item, even below theoretical", true, probe1,
       R"({"MEMSH_MA_Humidity_Probe1": 9.0, "MEMSH_G_Humidity_Probe1_Silo": 1,
           "MEMSH_G_AGG_Humidity_Display3": 1.5})",
       {{"AggregateSilo3", 1.5}}},
      {"display mode without any probe keeps theoretical", true, silo3,
       R"({"MEMSH_MA_Humidity_Probe1": 9.0, "MEMSH_G_AGG_Humidity_Display3": 1.5})",
       {{"AggregateSilo3", 4.0}}},
      {"display mode with the probe node but no probe item", true, probe1,
       R"({"MEMSH_G_AGG_Humidity_Display3": 1.5})", {{"AggregateSilo3", 4.0}}},
      {"display mode with the display item missing", true, probe1,
       R"({"MEMSH_MA_Humidity_Probe1": 9.0})", {{"AggregateSilo3", 4.0}}},
      {"Silo112 is silo number 112 for the probes", false, silo112,
       R"({"MEMSH_MA_Humidity_Probe1": 3.0, "MEMSH_G_Humidity_Probe1_Silo": 112})",
       {{"AggregateSilo112", 3.0}}},
      {"Silo112 is not silo 12 for the probes", false, silo112,
       R"({"MEMSH_MA_Humidity_Probe1": 3.0, "MEMSH_G_Humidity_Probe1_Silo": 12})",
       {{"AggregateSilo112", 1.0}}},
      {"Silo112 shows under its index 12", true, silo112,
       R"({"MEMSH_MA_Humidity_Probe1": 3.0, "MEMSH_G_AGG_Humidity_Display12": 2.5,
           "MEMSH_G_AGG_Humidity_Display112": 7.0})",
       {{"AggregateSilo112", 2.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The in-memory table maps item names to the values of the parsed JSON object.
    const MemoryShmMap shm(Value::parse(c.shm));
    EXPECT_EQ(pairs(get_moistures(c.from_silos, c.structure, shm)), c.want);
  }
}

// Only AggregateSilo entries are reported, with or without _type; a missing theoretical moisture
// reads 0, and the integer 2 becomes 2.0. AggregateSilo10 comes before AggregateSilo1 because the
// order follows the structure, not the numbers.
TEST(Moistures, EveryAggregateSiloInStructureOrder) {
  const Value structure = Value::parse(R"({
    "AggregateSilo2": {"humidity_theoretical": 2},
    "WaterSilo1": {"temperature": 10.0},
    "AggregateSilo10": {"humidity_theoretical": 0.5},
    "AggregateSilo1": {}})");
  const MemoryShmMap shm(Value::object());
  EXPECT_EQ(pairs(get_moistures(false, structure, shm)),
            (Readings{{"AggregateSilo2", 2.0}, {"AggregateSilo10", 0.5}, {"AggregateSilo1", 0.0}}));
}

// ---- temperatures --------------------------------------------------------------

TEST(Temperatures, ThermometerRules) {
  // Only WaterSilo nodes are reported, so AggregateSilo2's temperature never appears. A
  // thermometer counts only when both its reading and its silo item are present, and it replaces
  // the structure value only when warmer; several on one silo give the warmest. Thermometer4 is
  // read as well.
  const Value structure = Value::parse(R"({
    "WaterSilo2": {"_type": "Silo", "temperature": 15.0},
    "WaterSilo3": {"_type": "Silo"},
    "AggregateSilo2": {"temperature": 99.0}})");
  struct Case {
    const char* name;
    const char* shm;
    Readings want;
  };
  const Case cases[] = {
      {"no thermometers: structure values, 0 without one", "{}",
       {{"WaterSilo2", 15.0}, {"WaterSilo3", 0.0}}},
      {"warmer assigned thermometer wins",
       R"({"MEMSH_MA_Thermometer1": 20.5, "MEMSH_G_Thermometer1_Silo": 2})",
       {{"WaterSilo2", 20.5}, {"WaterSilo3", 0.0}}},
      {"colder assigned thermometer is ignored",
       R"({"MEMSH_MA_Thermometer1": 9.0, "MEMSH_G_Thermometer1_Silo": 2})",
       {{"WaterSilo2", 15.0}, {"WaterSilo3", 0.0}}},
      {"each thermometer to its silo, the warmest of several",
       R"({"MEMSH_MA_Thermometer1": 18.0, "MEMSH_G_Thermometer1_Silo": 2,
           "MEMSH_MA_Thermometer2": 4.0, "MEMSH_G_Thermometer2_Silo": 3,
           "MEMSH_MA_Thermometer4": 19.0, "MEMSH_G_Thermometer4_Silo": 2})",
       {{"WaterSilo2", 19.0}, {"WaterSilo3", 4.0}}},
      {"thermometer without its silo item is skipped", R"({"MEMSH_MA_Thermometer1": 30.0})",
       {{"WaterSilo2", 15.0}, {"WaterSilo3", 0.0}}},
      {"silo item without its reading is skipped", R"({"MEMSH_G_Thermometer1_Silo": 3})",
       {{"WaterSilo2", 15.0}, {"WaterSilo3", 0.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryShmMap shm(Value::parse(c.shm));
    EXPECT_EQ(pairs(get_temperatures(structure, shm)), c.want);
  }
}

// ---- densities -----------------------------------------------------------------

TEST(Densities, CurrentAndAverageRules) {
  using Pairs = std::vector<std::pair<std::string, std::pair<double, double>>>;
  // The pair is (average, current). Current is the live item if it is nonzero, else
  // density_current if nonzero, else 1.0. A missing or zero average takes the current value and
  // logs exactly one warning. For example, a live value of 0.0 and density_current 1.05 with no
  // average give (1.05, 1.05) and the warning.
  struct Case {
    const char* name;
    const char* node;
    const char* shm;
    std::pair<double, double> want;
    bool warns;
  };
  const Case cases[] = {
      {"live density with average", R"({"density_average": 1.04, "density_current": 1.02})",
       R"({"MEMSH_MA_WaterSilo2_Density": 1.06})", {1.04, 1.06}, false},
      {"zero live density falls back to density_current, no average",
       R"({"density_current": 1.05})", R"({"MEMSH_MA_WaterSilo2_Density": 0.0})", {1.05, 1.05},
       true},
      {"integer zero counts as zero", R"({"density_current": 1.05, "density_average": 1.0})",
       R"({"MEMSH_MA_WaterSilo2_Density": 0})", {1.0, 1.05}, false},
      {"missing live density falls back to density_current",
       R"({"density_current": 1.03, "density_average": 1.01})", "{}", {1.01, 1.03}, false},
      {"no current anywhere: 1.0", R"({"density_average": 1.02})", "{}", {1.02, 1.0}, false},
      {"zero density_current: 1.0", R"({"density_current": 0, "density_average": 1.02})",
       R"({"MEMSH_MA_WaterSilo2_Density": 0.0})", {1.02, 1.0}, false},
      {"nothing at all: (1.0, 1.0) with the warning", "{}", "{}", {1.0, 1.0}, true},
      {"zero average is replaced like a missing one", R"({"density_average": 0.0})",
       R"({"MEMSH_MA_WaterSilo2_Density": 1.1})", {1.1, 1.1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value structure = Value::object();
    structure["WaterSilo2"] = Value::parse(c.node);
    // The extra aggregate silo shows that only WaterSilo entries get densities.
    structure["AggregateSilo2"] = Value::object();
    const MemoryShmMap shm(Value::parse(c.shm));
    // The capture is set up before the call and compared as exact text, level prefix and newline
    // included, so any other log line fails the case.
    LogCapture log;
    EXPECT_EQ(pairs(get_densities(structure, shm)), (Pairs{{"WaterSilo2", c.want}}));
    const std::string warning = "warning: no average density found for WaterSilo2, using current\n";
    EXPECT_EQ(log.text(), c.warns ? warning : "");
  }
}

// ---- placements ----------------------------------------------------------------

const Value& waters() {
  // Parsed once and returned by reference. WaterSilo3's null names must match no name, not even
  // the empty one.
  static const Value v = Value::parse(R"({
    "AggregateSilo1": {"type": "Aggregate", "name": "0/4", "name_long": "Sand 0/4"},
    "WaterSilo2": {"type": "Water", "subtype": "CleanWater", "name": "Water", "name_long": "Well"},
    "WaterSilo10": {"type": "Water", "subtype": "RecycledWater", "name": "Recycled",
                    "name_long": "Water"},
    "WaterSilo3": {"type": "Water", "subtype": "CleanWater", "name": null, "name_long": null}})");
  return v;
}

TEST(Placements, MaterialNameToSilo) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  // Both name and name_long are matched. "Water" is WaterSilo2's name and WaterSilo10's name_long,
  // and the expected answer is WaterSilo10.
  const Case cases[] = {
      {"0/4", "AggregateSilo1"},
      {"Sand 0/4", "AggregateSilo1"},
      {"Water", "WaterSilo10"},  // name of WaterSilo2, name_long of WaterSilo10
      {"Recycled", "WaterSilo10"},
      {"Cement", std::nullopt},
      {"", std::nullopt},  // an unnamed placement does not match the empty name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(material_name_to_silo(c.name, waters()), c.want);
  }
  // A default Value as the placements gives no match rather than an error.
  const Value no_map;
  EXPECT_EQ(material_name_to_silo("Water", no_map), std::nullopt);
}

TEST(Placements, RecycledWaterAndLegacyDensities) {
  // The material name is first resolved to a silo, so "Water" counts as recycled because it
  // resolves to WaterSilo10, whose subtype is RecycledWater.
  EXPECT_TRUE(is_water_recycled("Recycled", waters()));
  EXPECT_TRUE(is_water_recycled("Water", waters()));  // resolves to WaterSilo10
  EXPECT_FALSE(is_water_recycled("0/4", waters()));
  EXPECT_FALSE(is_water_recycled("Unknown", waters()));

  using Pairs = std::vector<std::pair<std::string, std::pair<double, double>>>;
  // Each water silo's own name is resolved the same way: WaterSilo2's "Water" reaches the recycled
  // silo and gets 1.000001, while WaterSilo3 with null names gets 1.0. The aggregate silo is left
  // out.
  EXPECT_EQ(pairs(get_water_densities_legacy(waters())),
            (Pairs{{"WaterSilo2", {1.000001, 1.000001}},  // "Water" is the recycled silo's too
                   {"WaterSilo10", {1.000001, 1.000001}},
                   {"WaterSilo3", {1.0, 1.0}}}));
}

// ---- structure walks -------------------------------------------------------------

// Two aggregate lines and a water line:
//   AggregateSilo1 -> Conveyer2 (no scale) -> AggregateBin1 -(overflow)-> AggregateBin2 -> Mixer1
//   AggregateSilo2 -> Conveyer1 (belt scale) -> Mixer1
//   WaterSilo1 -> WaterFlowmeter1 -> LiftedMixer1 ; CementSilo1 -> Lift1 -> Mixer1
const Value& plant() {
  // Parsed once and shared. Conveyer2's scale is an empty string and AggregateBin2's is null;
  // "Final" and AdmixtureBin9 are not in the structure, so walks through them end there.
  static const Value v = Value::parse(R"({
    "AggregateSilo1": {"_type": "Silo", "sink": "Conveyer2"},
    "Conveyer2": {"_type": "Conveyer", "sink": "AggregateBin1", "scale": ""},
    "AggregateBin1": {"_type": "Bin", "sink": "Mixer1", "overflows_to": "AggregateBin2",
                      "scale": "AggregateScale1"},
    "AggregateBin2": {"_type": "Bin", "sink": "Mixer1", "scale": null},
    "AggregateSilo2": {"_type": "Silo", "sink": "Conveyer1"},
    "Conveyer1": {"_type": "Conveyer", "sink": "Mixer1", "scale": "BeltScale1"},
    "WaterSilo1": {"_type": "Silo", "sink": "WaterFlowmeter1"},
    "WaterFlowmeter1": {"_type": "Flowmeter", "sink": "LiftedMixer1"},
    "LiftedMixer1": {"_type": "LiftedMixer", "sink": "Final"},
    "CementSilo1": {"_type": "Silo", "sink": "Lift1"},
    "Lift1": {"_type": "Lift", "sink": "Mixer1"},
    "AdmixtureSilo1": {"_type": "Silo", "sink": "AdmixtureBin9"},
    "Mixer1": {"_type": "Mixer", "volume": 3, "sink": "Final"}})");
  return v;
}

TEST(Walks, BinBelowANode) {
  struct Case {
    std::optional<std::string> start;
    std::optional<std::string> want;
  };
  // The walk follows sink links from the start node itself and returns the first bin, lift, or
  // node with a non-empty scale. It gives none when a link leaves the structure or when there is
  // no start.
  const Case cases[] = {
      {"AggregateSilo1", "AggregateBin1"},  // conveyer with an empty scale passed through
      {"AggregateSilo2", "Conveyer1"},      // a belt scale counts as the bin
      {"CementSilo1", "Lift1"},
      {"AggregateBin2", "AggregateBin2"},   // the start node counts
      {"WaterSilo1", std::nullopt},         // reaches "Final", not in the structure
      {"AdmixtureSilo1", std::nullopt},     // sink not in the structure
      {"NoSuchNode", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.value_or("(absent)"));
    EXPECT_EQ(find_bin_for(c.start, plant()), c.want);
  }
}

TEST(Walks, ScaleBelowANode) {
  struct Case {
    const char* start;
    std::optional<std::string> want;
  };
  // The first node on the sink path that has a scale field decides: an empty string is returned as
  // it is, and a null value gives none.
  const Case cases[] = {
      {"AggregateSilo2", "BeltScale1"},
      {"AggregateSilo1", ""},             // the first node with the field decides, even empty
      {"AggregateBin1", "AggregateScale1"},
      {"AggregateBin2", std::nullopt},    // field present, value absent
      {"WaterSilo1", std::nullopt},       // no node with the field
      {"NoSuchNode", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(find_scale_for(c.start, plant()), c.want);
  }
}

TEST(Walks, LastContainerBeforeTheMixer) {
  // A copy is edited, so the shared static plant stays as the other tests expect.
  Value chain = plant();
  // A longer overflow chain: Bin1 -> Bin2 -> Bin3, and Bin3's sink is the mixer.
  chain["AggregateBin2"]["overflows_to"] = "AggregateBin3";
  chain["AggregateBin3"] = Value::parse(R"({"_type": "Bin", "sink": "Mixer1"})");
  struct Case {
    const char* start;
    const Value* structure;
    const char* want;
  };
  // The walk prefers overflows_to over sink and returns the last bin reached before a mixer or a
  // lifted mixer. When no bin is reached, including when the start is unknown or a sink leaves the
  // structure, the start name comes back unchanged.
  const Case cases[] = {
      {"AggregateSilo1", &plant(), "AggregateBin2"},  // overflow in preference to the sink
      {"AggregateBin1", &plant(), "AggregateBin2"},
      {"AggregateSilo1", &chain, "AggregateBin3"},
      {"AggregateSilo2", &plant(), "AggregateSilo2"},  // no bin on the way
      {"WaterSilo1", &plant(), "WaterSilo1"},          // stops before a lifted mixer
      {"AdmixtureSilo1", &plant(), "AdmixtureSilo1"},  // sink not in the structure
      {"NoSuchNode", &plant(), "NoSuchNode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(_find_last_container_before_mixer(c.start, *c.structure), c.want);
  }
}

// Cyclic links must end every walk: the bin and scale walks give none, and the last-container walk
// may stop at either bin of the loop.
TEST(Walks, LoopedLinksEndTheWalk) {
  const Value looped = Value::parse(R"({
    "AggregateSilo1": {"_type": "Silo", "sink": "Conveyer1"},
    "Conveyer1": {"_type": "Conveyer", "sink": "Conveyer2"},
    "Conveyer2": {"_type": "Conveyer", "sink": "Conveyer1"},
    "AggregateBin1": {"_type": "Bin", "overflows_to": "AggregateBin2"},
    "AggregateBin2": {"_type": "Bin", "overflows_to": "AggregateBin1"}})");
  EXPECT_EQ(find_bin_for(std::string("AggregateSilo1"), looped), std::nullopt);
  EXPECT_EQ(find_scale_for("AggregateSilo1", looped), std::nullopt);
  const std::string last = _find_last_container_before_mixer("AggregateBin1", looped);
  EXPECT_TRUE(last == "AggregateBin1" || last == "AggregateBin2") << last;
}

// The volume of Mixer1 is read as a double, so the integer 3 becomes 3.0. A missing volume, or a
// volume on a node named Mixer2, gives none.
TEST(Walks, MixerVolume) {
  EXPECT_EQ(get_mixer_volume(plant()), 3.0);
  EXPECT_EQ(get_mixer_volume(Value::parse(R"({"Mixer1": {"_type": "Mixer"}})")), std::nullopt);
  EXPECT_EQ(get_mixer_volume(Value::parse(R"({"Mixer2": {"volume": 2.0}})")), std::nullopt);
}

TEST(Walks, ZeroPaddedAndThreeDigitNamesInTheWiring) {
  // Given the name AggregateSilo112, the helper sets _index to 12. The silo-to-bin map then keys
  // on (material type, 12) and stores the bin number 5 from "AggregateBin05", while find_bin_for
  // still returns the zero-padded name.
  Value s = Value::object();
  s["AggregateSilo112"] = add_material_type_and_index(
      Value::parse(R"({"_type": "Silo", "sink": "AggregateBin05"})"), "AggregateSilo112");
  s["AggregateBin05"] = Value::parse(R"({"_type": "Bin", "sink": "Mixer1"})");
  EXPECT_EQ(s["AggregateSilo112"]["_index"], 12);
  EXPECT_EQ(silo_to_bin_from_structure(s), (SiloToBin{{{"Aggregate", 12}, 5}}));
  EXPECT_EQ(find_bin_for(std::string("AggregateSilo112"), s), "AggregateBin05");
}

// ---- small helpers ------------------------------------------------------------------

TEST(AbsentValues, IfNoneAndMinNonNone) {
  // Only an absent value is replaced: 0.0 and false are kept. For Value, a default-constructed one
  // counts as absent.
  EXPECT_EQ(if_none(std::optional<double>{}, 2.5), 2.5);
  EXPECT_EQ(if_none(std::optional<double>{0.0}, 2.5), 0.0);  // 0 is a value, not absent
  EXPECT_EQ(if_none(Value(), Value(7)), Value(7));
  EXPECT_EQ(if_none(Value(false), Value(7)), Value(false));

  // Absent entries are skipped; when all entries are absent, or the list is empty, the result is
  // none.
  EXPECT_EQ(min_non_none({std::nullopt, 3.0, 2.0, std::nullopt}), 2.0);
  EXPECT_EQ(min_non_none({-1.0, 0.0}), -1.0);
  EXPECT_EQ(min_non_none({std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(min_non_none(std::vector<std::optional<double>>{}), std::nullopt);
}

TEST(Channels, FreeAndPaused) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> operation;
    std::optional<bool> stop_after_batch;
    std::optional<std::string> producing;
    bool free, paused;
  };
  // A channel is free only when operation is 1, the stop flag is not true and nothing is
  // producing. It is paused when operation is 0, or when operation is 1 with the stop flag true.
  // An absent or other operation value makes it neither, whatever the flags.
  const Case cases[] = {
      {"running, idle", 1, std::nullopt, std::nullopt, true, false},
      {"running, stop flag false", 1, false, std::nullopt, true, false},
      {"running, busy", 1, std::nullopt, "A12", false, false},
      {"running, stop after batch", 1, true, std::nullopt, false, true},
      {"paused", 0, std::nullopt, std::nullopt, false, true},
      {"paused and busy", 0, false, "A12", false, true},
      {"flags never read", std::nullopt, std::nullopt, std::nullopt, false, false},
      {"flags never read, stop set", std::nullopt, true, std::nullopt, false, false},
      {"other operation value", 2, std::nullopt, std::nullopt, false, false},
  };
  Dict<ChannelControl> all;
  std::vector<std::string> want_free, want_paused;
  // Each case becomes a channel keyed by its name, and the expected lists are built in case order,
  // so the results must keep that order.
  for (const Case& c : cases) {
    ChannelControl ch;
    ch._operation = c.operation;
    ch._stop_after_batch = c.stop_after_batch;
    ch.producing_fn = c.producing;
    all[c.name] = ch;
    if (c.free) want_free.push_back(c.name);
    if (c.paused) want_paused.push_back(c.name);
  }
  // Collects the keys in iteration order, so the order is compared along with the membership.
  auto names = [](const Dict<ChannelControl>& d) {
    std::vector<std::string> out;
    for (const auto& [k, v] : d) out.push_back(k);
    return out;
  };
  EXPECT_EQ(names(get_free_channels(all)), want_free);
  EXPECT_EQ(names(get_paused_channels(all)), want_paused);
}

}  // namespace
}  // namespace dunra::readings_test
