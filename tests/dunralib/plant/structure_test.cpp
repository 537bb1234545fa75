// The structure model: structure.hjson, the legacy parameter overlay, deep
// merge, node names, the silo-to-bin map and the structure loader of both
// plant kinds.
#include "dunralib/plant/structure.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_util.hpp"

namespace dunra::structure_test {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Checks the plant structure model through its public functions, with inputs written to a
// temporary directory or given as JSON literals parsed by J. Reading structure.hjson must return
// the file's nodes unchanged, or throw an Error that names the file. The legacy parameter map is
// renamed into node fields, and merge_deep combines maps leaf by leaf without changing its inputs.
// Node names yield a material type and index, and silos that feed a bin yield the silo-to-bin map.
// load_structure_helper chains reading, overlays, merging and naming, and refuses any PlantFiles
// set that fits neither plant kind.
Value J(const char* text) {
  return Value::parse(text);
}

TEST(StructureHjson, ReadAsItIsOrRejected) {
  TempDir d;
  write_bytes(d / "structure.hjson",
              "{\n  Mixer1: {_type: \"Mixer\", sink: \"Final\", volume: 2.5}\n"
              "  Final: {_type: \"Final\"}\n}\n");
  EXPECT_EQ(structure_from_structure_hjson_pre(d / "structure.hjson"),
            J(R"({"Mixer1": {"_type": "Mixer", "sink": "Final", "volume": 2.5},
                  "Final": {"_type": "Final"}})"));

  struct Bad {
    const char* name;
    const char* text;
  } bad[] = {
      {"not an object", "[1, 2]"},
      {"node not an object", "{Mixer1: 3}"},
      {"syntax", "{Mixer1: {\n"},
  };
  // Every bad case reuses bad.hjson, so each failure must come from that case's text alone.
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    write_bytes(d / "bad.hjson", b.text);
    try {
      structure_from_structure_hjson_pre(d / "bad.hjson");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // Throwing is not enough: the message must contain the file name.
      EXPECT_NE(std::string(e.what()).find("bad.hjson"), std::string::npos) << e.what();
    }
  }
  // A missing file also throws, but its message is not checked.
  EXPECT_THROW(structure_from_structure_hjson_pre(d / "missing.hjson"), Error);
}

TEST(LegacyParams, NodeFieldsFromTheParameterMap) {
  const Value stru = J(R"({
    "AggregateSilo2": {"_type": "Silo", "sink": "AggregateBin1"},
    "AggregateSilo3": {"_type": "Silo"},
    "WaterSilo1": {"_type": "FlowSilo"},
    "Conveyer1": {"_type": "Conveyer"},
    "WaterFlowmeter1": {"_type": "Flowmeter", "_params_from_k": "WaterScale1",
                        "_params_from_type": "Scale"},
    "WaterFlowmeter2": {"_type": "Flowmeter", "_params_from_k": "", "_params_from_type": ""},
    "Mixer1": {"_type": "Mixer"},
    "AggregateBin1": {"_type": "Bin"}
  })");
  const Value params = J(R"({
    "AggregateSilo2": {"Humidity_Theoretical": 4.5, "HumidityProbe_Number": 2},
    "AggregateSilo3": {"HumidityProbe_Number": 0, "Thermometer_Number": 0, "Batch_Fine": null},
    "WaterSilo1": {"Thermometer_Number": 3, "Temperature": 12.0},
    "Conveyer1": {"Capacity": 100, "Range": 5},
    "WaterScale1": {"Range": 500, "Quiet_Duration": 1, "Tolerance_Zero": 2, "Tolerance": 1},
    "WaterFlowmeter2": {"Range": 300, "Tolerance": 9},
    "Mixer1": {"Volume": 2.0, "Lubricating_Interval": 4},
    "AggregateBin1": {"Capacity": 3000, "Range": 1}
  })");
  // Expected mapping: probe and thermometer numbers become names, so 2 gives "MoistureProbe2";
  // zero numbers and null give no field, so AggregateSilo3 drops out. Conveyer1 and Bin Range are
  // not carried, and nodes left with no fields are omitted. WaterFlowmeter1 reads the WaterScale1
  // entry through _params_from_k. WaterFlowmeter2, with an empty _params_from_k, uses its own
  // entry and keeps only range.
  EXPECT_EQ(from_legacy_params(stru, params), J(R"({
    "AggregateSilo2": {"humidity_theoretical": 4.5, "moisture_probe": "MoistureProbe2"},
    "WaterSilo1": {"temperature": 12.0, "thermometer": "Thermometer3"},
    "WaterFlowmeter1": {"range": 500, "steadying_duration": 1, "empty_threshold": 2,
                        "tolerance": 1},
    "WaterFlowmeter2": {"range": 300},
    "Mixer1": {"volume": 2.0, "_lubrication_interval_hours": 4},
    "AggregateBin1": {"capacity": 3000}
  })"));
}

