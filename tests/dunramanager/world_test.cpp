// World loading: the first check loads everything, later checks reload only
// what changed (by modification time, set here explicitly), log lines come in
// order, a broken plant file keeps the world as it was, and the live values
// are refreshed at every check.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "dunralib/formats/error.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/state.hpp"
#include "dunramanager/world.hpp"
#include "log_capture.hpp"
#include "test_util.hpp"

namespace dunra::world_test {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;

// Seconds since the epoch, as the manager records them.
constexpr double kT0 = 1'700'000'000.0;

// The time is cut to whole seconds and turned into a file-clock value, so each file's modification
// time is the one the test chose and not the moment it was written; the checks below compare
// recorded times such as kT0 + 10 exactly.
void set_mtime(const fs::path& p, double t) {
  const auto sys = std::chrono::sys_time<std::chrono::seconds>(std::chrono::seconds(static_cast<long long>(t)));
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// The time is set after the write because writing stamps the file with the current time, and a
// check would compare that time instead of the chosen one.
void write_at(const fs::path& p, const std::string& text, double t) {
  testing::write_bytes(p, text);
  set_mtime(p, t);
}

// Six units: AggregateSilo1 sinks into AggregateBin1, which is the wiring(1) the first check
// expects, and WaterSilo1's density_average 1.0 becomes the first half of its density pair.
constexpr const char* kStructure = R"({
  AggregateSilo1: {_type: "Silo", sink: "AggregateBin1"}
  AggregateBin1: {_type: "Bin", sink: "Mixer1"}
  AggregateBin2: {_type: "Bin", sink: "Mixer1"}
  MoistureProbe1: {_type: "MoistureProbe"}
  WaterSilo1: {_type: "Silo", density_average: 1.0}
  Mixer1: {_type: "Mixer"}
})";
// Overrides merged onto the structure after loading; AggregateSilo1 then carries
// humidity_theoretical 4.0, and a later parameters file can also move its sink.
constexpr const char* kParameters = R"({
  AggregateSilo1: {humidity_theoretical: 4.0}
  WaterSilo1: {temperature: 12.0}
  Mixer1: {volume: 3.0}
})";
// One section named after the silo, in the newer form; its Name turns into the placement's "name"
// field.
constexpr const char* kPlacements = "[AggregateSilo1]\nName=0/4\nType=Aggregate\n";

// A plant of the newer kind in a scratch directory, every file at kT0.
struct Plant {
  // The paths below are built from dir, and members are initialised in declaration order, so dir
  // has to stay declared first.
  testing::TempDir dir;
  fs::path structure = dir / "structure.hjson";
  fs::path parameters = dir / "parameters.hjson";
  fs::path placements = dir / "placemnt.ini";
  // The tests expect 5.5 as AggregateSilo1's moisture, 20.0 as WaterSilo1's temperature and 1.02
  // as the measured half of WaterSilo1's density pair.
  MemoryShmMap shm{Value::parse(
      R"({"MEMSH_MA_Humidity_Probe1": 5.5, "MEMSH_G_Humidity_Probe1_Silo": 1,
          "MEMSH_MA_Thermometer1": 20.0, "MEMSH_G_Thermometer1_Silo": 1,
          "MEMSH_MA_WaterSilo1_Density": 1.02})")};

  Plant() {
    write_at(structure, kStructure, kT0);
    write_at(parameters, kParameters, kT0);
    write_at(placements, kPlacements, kT0);
  }

  // No modification times are recorded in a fresh state, so the next manager_try_load_world on it
  // runs as a first load.
  ManagerState state() const {
    ManagerState s = new_manager_state("dis", "man");
    s.settings.structure_hjson_fn = structure.string();
    s.settings.parameters_hjson_fn = parameters.string();
    s.settings.placement_ini_fn = placements.string();
    return s;
  }

  // The state after the start-up check, with its log discarded.
  ManagerState started() {
    // The start-up log is captured and dropped here, so a LogCapture made afterwards holds only
    // the check under test.
    LogCapture quiet;
    return manager_try_load_world(state(), shm);
  }
};

// Expected map with one entry, aggregate silo 1 feeding the given bin; wiring(2) is expected once
// AggregateSilo1 sinks into AggregateBin2.
SiloToBin wiring(std::int64_t bin) { return SiloToBin{{{"Aggregate", 1}, bin}}; }

