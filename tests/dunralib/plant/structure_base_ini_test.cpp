// The structure builder of older-kind plants on small base.ini / settings.ini
// / parameters.ini sets written by each test: signal names, sinks, flow
// meters, bins removed before a lift, the weighing conveyer, the chute, the
// additional water, the log lines and the failures.
#include "dunralib/plant/structure_base_ini.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dunralib/formats/ini.hpp"
#include "log_capture.hpp"
#include "test_util.hpp"

namespace dunra::structure_base_ini_test {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Parses JSON text for the expected nodes so comparisons cover every field at once.
Value J(const char* text) {
  return Value::parse(text);
}

// An INI file under construction: sections and keys in order.
class Ini {
 public:
  // An existing key is overwritten where it stands, so its place in text() is kept. A new key is
  // appended. Returns *this so calls chain.
  Ini& set(const std::string& section, const std::string& key, const std::string& value) {
    auto& keys = find(section);
    for (auto& kv : keys)
      if (kv.first == key) return kv.second = value, *this;
    keys.emplace_back(key, value);
    return *this;
  }
  // find adds a missing section, so erasing from a section not yet present leaves an empty section
  // header in text().
  Ini& erase(const std::string& section, const std::string& key) {
    auto& keys = find(section);
    std::erase_if(keys, [&](const auto& kv) { return kv.first == key; });
    return *this;
  }
  // Removes the section with all its keys, so the reader sees the section missing, as the "no
  // General" and "no outputs" failures need.
  Ini& erase_section(const std::string& section) {
    std::erase_if(sections_, [&](const auto& s) { return s.first == section; });
    return *this;
  }
  // Sections and keys come out in the order they were first set, written as key=value with no
  // spaces and a blank line after each section.
  std::string text() const {
    std::string out;
    for (const auto& [name, keys] : sections_) {
      out += "[" + name + "]\n";
      for (const auto& [k, v] : keys) out += k + "=" + v + "\n";
      out += "\n";
    }
    return out;
  }