TEST(MergeDeep, LeavesByPath) {
  const Value a = J(R"({"A": {"x": 1, "y": 2, "l": [1, 2]}, "B": {"z": 1}})");
  const Value b = J(R"({"A": {"y": 3, "l": [9]}, "C": {"n": null}, "D": {}, "E": {"F": {}}})");
  // Lists are leaves, so [1, 2] is replaced by [9], not appended to. D and the nested E.F are
  // empty maps and vanish, while C's null leaf is kept.
  EXPECT_EQ(merge_deep({a, b}),
            J(R"({"A": {"x": 1, "y": 3, "l": [9]}, "B": {"z": 1}, "C": {"n": null}})"));
  EXPECT_EQ(a, J(R"({"A": {"x": 1, "y": 2, "l": [1, 2]}, "B": {"z": 1}})"));  // unchanged
  // No inputs give an empty object, not null.
  EXPECT_EQ(merge_deep({}), Value::object());
  // A plain value met by a map cannot be merged; a map met by a plain value
  // is replaced like any leaf.
  try {
    merge_deep({J(R"({"A": {"x": 1}})"), J(R"({"A": {"x": {"deep": 2}}})")});
    ADD_FAILURE() << "no error";
  } catch (const StructureError& e) {
    // The error gives the dotted path of the clash, here A.x.
    EXPECT_NE(std::string(e.what()).find("A.x"), std::string::npos) << e.what();
  }
  // Later inputs win, so a map followed by a plain value leaves just the value.
  EXPECT_EQ(merge_deep({J(R"({"A": {"x": {"deep": 2}}})"), J(R"({"A": {"x": 1}})")}),
            J(R"({"A": {"x": 1}})"));
}

TEST(NodeNames, MaterialTypeAndIndex) {
  using R = std::pair<std::optional<std::string>, std::optional<std::int64_t>>;
  struct Case {
    const char* name;
    R want;
  } cases[] = {
      {"AggregateSilo12", {"Aggregate", 12}},
      {"Bin05", {std::nullopt, 5}},
      {"Mixer1", {std::nullopt, 1}},
      {"WaterSilo100", {"Water", 0}},
      {"CementBin3", {"Cement", 3}},
      {"AdmixtureScale20", {"Admixture", 20}},
      {"General", {std::nullopt, std::nullopt}},
      {"WaterAdditionalSilo", {"Water", std::nullopt}},
      {"AdditionSilo1", {std::nullopt, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get_material_type_and_index(c.name), c.want);
  }
  // A name with neither part still gets both fields, set to null.
  EXPECT_EQ(add_material_type_and_index(J(R"({"_type": "Silo"})"), "General"),
            J(R"({"_type": "Silo", "_material_type": null, "_index": null})"));
}

TEST(SiloToBinFromStructure, SilosAndTheirSinks) {
  const Value stru = J(R"({
    "AggregateSilo3": {"_type": "Silo", "sink": "AggregateBin2"},
    "CementSilo1": {"_type": "FlowSilo", "sink": "CementBin1"},
    "WaterSilo3": {"_type": "Silo", "sink": "WaterFlowmeter1"},
    "AggregateSilo4": {"_type": "Silo"},
    "AggregateSilo5": {"_type": "Silo", "sink": null},
    "WaterSilo4": {"_type": "Silo", "sink": "Mixer"},
    "WaterAdditionalSilo": {"_type": "Silo", "sink": "WaterAdditionalFlowmeter1"},
    "AdditionSilo1": {"_type": "Silo", "sink": "CementBin1"},
    "AggregateBin2": {"_type": "Bin", "sink": "Conveyer1"}
  })");
  // Keys are (material type, silo index) and values are the sink's index, e.g. AggregateSilo3 to
  // AggregateBin2 gives {Aggregate, 3} to 2. Silo and FlowSilo both count, and WaterSilo3's
  // flowmeter sink gives 1. Missing, null and Mixer sinks are left out, as are WaterAdditionalSilo
  // and AdditionSilo1.
  const SiloToBin want{{{"Aggregate", 3}, 2}, {{"Cement", 1}, 1}, {{"Water", 3}, 1}};
  EXPECT_EQ(silo_to_bin_from_structure(stru), want);
}