TEST(World, FirstCheckLoadsEverythingInOrder) {
  Plant p;
  LogCapture log;
  const ManagerState s = manager_try_load_world(p.state(), p.shm);
  // On the first run the parameters line comes before the first-run line, and placements are
  // announced twice, as new and then as loading.
  EXPECT_EQ(log.text(),
            "info: will reload structure (parameters.hjson changed)\n"
            "debug: first run. will load structure.\n"
            "info: loading structure\n"
            "info: loading new placements from " + p.placements.string() + "\n"
            "info: loading placements from " + p.placements.string() + "\n");
  EXPECT_EQ(s.plant->structure().at("AggregateSilo1").at("humidity_theoretical"), 4.0);
  // _index is not written in kStructure; the test expects loading to add it.
  EXPECT_EQ(s.plant->structure().at("AggregateSilo1").at("_index"), 1);
  EXPECT_EQ(s.plant->silo_to_bin(), wiring(1));
  EXPECT_EQ(s.plant->placements().at("AggregateSilo1").at("name"), "0/4");
  EXPECT_EQ(s._parameters_hjson_mod_t, kT0);
  EXPECT_EQ(s._placement_ini_mod_t, kT0);
  // No parameters.ini is configured, so its time stays unset.
  EXPECT_EQ(s._parameters_ini_mod_t, std::nullopt);
  EXPECT_EQ(s.readings.moistures.at("AggregateSilo1"), 5.5);
  EXPECT_EQ(s.readings.temperatures.at("WaterSilo1"), 20.0);
  EXPECT_EQ(s.readings.densities.at("WaterSilo1"), std::make_pair(1.0, 1.02));
}

TEST(World, UnchangedFilesOnlyRefreshLiveValues) {
  Plant p;
  ManagerState s = p.started();
  p.shm.write("MEMSH_MA_Humidity_Probe1", 6.25);
  p.shm.write("MEMSH_MA_Thermometer1", 21.0);
  p.shm.write("MEMSH_MA_WaterSilo1_Density", 1.04);
  // a reload would drop this
  s.plant = edited(*s.plant, [](PlantLayout& l) { l.structure["AggregateSilo1"]["marker"] = 1; });
  LogCapture log;
  // The empty log shows nothing was reloaded, and the surviving marker shows the structure was not
  // rebuilt, while the readings below still take the new memory values.
  s = manager_try_load_world(std::move(s), p.shm);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(s.plant->structure().at("AggregateSilo1").at("marker"), 1);
  EXPECT_EQ(s.readings.moistures.at("AggregateSilo1"), 6.25);
  EXPECT_EQ(s.readings.temperatures.at("WaterSilo1"), 21.0);
  EXPECT_EQ(s.readings.densities.at("WaterSilo1"), std::make_pair(1.0, 1.04));
}

TEST(World, TouchedParametersReloadTheStructureButNotThePlacements) {
  Plant p;
  ManagerState s = p.started();
  // Stamped ten seconds after the recorded time, so the check counts it as changed; the file both
  // rewires the sink and changes the theoretical moisture.
  write_at(p.parameters, R"({AggregateSilo1: {sink: "AggregateBin2", humidity_theoretical: 7.0}})",
           kT0 + 10);
  // a placement reload would drop this
  s.plant = edited(*s.plant, [](PlantLayout& l) { l.placements["AggregateSilo1"]["marker"] = 1; });
  LogCapture log;
  s = manager_try_load_world(std::move(s), p.shm);
  EXPECT_EQ(log.text(),
            "info: will reload structure (parameters.hjson changed)\n"
            "info: loading structure\n");
  EXPECT_EQ(s.plant->silo_to_bin(), wiring(2));
  EXPECT_EQ(s.readings.moistures.at("AggregateSilo1"),
            7.0);  // the new theoretical moisture, read after
  EXPECT_EQ(s._parameters_hjson_mod_t, kT0 + 10);
  // Placements are not reloaded when only the parameters change, so the marker added above
  // survives.
  EXPECT_EQ(s.plant->placements().at("AggregateSilo1").at("marker"), 1);
}

TEST(World, TouchedPlacementFileReloadsPlacementsWithTheCurrentWiring) {
  Plant p;
  ManagerState s = p.started();
  // The older section form counts only for the silo's wired bin (1 here).
  write_at(p.placements,
           "[AggregateSilo1]\nName=0/4\nType=Aggregate\n"
           "[Aggregate_Bin1_Silo1]\nName=0/8\nType=Aggregate\n",
           kT0 + 5);
  LogCapture log;
  s = manager_try_load_world(std::move(s), p.shm);
  // Only the two placement lines appear, with no structure line, because only the placement file
  // is newer.
  EXPECT_EQ(log.text(), "info: loading new placements from " + p.placements.string() +
                            "\ninfo: loading placements from " + p.placements.string() + "\n");
  // The older Aggregate_Bin1_Silo1 section overrides the name because AggregateSilo1 is wired to
  // bin 1 when the placements are read.
  EXPECT_EQ(s.plant->placements().at("AggregateSilo1").at("name"), "0/8");
  EXPECT_EQ(s._placement_ini_mod_t, kT0 + 5);
}

TEST(World, FilesGoneOrOlderReloadNothing) {
  Plant p;
  ManagerState s = p.started();
  set_mtime(p.parameters, kT0 - 100);  // an older copy put in place
  // A placement file that has vanished counts as unchanged, just like the older parameters file.
  fs::remove(p.placements);
  LogCapture log;
  s = manager_try_load_world(std::move(s), p.shm);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(s._parameters_hjson_mod_t, kT0);
  EXPECT_EQ(s._placement_ini_mod_t, kT0);
  // Recorded times stay at kT0, and the placements loaded earlier are kept.
  EXPECT_EQ(s.plant->placements().at("AggregateSilo1").at("name"), "0/4");
}