 private:
  // The returned reference points into sections_ and stays valid only until another section is
  // appended.
  std::vector<std::pair<std::string, std::string>>& find(const std::string& section) {
    for (auto& s : sections_)
      if (s.first == section) return s.second;
    sections_.emplace_back(section, std::vector<std::pair<std::string, std::string>>{});
    return sections_.back().second;
  }
  // A vector of pairs rather than a map keeps the insertion order that text() writes out.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections_;
};

// The smallest plant: one mixer, two aggregate silos over one weighed bin.
Ini small_base() {
  // Silo outputs 1 and 2 give AggregateSilo1/2 "IORSH_DO_001"/"IORSH_DO_002". Bin valve 3 keeps
  // AggregateBin1 a bin. Analog input 1 gives the scale offset 100 and coefficient 0.5 from
  // small_settings.
  Ini b;
  b.set("General", "Application", "Test plant")
      .set("Structure", "Mixers", "1")
      .set("Structure", "Lifts", "0")
      .set("Structure", "Conveyers", "0")
      .set("Structure", "Reservoirs", "0")
      .set("Aggregate", "Scales", "1")
      .set("Aggregate", "Bins", "1")
      .set("Aggregate", "Silos", "2")
      .set("Aggregate", "MoistureProbes", "0")
      .set("Aggregate_Bin1", "CorrespondingScale", "1")
      .set("Aggregate_Bin1", "Silos", "2");
  // The other classes are declared with zero counts because the builder requires each count. The
  // "no Scales" failure removes one of them.
  for (const char* mat : {"Admixture", "Cement", "Water"})
    b.set(mat, "Scales", "0").set(mat, "Bins", "0").set(mat, "Silos", "0");
  b.set("BinaryInput_Signals", "I_PC", "1")
      .set("BinaryOutput_Signals", "O_AGG1intoBin1", "1")
      .set("BinaryOutput_Signals", "O_AGG2intoBin1", "2")
      .set("BinaryOutput_Signals", "O_Bin1AGGopen", "3")
      .set("AnalogInput_Signals", "Aggregate_Scale1", "1");
  return b;
}

// Offset N is 100·N and every coefficient is 0.5, so a scale on analog input 5 gets offset 500.
// Counter1 is 0.25, the value an additional water meter on input 17 receives.
Ini small_settings() {
  Ini s;
  for (int i = 1; i <= 9; ++i) {
    s.set("AnalogInput_Offsets", "Offset" + std::to_string(i), std::to_string(100 * i));
    s.set("AnalogInput_Coefficients", "Coefficient" + std::to_string(i), "0.5");
  }
  s.set("Counter_Coefficients", "Counter0", "2.0").set("Counter_Coefficients", "Counter1", "0.25");
  return s;
}

// Adds a water class with `bins` bins (each its own scale with analog input
// 4 + i) and one silo per bin, wired silo i into bin i.
void add_water(Ini& b, int bins, bool open_valves) {
  b.set("Water", "Scales", std::to_string(bins))
      .set("Water", "Bins", std::to_string(bins))
      .set("Water", "Silos", std::to_string(bins));
  for (int i = 1; i <= bins; ++i) {
    const std::string n = std::to_string(i);
    b.set("Water_Bin" + n, "CorrespondingScale", n).set("Water_Bin" + n, "Silos", "1");
    b.set("BinaryOutput_Signals", "O_WTR" + n + "intoBin" + n, std::to_string(20 + i));
    b.set("AnalogInput_Signals", "Water_Scale" + n, std::to_string(4 + i));
    if (open_valves) b.set("BinaryOutput_Signals", "O_Bin" + n + "WTRopen", std::to_string(30 + i));
  }
}

// stru is the structure returned by the builder, and log is the text logged while it ran.
struct Built {
  Value stru;
  std::string log;
};

using testing::LogCapture;

// The files are written fresh into a new temporary directory on every call. The default parameters
// Ini is empty, so parameters.ini is written as an empty file, and the log is captured only around
// the build.
Built build(const Ini& base, const Ini& params = Ini(), const Ini& settings = small_settings()) {
  TempDir d;
  write_bytes(d / "base.ini", base.text());
  write_bytes(d / "settings.ini", settings.text());
  write_bytes(d / "parameters.ini", params.text());
  LogCapture capture;
  Built b;
  // The arguments go in base, parameters, settings order, while build takes base, params,
  // settings.
  b.stru = structure_from_base_ini_pre(d / "base.ini", d / "parameters.ini", d / "settings.ini");
  b.log = capture.text();
  return b;
}

// The failure's message, or "" when the build succeeds.
std::string build_error(const Ini& base, const Ini& params = Ini(),
                        const Ini& settings = small_settings()) {
  try {
    build(base, params, settings);
  } catch (const PlantFileError& e) {
    return e.what();
  }
  // An empty result means success, which the failure test asserts for the unchanged small plant
  // before trying each change.
  return "";
}

// Prefixing a newline lets the first log line match, and the trailing newline forces a whole-line
// match. So "debug: removing AggregateBin1" cannot match inside a longer line.
bool has_line(const std::string& log, const std::string& line) {
  return ("\n" + log).find("\n" + line + "\n") != std::string::npos;
}

// A number N becomes "IORSH_DI_" with at least three digits (7 → "007", 1234 stays), and a
// negative number adds "!". Analog inputs pad to two digits. 255, empty, "x", a missing key and a
// missing section all give none, while "abc" fails.
TEST(Signals, NamesFromNumbers) {
  DunraConfigParser p;
  p.read_string(
      "[BinaryInput_Signals]\nA=-12\nB=7\nC=x\nD=255\nE=\nF=abc\nG=1234\nH=-255\n"
      "[BinaryOutput_Signals]\nA=12\n[AnalogInput_Signals]\nA=3\nB=12\nC=255\n");
  using O = std::optional<std::string>;
  EXPECT_EQ(get_di_sig(p, "BinaryInput_Signals", "A"), O("!IORSH_DI_012"));
  EXPECT_EQ(get_di_sig(p, "BinaryInput_Signals", "B"), O("IORSH_DI_007"));
  EXPECT_EQ(get_di_sig(p, "BinaryInput_Signals", "G"), O("IORSH_DI_1234"));
  EXPECT_EQ(get_di_sig(p, "BinaryInput_Signals", "H"), O("!IORSH_DI_255"));
  for (const char* k : {"C", "D", "E", "missing"})
    EXPECT_EQ(get_di_sig(p, "BinaryInput_Signals", k), std::nullopt) << k;
  EXPECT_EQ(get_di_sig(p, "NoSuchSection", "A"), std::nullopt);
  EXPECT_EQ(get_do_sig(p, "BinaryOutput_Signals", "A"), O("IORSH_DO_012"));
  EXPECT_EQ(get_ai_sig(p, "AnalogInput_Signals", "A"), O("IORSH_AI_03"));
  EXPECT_EQ(get_ai_sig(p, "AnalogInput_Signals", "B"), O("IORSH_AI_12"));
  EXPECT_EQ(get_ai_sig(p, "AnalogInput_Signals", "C"), std::nullopt);
  try {
    // The optional file argument only serves the message, which reads "file: [Section] Key".
    get_di_sig(p, "BinaryInput_Signals", "F", "plant/base.ini");
    ADD_FAILURE() << "no error";
  } catch (const PlantFileError& e) {
    EXPECT_NE(std::string(e.what()).find("plant/base.ini: [BinaryInput_Signals] F"),
              std::string::npos)
        << e.what();
  }

  using P = std::pair<O, O>;
  // An inverted signal moves to the second slot without its "!", and a plain one to the first.
  EXPECT_EQ(sig_to_pos_and_neg(O("!IORSH_DI_012")), P(std::nullopt, "IORSH_DI_012"));
  EXPECT_EQ(sig_to_pos_and_neg(O("IORSH_DI_012")), P("IORSH_DI_012", std::nullopt));
  EXPECT_EQ(sig_to_pos_and_neg(std::nullopt), P(std::nullopt, std::nullopt));
}

// The analog input number selects OffsetN and CoefficientN, so "IORSH_AI_07" reads Offset7=12 and
// Coefficient7=2. The offset must be an integer while the coefficient is read as a double. The
// expected counter values below are shown without a stated mapping.
TEST(Signals, Calibration) {
  DunraConfigParser s;
  s.read_string(
      "[AnalogInput_Offsets]\nOffset3=-40\nOffset7=12\nOffset8=1.5\n"
      "[AnalogInput_Coefficients]\nCoefficient3=0.25\nCoefficient7=2\nCoefficient8=1\n"
      "[Counter_Coefficients]\nCounter0=0.5\nCounter1=0.125\n");
  EXPECT_EQ(get_ai_offset_coeff(s, "IORSH_AI_07"), (std::pair<std::int64_t, double>(12, 2.0)));
  EXPECT_EQ(get_ai_offset_coeff(s, "IORSH_AI_03"), (std::pair<std::int64_t, double>(-40, 0.25)));
  EXPECT_EQ(get_counter_coeff(s, "IORSH_DI_017"), 0.125);
  EXPECT_EQ(get_counter_coeff(s, "!IORSH_DI_008"), 0.5);
  struct Bad {
    const char* sig;
    const char* where;
  } bad[] = {
      {"IORSH_AI_05", "[AnalogInput_Offsets] Offset5"},
      {"IORSH_AI_08", "[AnalogInput_Offsets] Offset8"},  // not an integer
  };
  for (const auto& b : bad) {
    try {
      get_ai_offset_coeff(s, b.sig, "settings.ini");
      ADD_FAILURE() << b.sig;
    } catch (const PlantFileError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("settings.ini: ") + b.where),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_THROW(get_counter_coeff(s, "IORSH_DI_010"), PlantFileError);  // Counter2
}

// Nodes come out as General, Final, Other, Mixer1, then per class the scale, bin and silos. Each
// silo sinks into its bin, the bin into Mixer1 and Mixer1 into Final. No filter output means no
// sigs_filter_clean.
TEST(Builder, SmallPlantNodesInOrder) {
  const Value s = build(small_base()).stru;
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"General", "Final", "Other", "Mixer1", "AggregateScale1",
                                      "AggregateBin1", "AggregateSilo1", "AggregateSilo2"}));
  EXPECT_EQ(s["General"], J(R"({"_type": "General", "sig_pc": "IORSH_DI_001",
                                "__plant_name": "Test plant"})"));
  EXPECT_EQ(s["AggregateScale1"], J(R"({"_type": "Scale", "sig": "IORSH_AI_01", "offset": 100,
                                        "coefficient": 0.5})"));
  EXPECT_EQ(s["AggregateSilo1"], J(R"({"_type": "Silo", "sig_open": "IORSH_DO_001",
                                       "sig_is_closed": null, "sig_is_open": null,
                                       "sink": "AggregateBin1"})"));
  EXPECT_EQ(s["AggregateBin1"]["sink"], "Mixer1");
  EXPECT_EQ(s["Mixer1"]["sink"], "Final");
  EXPECT_FALSE(s["Mixer1"].contains("sigs_filter_clean"));
}