TEST(LoadStructureHelper, NeitherPlantKind) {
  TempDir d;
  const std::filesystem::path f = d / "any";
  // The empty set and three sets of two paths each must all fail with the same fixed message.
  for (const PlantFiles& files : {PlantFiles{}, PlantFiles{{}, {}, f, f, {}},
                                  PlantFiles{{}, {}, {}, f, f}, PlantFiles{{}, f, f, {}, {}}}) {
    try {
      load_structure_helper(files);
      ADD_FAILURE() << "no error";
    } catch (const StructureError& e) {
      // The message is compared whole, so any rewording breaks this test.
      EXPECT_STREQ(e.what(), "neither dunra400 nor dunra300");
    }
  }
}

TEST(LoadStructureHelper, StructureFileWithParameters) {
  TempDir d;
  write_bytes(d / "structure.hjson",
              "{\n AggregateSilo2: {_type: \"Silo\", sink: \"AggregateBin1\"}\n"
              " AggregateBin1: {_type: \"Bin\", sink: \"Mixer1\", capacity: 1000}\n"
              " Mixer1: {_type: \"Mixer\", sink: \"Final\"}\n Final: {_type: \"Final\"}\n}\n");
  // parameters.hjson overrides the structure's capacity 1000 with 2000 and adds Extra1, a node
  // absent from structure.hjson.
  write_bytes(d / "parameters.hjson", "{AggregateBin1: {capacity: 2000}, Extra1: {note: \"x\"}}");
  // Read without a silo-to-bin map: the last older section of a silo wins.
  write_bytes(d / "parameters.ini",
              "[Aggregate_Bin1_Silo2]\nHumidity_Theoretical=9.0\n\n"
              "[Aggregate_Bin2_Silo2]\nHumidity_Theoretical=4.5\nHumidityProbe_Number=2\n\n"
              "[Mixer]\nVolume=2.5\nLubricating_Interval=1\n");
  PlantFiles files;
  files.structure_hjson = d / "structure.hjson";
  files.parameters_hjson = d / "parameters.hjson";
  files.parameters_ini = d / "parameters.ini";
  const Value s = load_structure_helper(files);
  // humidity_theoretical is 4.5 from the later ini section, not 9.0; the naming fields are added
  // after merging.
  EXPECT_EQ(s["AggregateSilo2"],
            J(R"({"_type": "Silo", "sink": "AggregateBin1", "humidity_theoretical": 4.5,
                  "moisture_probe": "MoistureProbe2", "_material_type": "Aggregate",
                  "_index": 2})"));
  EXPECT_EQ(s["AggregateBin1"]["capacity"], 2000);
  // Extra1 also gets naming fields: no material type, index 1.
  EXPECT_EQ(s["Extra1"], J(R"({"note": "x", "_material_type": null, "_index": 1})"));
  // On structure-file plants the lubrication interval stays in hours.
  EXPECT_EQ(s["Mixer1"]["_lubrication_interval_hours"], 1);
  // The hours value is not converted into a lubrication_interval field.
  EXPECT_FALSE(s["Mixer1"].contains("lubrication_interval"));
  EXPECT_EQ(s["Mixer1"]["volume"], 2.5);

  // A named parameters.hjson that does not exist fails the whole load.
  files.parameters_hjson = d / "missing.hjson";
  EXPECT_THROW(load_structure_helper(files), Error);
  // Parameters that would turn a node into a plain value are refused.
  for (const char* text : {"{Mixer1: 3}", "[1]"}) {
    SCOPED_TRACE(text);
    write_bytes(d / "bad.hjson", text);
    files.parameters_hjson = d / "bad.hjson";
    try {
      load_structure_helper(files);
      ADD_FAILURE() << "no error";
    } catch (const StructureError& e) {
      // The error names the offending parameters file.
      EXPECT_NE(std::string(e.what()).find("bad.hjson"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace dunra::structure_test