TEST(World, BrokenParametersKeepTheStructureUntilTheFileChangesAgain) {
  Plant p;
  LogCapture quiet;
  ManagerState s = p.started();
  const Value before = s.plant->structure();
  // Unfinished text, so parsing the new parameters fails.
  write_at(p.parameters, "{AggregateSilo1: {sink: ", kT0 + 10);
  {
    LogCapture log;
    s = manager_try_load_world(std::move(s), p.shm);
    const std::string text = log.text();
    // rfind with position 0 only matches at the start, so this checks that the log begins with
    // these lines.
    EXPECT_EQ(text.rfind("info: will reload structure (parameters.hjson changed)\n"
                         "info: loading structure\nerror: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("cannot reload structure after " + p.parameters.string() + " changed"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("keeping the structure loaded before"), std::string::npos) << text;
  }
  EXPECT_EQ(s.plant->structure(), before);
  EXPECT_EQ(s.plant->silo_to_bin(), wiring(1));
  // The failed file's time is still recorded, and the next check on the unchanged file stays
  // silent.
  EXPECT_EQ(s._parameters_hjson_mod_t, kT0 + 10);
  EXPECT_EQ(s.readings.moistures.at("AggregateSilo1"), 5.5);  // live values still read

  {  // not retried while the file stays as it is
    LogCapture log;
    s = manager_try_load_world(std::move(s), p.shm);
    EXPECT_EQ(log.text(), "");
  }
  // Only a newer time brings the file back; this valid version then rewires AggregateSilo1 to bin
  // 2.
  write_at(p.parameters, R"({AggregateSilo1: {sink: "AggregateBin2"}})", kT0 + 20);
  s = manager_try_load_world(std::move(s), p.shm);
  EXPECT_EQ(s.plant->silo_to_bin(), wiring(2));
}

TEST(World, BrokenPlacementFileKeepsThePlacements) {
  Plant p;
  LogCapture quiet;
  ManagerState s = p.started();
  write_at(p.placements, "Name=0/4\n", kT0 + 10);  // a key before any section
  {
    LogCapture log;
    s = manager_try_load_world(std::move(s), p.shm);
    const std::string text = log.text();
    EXPECT_NE(text.find("error: cannot load placements from " + p.placements.string() + ": "),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(s.plant->placements().at("AggregateSilo1").at("name"), "0/4");
  // As with the parameters, the time of the broken file is recorded even though the placements are
  // kept.
  EXPECT_EQ(s._placement_ini_mod_t, kT0 + 10);
  // A newer valid file is loaded again, without a Type key.
  write_at(p.placements, "[AggregateSilo1]\nName=0/2\n", kT0 + 20);
  s = manager_try_load_world(std::move(s), p.shm);
  EXPECT_EQ(s.plant->placements().at("AggregateSilo1").at("name"), "0/2");
}

TEST(World, ParametersIniFormHasItsOwnLine) {
  Plant p;
  const fs::path ini = p.dir / "parameters.ini";
  // INI form of the parameters, used here in place of the hjson file.
  write_at(ini, "[Mixer]\nVolume=2.5\n", kT0);
  ManagerState s = p.state();
  s.settings.parameters_hjson_fn.reset();
  s.settings.parameters_ini_fn = ini.string();
  {
    LogCapture log;
    s = manager_try_load_world(std::move(s), p.shm);
    // The reload line names parameters.ini, and the hjson time stays unset because that file is
    // not configured.
    EXPECT_EQ(log.text().rfind("info: will reload structure (parameters.ini changed)\n"
                               "debug: first run. will load structure.\n",
                               0),
              0u)
        << log.text();
  }
  EXPECT_EQ(s._parameters_ini_mod_t, kT0);
  EXPECT_EQ(s._parameters_hjson_mod_t, std::nullopt);
}

// A first load has no earlier world to keep, so its failures are thrown as Error instead of being
// logged.
TEST(World, FailuresOfTheFirstLoadReachTheCaller) {
  Plant p;
  LogCapture quiet;
  // Neither parameters file is set, which gives the "neither dunra400 nor dunra300" error.
  ManagerState none = new_manager_state("dis", "man");
  none.settings.placement_ini_fn = p.placements.string();
  try {
    manager_try_load_world(none, p.shm);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "neither dunra400 nor dunra300");
  }

  // Each call uses a fresh state from p.state(), so each one is a first load; a broken parameters
  // file throws, and so does a broken placement file once the parameters are valid again.
  write_at(p.parameters, "{", kT0);
  EXPECT_THROW(manager_try_load_world(p.state(), p.shm), Error);

  write_at(p.parameters, kParameters, kT0);
  write_at(p.placements, "Name=0/4\n", kT0);
  EXPECT_THROW(manager_try_load_world(p.state(), p.shm), Error);
}

}  // namespace
}  // namespace dunra::world_test