// A "closed" input wired negative is stored as the matching "open" signal. For example, -21
// becomes "!IORSH_DI_021", which splits to the negative slot, and is set as sig_is_open with
// sig_is_closed null. A positive number fills sig_is_closed.
TEST(Builder, InvertedInputsAndLiftSignals) {
  Ini b = small_base();
  b.set("Structure", "Lifts", "1")
      .set("BinaryInput_Signals", "I_AGG1intoBin1closed", "-21")
      .set("BinaryInput_Signals", "I_AGG2intoBin1closed", "22")
      .set("BinaryInput_Signals", "I_Bin1AGGclosed", "-25")
      .set("BinaryInput_Signals", "I_Lft1zoneOK", "5")
      .set("BinaryInput_Signals", "I_Lft1rope", "-6")
      .set("BinaryInput_Signals", "I_FreePath", "-7")
      .set("BinaryInput_Signals", "I_Mxr1opened", "9")
      .set("BinaryOutput_Signals", "O_FilterShakeOff", "40");
  Value s = build(b).stru;
  EXPECT_EQ(s["AggregateSilo1"]["sig_is_open"], "IORSH_DI_021");
  EXPECT_TRUE(s["AggregateSilo1"]["sig_is_closed"].is_null());
  EXPECT_EQ(s["AggregateSilo2"]["sig_is_closed"], "IORSH_DI_022");
  EXPECT_TRUE(s["AggregateSilo2"]["sig_is_open"].is_null());
  EXPECT_EQ(s["AggregateBin1"]["sig_is_open"], "IORSH_DI_025");
  EXPECT_TRUE(s["AggregateBin1"]["sig_is_closed"].is_null());
  EXPECT_EQ(s["Lift1"]["sig_is_not_door_open"], "IORSH_DI_005");
  EXPECT_TRUE(s["Lift1"]["sig_is_door_open"].is_null());
  EXPECT_EQ(s["Lift1"]["sig_is_not_rope_loose"], "IORSH_DI_006");
  EXPECT_TRUE(s["Lift1"]["sig_is_rope_loose"].is_null());
  EXPECT_EQ(s["Other"]["sig_freepath_inv"], "IORSH_DI_007");
  EXPECT_FALSE(s["Other"].contains("sig_freepath"));
  EXPECT_EQ(s["Mixer1"]["sigs_is_open"], J(R"(["IORSH_DI_009"])"));
  EXPECT_EQ(s["Mixer1"]["sigs_filter_clean"], J(R"(["IORSH_DO_040"])"));

  // Flipping the sign of the lift zone input moves it from sig_is_not_door_open to
  // sig_is_door_open.
  b.set("BinaryInput_Signals", "I_Lft1zoneOK", "-5");
  s = build(b).stru;
  EXPECT_EQ(s["Lift1"]["sig_is_door_open"], "IORSH_DI_005");
  EXPECT_TRUE(s["Lift1"]["sig_is_not_door_open"].is_null());
}

// O_Rsv1AGGopen is set in every case so a reservoir, when counted, has the valve it requires. The
// path shows which optional nodes sit between the bin and the mixer.
TEST(Builder, SinksThroughConveyerLiftAndReservoir) {
  struct Case {
    const char* name;
    const char* lifts;
    const char* conveyers;
    const char* reservoirs;
    std::vector<std::string> want;  // from AggregateSilo1 to Final
  } cases[] = {
      {"conveyer and lift",
       "1",
       "1",
       "0",
       {"AggregateSilo1", "AggregateBin1", "Conveyer1", "Lift1", "Mixer1", "Final"}},
      {"reservoir, no lift",
       "0",
       "1",
       "1",
       {"AggregateSilo1", "AggregateBin1", "Conveyer1", "AggregateReservoir1", "Mixer1", "Final"}},
      {"lift only", "1", "0", "0", {"AggregateSilo1", "AggregateBin1", "Lift1", "Mixer1", "Final"}},
      {"nothing between", "0", "0", "0", {"AggregateSilo1", "AggregateBin1", "Mixer1", "Final"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ini b = small_base();
    b.set("Structure", "Lifts", c.lifts)
        .set("Structure", "Conveyers", c.conveyers)
        .set("Structure", "Reservoirs", c.reservoirs)
        .set("BinaryOutput_Signals", "O_Rsv1AGGopen", "9");
    const Value s = build(b).stru;
    std::vector<std::string> path{"AggregateSilo1"};
    // Walking stops at a node without a sink (Final), and the size cap ends the loop should sinks
    // ever form a cycle.
    while (s[path.back()].contains("sink") && path.size() < 10)
      path.push_back(s[path.back()]["sink"].get<std::string>());
    EXPECT_EQ(path, c.want);
  }
}

// Admixture bin targets W1 and W2 name water bins, so those bins sink into WaterBin1 and
// WaterBin2. W3 has no water bin 3, so that bin falls back to Mixer1. _target is dropped from
// admixture bins but stays on other classes.
TEST(Builder, AdmixtureTargetsAndFlowmeterRepointing) {
  Ini b = small_base();
  add_water(b, 2, true);
  b.set("Admixture", "Scales", "3").set("Admixture", "Bins", "3").set("Admixture", "Silos", "3");
  const char* targets[] = {"W1", "W2", "W3"};
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i), sec = "Admixture_Bin" + n;
    b.set(sec, "CorrespondingScale", n).set(sec, "Silos", "1").set(sec, "Target", targets[i - 1]);
    b.set("BinaryOutput_Signals", "O_ADM" + n + "intoBin" + n, std::to_string(50 + i));
    b.set("BinaryOutput_Signals", "O_Bin" + n + "ADMopen", std::to_string(60 + i));
  }
  b.set("Aggregate_Bin1", "Target", "W1");
  Built r = build(b);
  EXPECT_EQ(r.stru["AdmixtureBin1"]["sink"], "WaterBin1");
  EXPECT_EQ(r.stru["AdmixtureBin2"]["sink"], "WaterBin2");
  EXPECT_EQ(r.stru["AdmixtureBin3"]["sink"], "Mixer1");
  EXPECT_FALSE(r.stru["AdmixtureBin1"].contains("_target"));
  EXPECT_EQ(r.stru["AggregateBin1"]["_target"], "W1");  // other classes keep it
  EXPECT_TRUE(has_line(r.log, "debug: overriding sink of AdmixtureBin1 to WaterBin1")) << r.log;
  EXPECT_TRUE(has_line(r.log, "debug: overriding sink of AdmixtureBin3 to Mixer1")) << r.log;

  // Water bin 2 without its open valve becomes a flow meter; the admixture
  // bin aimed at it follows it there.
  b.erase("BinaryOutput_Signals", "O_Bin2WTRopen");
  r = build(b);
  EXPECT_FALSE(r.stru.contains("WaterBin2"));
  EXPECT_FALSE(r.stru.contains("WaterScale2"));
  EXPECT_EQ(r.stru["WaterSilo2"]["sink"], "WaterFlowmeter2");
  EXPECT_EQ(r.stru["AdmixtureBin2"]["sink"], "WaterFlowmeter2");
  EXPECT_EQ(r.stru["WaterFlowmeter2"]["sink"], "Mixer1");
  // After the bin is replaced, every sink must still name a node that exists.
  for (const auto& [k, v] : r.stru.items()) {
    if (v.contains("sink")) {
      EXPECT_TRUE(r.stru.contains(v["sink"].get<std::string>())) << k;
    }
  }
}

// The water bin lacks its open valve, so WaterFlowmeter1 takes over. It reads the scale's analog
// input 5 (offset 500, coefficient 0.5) and the scale's Range, Quiet_Duration, Tolerance_Zero and
// Tolerance. The bin's Capacity is not carried over.
TEST(Builder, BinWithoutValveBecomesFlowmeter) {
  Ini b = small_base();
  add_water(b, 1, false);
  b.set("Water", "Silos", "2");  // silo 2 is wired nowhere
  Ini params;
  params.set("Water_Scale1", "Range", "500")
      .set("Water_Scale1", "Quiet_Duration", "1")
      .set("Water_Scale1", "Tolerance_Zero", "2")
      .set("Water_Scale1", "Tolerance", "1")
      .set("Water_Bin1", "Capacity", "400");
  const Built r = build(b, params);
  EXPECT_FALSE(r.stru.contains("WaterBin1"));
  EXPECT_FALSE(r.stru.contains("WaterScale1"));
  EXPECT_EQ(r.stru["WaterSilo1"]["sink"], "WaterFlowmeter1");
  EXPECT_FALSE(r.stru["WaterSilo2"].contains("sink"));
  EXPECT_EQ(r.stru["WaterFlowmeter1"], J(R"({
    "_type": "Flowmeter", "sink": "Mixer1", "sig_accum": "IORSH_AI_05", "offset": 500,
    "coefficient": 0.5, "_params_from_k": "WaterScale1", "_params_from_type": "Scale",
    "sig_reset": "IORSH_DO_999", "range": 500, "steadying_duration": 1, "empty_threshold": 2,
    "tolerance": 1})"));
  for (const char* line :
       {"debug: creating flowmeter to replace WaterBin1", "debug: adding WaterFlowmeter1",
        "debug: deleting WaterBin1", "debug: deleting WaterScale1"})
    EXPECT_TRUE(has_line(r.log, line)) << line << "\n" << r.log;
}

// An aggregate bin without a valve that feeds a lift is removed rather than turned into a flow
// meter. The lift takes over its scale, and both silos sink straight into Lift1.
TEST(Builder, BinWithoutValveBeforeLiftIsRemoved) {
  Ini b = small_base();
  b.set("Structure", "Lifts", "1").erase("BinaryOutput_Signals", "O_Bin1AGGopen");
  const Built r = build(b);
  EXPECT_FALSE(r.stru.contains("AggregateBin1"));
  EXPECT_EQ(r.stru["Lift1"]["scale"], "AggregateScale1");
  EXPECT_TRUE(r.stru.contains("AggregateScale1"));
  EXPECT_EQ(r.stru["AggregateSilo1"]["sink"], "Lift1");
  EXPECT_EQ(r.stru["AggregateSilo2"]["sink"], "Lift1");
  for (const char* line : {"debug: rewiring scale from AggregateBin1 to Lift1",
                           "debug: setting sink of AggregateSilo1 from AggregateBin1 to Lift1",
                           "debug: removing AggregateBin1"})
    EXPECT_TRUE(has_line(r.log, line)) << line << "\n" << r.log;
}

// With [Aggregate] Silos missing, the largest per-bin Silos count (4, 6, 0 → 6) is used, giving
// silos 1 to 6. A missing MoistureProbes falls back to HumidityProbes, and a missing
// Moisture_ProbeN falls back to Humidity_ProbeN with a warning.
TEST(Builder, SiloAndProbeCountFallbacks) {
  Ini b = small_base();
  b.erase("Aggregate", "Silos").set("Aggregate", "Bins", "3").set("Aggregate", "Scales", "3");
  b.set("Aggregate_Bin1", "Silos", "4");
  b.set("Aggregate_Bin2", "CorrespondingScale", "2").set("Aggregate_Bin2", "Silos", "6");
  b.set("Aggregate_Bin3", "CorrespondingScale", "3").set("Aggregate_Bin3", "Silos", "0");
  // Bins 2 and 3 get open valves so they stay bins and their silo counts feed the fallback.
  for (int i = 2; i <= 3; ++i)
    b.set("BinaryOutput_Signals", "O_Bin" + std::to_string(i) + "AGGopen", std::to_string(i + 10));
  b.erase("Aggregate", "MoistureProbes").set("Aggregate", "HumidityProbes", "2");
  b.set("AnalogInput_Signals", "Humidity_Probe1", "2")
      .set("AnalogInput_Signals", "Moisture_Probe2", "3");
  const Built r = build(b);
  EXPECT_TRUE(r.stru.contains("AggregateSilo6"));
  EXPECT_FALSE(r.stru.contains("AggregateSilo7"));
  EXPECT_EQ(
      r.stru["MoistureProbe1"],
      J(R"({"_type": "MoistureProbe", "sig": "IORSH_AI_02", "offset": 200, "coefficient": 0.5})"));
  EXPECT_EQ(r.stru["MoistureProbe2"]["sig"], "IORSH_AI_03");
  for (const char* line :
       {"warning: number of silos not specified for Aggregate! falling back to maximum value "
        "from individual bins.",
        "debug: maximum value of silos for Aggregate is 6",
        "warning: MoistureProbes not found, probably running old version of control. trying "
        "HumidityProbes",
        "debug: creating 2 moisture probes",
        "warning: Moisture_Probe1 not found, probably running old version of control. trying "
        "Humidity_Probe1"})
    EXPECT_TRUE(has_line(r.log, line)) << line << "\n" << r.log;
  // Probe 2 has its Moisture_Probe2 input, so no fallback warning is logged for it.
  EXPECT_FALSE(has_line(r.log,
                        "warning: Moisture_Probe2 not found, probably running old version of "
                        "control. trying Humidity_Probe2"));
}

// A fast output with no FastSilo list applies to every silo of the bin and logs the list. FastSilo
// then narrows it to silo 2. The O_Bin1AGGaid output serves both VibrationSilo and AerationSilo,
// and list entries may carry spaces.
TEST(Builder, FastVibrationAndAerationSilos) {
  Ini b = small_base();
  b.set("BinaryOutput_Signals", "O_Bin1AGGfast", "7")
      .set("BinaryOutput_Signals", "O_Bin1AGGaid", "8");
  Built r = build(b);
  EXPECT_EQ(r.stru["AggregateSilo1"]["sig_fast"], "IORSH_DO_007");
  EXPECT_EQ(r.stru["AggregateSilo2"]["sig_fast"], "IORSH_DO_007");
  EXPECT_TRUE(has_line(r.log,
                       "info: sig_fast found for Aggregate_Bin1 but FastSilo not specified, "
                       "defaulting to all bin silos [1, 2]"))
      << r.log;

  b.set("Aggregate_Bin1", "FastSilo", "2")
      .set("Aggregate_Bin1", "VibrationSilo", "1")
      .set("Aggregate_Bin1", "AerationSilo", " 1, 2");
  r = build(b);
  EXPECT_FALSE(r.stru["AggregateSilo1"].contains("sig_fast"));
  EXPECT_EQ(r.stru["AggregateSilo2"]["sig_fast"], "IORSH_DO_007");
  EXPECT_EQ(r.stru["AggregateSilo1"]["sig_vibrator"], "IORSH_DO_008");
  EXPECT_FALSE(r.stru["AggregateSilo2"].contains("sig_vibrator"));
  EXPECT_EQ(r.stru["AggregateSilo2"]["sig_aeration"], "IORSH_DO_008");

  // A listed silo with the output not connected gets the field, absent.
  b.erase("BinaryOutput_Signals", "O_Bin1AGGfast");
  r = build(b);
  ASSERT_TRUE(r.stru["AggregateSilo2"].contains("sig_fast"));
  EXPECT_TRUE(r.stru["AggregateSilo2"]["sig_fast"].is_null());
}

// WeighingConveyer=1 turns AggregateBin1 into a Conveyer, with its open and close outputs as start
// and stop. The expected length is the longest silo time distance with 5 as the floor: 3 and 4
// give 5, 7 and 12 give 12, and 7.5 and 6 give 7.5.
TEST(Builder, WeighingConveyerLength) {
  struct Case {
    const char* name;
    const char* td1;
    const char* td2;
    const char* check_duration;  // of the bin's scale entry, "" for no entry
    Value want_length;
    Value want_filling_delay;
  } cases[] = {
      {"short silos", "3", "4", "", 5, 2},
      {"long silos", "7", "12", "", 12, 2},
      {"floats", "7.5", "6", "", 7.5, 2},
      {"scale entry", "7", "12", "20", 18, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ini b = small_base();
    b.set("General", "WeighingConveyer", "1").set("BinaryOutput_Signals", "O_Bin1AGGclose", "4");
    Ini p;
    p.set("Aggregate_Bin1", "Capacity", "3000")
        .set("Aggregate_Bin1", "Filling_Delay", "2")
        .set("Aggregate_Bin1", "Close_Delay", "1.5")
        .set("Aggregate_Bin1_Silo1", "TimeDistanceToConveyerEnd", c.td1)
        .set("Aggregate_Bin1_Silo2", "TimeDistanceToConveyerEnd", c.td2);
    // An empty check_duration means the scale section is not written at all.
    if (*c.check_duration)
      p.set("Aggregate_Scale1", "Check_Duration_Emptying_Weighing_Conveyer", c.check_duration)
          .set("Aggregate_Scale1", "Delay_After_Stop_Of_Weighing_Conveyer", "9");
    // The "scale entry" case with Check_Duration 20 and Delay_After_Stop 9 expects length 18 and
    // filling delay 9 instead of the bin's own 2.
    const Built r = build(b, p);
    const Value& c1 = r.stru["AggregateBin1"];
    EXPECT_EQ(c1["_type"], "Conveyer");
    EXPECT_EQ(c1["length_sec"], c.want_length);
    // The check is on the kind as well as the value, so a whole length must stay an integer and
    // 7.5 must stay a float.
    EXPECT_EQ(c1["length_sec"].is_number_float(), c.want_length.is_number_float());
    EXPECT_EQ(c1["filling_delay"], c.want_filling_delay);
    EXPECT_EQ(c1["sig_start"], "IORSH_DO_003");
    EXPECT_EQ(c1["sig_stop"], "IORSH_DO_004");
    EXPECT_EQ(c1["capacity"], 3000);
    EXPECT_EQ(c1["close_delay"], 1.5);
    EXPECT_EQ(c1["scale"], "AggregateScale1");
    EXPECT_EQ(c1["sink"], "Mixer1");
    EXPECT_TRUE(c1.contains("sig_fuse_malfunction"));
    EXPECT_FALSE(c1.contains("flush_weight"));  // only the listed fields
    EXPECT_TRUE(has_line(r.log, "debug: morphing AggregateBin1 to weighing conveyer")) << r.log;
  }
}

// Without the Miscellaneous duration, Conveyer1 has an integer length of 5 and no
// autostop_timeout. With Conveyer_Empty_Duration=12 the length becomes 12.0 and autostop_timeout
// appears as null.
TEST(Builder, Conveyer1TimesFromMiscellaneous) {
  Ini b = small_base();
  b.set("Structure", "Conveyers", "1").set("BinaryInput_Signals", "I_CnvMalfunction", "30");
  Value s = build(b).stru;
  EXPECT_EQ(s["Conveyer1"]["length_sec"], 5);
  EXPECT_EQ(s["Conveyer1"]["sig_fuse_malfunction"], "IORSH_DI_030");
  EXPECT_FALSE(s["Conveyer1"].contains("autostop_timeout"));
  Ini p;
  p.set("Miscellaneous", "Conveyer_Empty_Duration", "12");
  s = build(b, p).stru;
  EXPECT_TRUE(s["Conveyer1"]["length_sec"].is_number_float());
  EXPECT_EQ(s["Conveyer1"]["length_sec"], 12.0);
  EXPECT_TRUE(s["Conveyer1"]["autostop_timeout"].is_null());
}

// O_ReductionOn puts Chute1 between Mixer1 and Final. O_WTRadditional adds a silo whose pulse
// meter on input 17 gets Counter1's 0.25. Without that input the silo sinks straight into the
// mixer.
TEST(Builder, ChuteAndAdditionalWater) {
  Ini b = small_base();
  b.set("BinaryOutput_Signals", "O_ReductionOn", "20")
      .set("BinaryOutput_Signals", "O_WTRadditional", "21")
      .set("BinaryInput_Signals", "I_WTRadditional", "17");
  Built r = build(b);
  EXPECT_EQ(r.stru["Mixer1"]["sink"], "Chute1");
  EXPECT_EQ(r.stru["Chute1"], J(R"({"_type": "Chute", "sig_vibrator": null,
                                     "sig_extend": "IORSH_DO_020", "sig_unextend": null,
                                     "sig_is_extended": null, "sink": "Final"})"));
  EXPECT_EQ(
      r.stru["WaterAdditionalSilo"],
      J(R"({"_type": "Silo", "sig_open": "IORSH_DO_021", "sink": "WaterAdditionalFlowmeter"})"));
  EXPECT_EQ(r.stru["WaterAdditionalFlowmeter"],
            J(R"({"_type": "Flowmeter", "sink": "Mixer1", "sig_pulse": "IORSH_DI_017",
                  "pulse_coefficient": 0.25})"));
  EXPECT_TRUE(has_line(r.log, "debug: creating chute of concrete and plugging it after Mixer1"));

  b.erase("BinaryInput_Signals", "I_WTRadditional").erase("BinaryOutput_Signals", "O_ReductionOn");
  r = build(b);
  EXPECT_FALSE(r.stru.contains("Chute1"));
  EXPECT_EQ(r.stru["WaterAdditionalSilo"]["sink"], "Mixer1");
  EXPECT_FALSE(r.stru.contains("WaterAdditionalFlowmeter"));
  EXPECT_TRUE(has_line(r.log, "debug: additional water has no meter")) << r.log;
}

// Mixer parameters land on Mixer1 in lower case. Lubricating_Interval in hours becomes seconds: 1
// gives the integer 3600 and 0.5 gives 1800.0, while 0 or empty leaves the field out. Silo 2 is
// wired into bin 1, so only the Bin1 older section applies.
TEST(Builder, ParametersAndLubricationInterval) {
  struct Case {
    const char* interval;
    Value want;  // null: no lubrication_interval
  } cases[] = {{"1", 3600}, {"0", nullptr}, {"0.5", 1800.0}, {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    Ini p;
    p.set("Mixer", "Volume", "2.5").set("Mixer", "Lubricating_Interval", c.interval);
    p.set("Aggregate_Bin1_Silo2", "Humidity_Theoretical", "4.5")
        .set("Aggregate_Bin1_Silo2", "HumidityProbe_Number", "2")
        .set("Aggregate_Bin3_Silo2", "Humidity_Theoretical", "9.9");  // not the wired bin
    const Value s = build(small_base(), p).stru;
    EXPECT_EQ(s["Mixer1"]["volume"], 2.5);
    EXPECT_FALSE(s["Mixer1"].contains("_lubrication_interval_hours"));
    if (c.want.is_null()) {
      EXPECT_FALSE(s["Mixer1"].contains("lubrication_interval"));
    } else {
      EXPECT_EQ(s["Mixer1"]["lubrication_interval"], c.want);
      EXPECT_EQ(s["Mixer1"]["lubrication_interval"].is_number_float(), c.want.is_number_float());
    }
    EXPECT_EQ(s["AggregateSilo2"]["humidity_theoretical"], 4.5);
    EXPECT_EQ(s["AggregateSilo2"]["moisture_probe"], "MoistureProbe2");
  }
}

// Each case changes one file of an otherwise valid set. The message must contain the named
// "[Section] Key" and at least one of the three file names.
TEST(Builder, FailuresNameFileSectionAndKey) {
  struct Case {
    const char* name;
    std::function<void(Ini& base, Ini& params, Ini& settings)> change;
    std::string want;  // part of the message after the file name
  };
  const std::vector<Case> cases = {
      {"no General", [](Ini& b, Ini&, Ini&) { b.erase_section("General"); }, "[General]"},
      {"no Mixers", [](Ini& b, Ini&, Ini&) { b.erase("Structure", "Mixers"); },
       "[Structure] Mixers"},
      {"Lifts not an integer", [](Ini& b, Ini&, Ini&) { b.set("Structure", "Lifts", "one"); },
       "[Structure] Lifts"},
      {"no Scales", [](Ini& b, Ini&, Ini&) { b.erase("Cement", "Scales"); }, "[Cement] Scales"},
      {"no CorrespondingScale",
       [](Ini& b, Ini&, Ini&) { b.erase("Aggregate_Bin1", "CorrespondingScale"); },
       "[Aggregate_Bin1] CorrespondingScale"},
      {"no bin Silos", [](Ini& b, Ini&, Ini&) { b.erase("Aggregate_Bin1", "Silos"); },
       "[Aggregate_Bin1] Silos"},
      {"no probe count", [](Ini& b, Ini&, Ini&) { b.erase("Aggregate", "MoistureProbes"); },
       "[Aggregate] HumidityProbes"},
      {"probe without input", [](Ini& b, Ini&, Ini&) { b.set("Aggregate", "MoistureProbes", "1"); },
       "[AnalogInput_Signals] Moisture_Probe1"},
      {"signal not a number",
       [](Ini& b, Ini&, Ini&) { b.set("BinaryOutput_Signals", "O_Bin1AGGopen", "3a"); },
       "[BinaryOutput_Signals] O_Bin1AGGopen"},
      {"no offset", [](Ini&, Ini&, Ini& s) { s.erase("AnalogInput_Offsets", "Offset1"); },
       "[AnalogInput_Offsets] Offset1"},
      {"no coefficient",
       [](Ini&, Ini&, Ini& s) { s.erase("AnalogInput_Coefficients", "Coefficient1"); },
       "[AnalogInput_Coefficients] Coefficient1"},
      {"no counter",
       [](Ini& b, Ini&, Ini& s) {
         // The additional water meter on input 10 needs Counter2, as in the Calibration test, and
         // Counter2 is removed here.
         b.set("BinaryOutput_Signals", "O_WTRadditional", "9")
             .set("BinaryInput_Signals", "I_WTRadditional", "10");
         s.erase("Counter_Coefficients", "Counter2");
       },
       "[Counter_Coefficients] Counter2"},
      {"silo beyond count",
       [](Ini& b, Ini&, Ini&) { b.set("BinaryOutput_Signals", "O_AGG3intoBin1", "5"); },
       "[BinaryOutput_Signals] O_AGG3intoBin1"},
      {"fast list not integers",
       [](Ini& b, Ini&, Ini&) { b.set("Aggregate_Bin1", "FastSilo", "1,a"); },
       "[Aggregate_Bin1] FastSilo"},
      {"vibration silo missing",
       [](Ini& b, Ini&, Ini&) { b.set("Aggregate_Bin1", "VibrationSilo", "3"); },
       "[Aggregate_Bin1] VibrationSilo"},
      {"no outputs", [](Ini& b, Ini&, Ini&) { b.erase_section("BinaryOutput_Signals"); },
       "[BinaryOutput_Signals]"},
      {"meter scale without input",
       [](Ini& b, Ini&, Ini&) {
         // Without its valve the bin becomes a flow meter, which needs the scale's analog input
         // that is removed here.
         b.erase("BinaryOutput_Signals", "O_Bin1AGGopen")
             .erase("AnalogInput_Signals", "Aggregate_Scale1");
       },
       "[AnalogInput_Signals] Aggregate_Scale1"},
      {"meter scale missing",
       [](Ini& b, Ini&, Ini&) {
         // CorrespondingScale 4 points past the single aggregate scale, so the meter has no scale
         // to copy from.
         b.erase("BinaryOutput_Signals", "O_Bin1AGGopen")
             .set("Aggregate_Bin1", "CorrespondingScale", "4");
       },
       "[Aggregate_Bin1] CorrespondingScale"},
      {"reservoir without open", [](Ini& b, Ini&, Ini&) { b.set("Structure", "Reservoirs", "1"); },
       "[BinaryOutput_Signals] O_Rsv1AGGopen"},
      {"sink not a node",
       [](Ini& b, Ini&, Ini&) {
         // With no mixer, the bin's sink names no node, and the message points at [Structure]
         // Mixers.
         b.set("Structure", "Mixers", "0").erase("BinaryOutput_Signals", "O_Bin1AGGopen");
       },
       "[Structure] Mixers"},
      {"chute without mixer",
       [](Ini& b, Ini&, Ini&) {
         b.set("Structure", "Mixers", "0").set("BinaryInput_Signals", "I_ReductionOn", "3");
       },
       "[Structure] Mixers"},
      {"weighing conveyer without capacity",
       [](Ini& b, Ini& p, Ini&) {
         b.set("General", "WeighingConveyer", "1");
         p.set("Aggregate_Bin1", "Filling_Delay", "1").set("Aggregate_Bin1", "Close_Delay", "1");
       },
       "[Aggregate_Bin1] Capacity"},
      {"weighing conveyer scale entry incomplete",
       [](Ini& b, Ini& p, Ini&) {
         b.set("General", "WeighingConveyer", "1");
         p.set("Aggregate_Bin1", "Capacity", "1")
             .set("Aggregate_Bin1", "Filling_Delay", "1")
             .set("Aggregate_Bin1", "Close_Delay", "1")
             .set("Aggregate_Scale1", "Check_Duration_Emptying_Weighing_Conveyer", "20");
       },
       "[Aggregate_Scale1] Delay_After_Stop_Of_Weighing_Conveyer"},
  };
  ASSERT_EQ(build_error(small_base()), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ini b = small_base(), p, s = small_settings();
    // Each case works on fresh copies, so no change leaks into the next case.
    c.change(b, p, s);
    const std::string what = build_error(b, p, s);
    EXPECT_NE(what.find(c.want), std::string::npos) << what;
    const bool names_file = what.find("base.ini") != std::string::npos ||
                            what.find("settings.ini") != std::string::npos ||
                            what.find("parameters.ini") != std::string::npos;
    EXPECT_TRUE(names_file) << what;
  }

  // With none of the three files present, building fails and the message names base.ini.
  TempDir d;  // no files at all: fails on the first required section
  try {
    structure_from_base_ini_pre(d / "base.ini", d / "parameters.ini", d / "settings.ini");
    ADD_FAILURE() << "no error";
  } catch (const PlantFileError& e) {
    EXPECT_NE(std::string(e.what()).find("base.ini"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace dunra::structure_base_ini_test
