// A scratch plant for the control channel tests: dispatch directories, two
// channels with their return directories and archives, a small placement
// and structure (sand, cement and clean water, a mixer of 2.5 m3), and
// confirmed orders whose working files hold a plain recipe.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/records.hpp"
#include "dunramanager/state.hpp"
#include "test_util.hpp"

namespace dunra::testing {

inline std::string order_file_text(const std::string& number, double volume = 6.0) {
  return "[Order]\nNumber=" + number + "\nVolume=" + std::to_string(volume) +
         "\n\n[Recipe]\nNumber=R1\nBatch_Volume_Limit=2.5\n"
         "Aggregate1_Name=Sand\nAggregate1_Weight=1800\n"
         "Cement1_Name=CEM I\nCement1_Weight=300\n"
         "Water1_Name=Water\nWater1_Weight=160\n";
}

struct ChannelPlant {
  TempDir root;
  std::filesystem::path dis = root / "dis";
  std::filesystem::path man = root / "man";
  ManagerState state;

  std::filesystem::path to(int channel) const { return root / ("to" + std::to_string(channel)); }
  std::filesystem::path from(int channel) const {
    return root / ("from" + std::to_string(channel));
  }

  explicit ChannelPlant(int channels = 1) {
    namespace fs = std::filesystem;
    fs::create_directories(dis);
    fs::create_directories(man);
    state = new_manager_state(dis.string(), man.string());
    for (int c = 1; c <= channels; ++c) {
      fs::create_directories(to(c));
      fs::create_directories(from(c) / "archive");
      ChannelControl ch = new_channel_control(to(c).string(), from(c).string());
      ch._operation = 1;
      ch._stop_after_batch = false;
      state.channels_control["Mixer" + std::to_string(c)] = ch;
    }
    auto place = [&](const char* silo, const char* type, const char* name) {
      state.plant = edited(*state.plant, [&](PlantLayout& l) {
        l.placements[silo] = Value{{"type", type}, {"name", name}, {"silo_minor", 0}};
      });
      state.plant = edited(*state.plant, [&](PlantLayout& l) {
        l.structure[silo] = Value{{"_type", "Silo"}, {"sink", "Mixer1"}};
      });
    };
    place("AggregateSilo1", "Aggregate", "Sand");
    place("CementSilo1", "Cement", "CEM I");
    place("WaterSilo1", "Water", "Water");
    state.plant = edited(*state.plant, [&](PlantLayout& l) {
      l.placements["WaterSilo1"]["subtype"] = "CleanWater";
    });
    state.plant = edited(*state.plant, [&](PlantLayout& l) {
      l.structure["Mixer1"] = Value{{"_type", "Mixer"}, {"volume", 2.5}};
    });
    state.readings.temperatures["WaterSilo1"] = 15.0;
    state.readings.moistures["AggregateSilo1"] = 0.0;
    state.settings.check_capacities = false;
  }

  // A confirmed order as the operator's produce leaves it.
  OrderParameters& add_ready_order(const std::string& id, const std::string& number,
                                   std::int64_t count, double volume,
                                   std::optional<double> last = std::nullopt) {
    const std::filesystem::path que = dis / (id + ".que");
    write_bytes(que, order_file_text(number, (count - 1) * volume + last.value_or(volume)));
    OrderParameters o;
    o.ffn = que.string();
    o._order = order_from_ini_f(que);
    o._recipe = recipe_from_ini_f(que);
    o.batch_correction = CorrectionMode::kRemaining;
    o.continuous_mode = false;
    o.state = OrderState::kReady;
    o.water_correction = 0;
    o.batch_count = count;
    o.batch_volume = volume;
    if (last) o.batch_volume_last = *last;
    state.order_params[id] = o;
    state.queue.push_back(id);
    return state.order_params.at(id);
  }
};

// Writes an evidence file from a batch request file: the request's sections
// plus "Batch_Evidence1" (every request weight dosed as asked, or as
// `weights` say) and, for a second evidence, "Batch_Evidence2".
inline void write_evidence(const std::filesystem::path& request, const std::filesystem::path& out,
                           bool second, const std::string& evidence2 = "Consistency=42.0\n",
                           const std::string& evidence1_extra = "") {
  DunraConfigParser p(request, "cp1250");
  std::string text = p.to_string();
  text += "\n[Batch_Evidence1]\nDate=16.12.2026\nTime=10:00:00\n" + evidence1_extra;
  for (const auto& [k, v] : p.section("Batch_Request").items())
    if (k.size() > 7 && k.substr(k.size() - 7) == "_Weight") text += k + "=" + v + "\n";
  if (second) text += "\n[Batch_Evidence2]\nDate=16.12.2026\nTime=10:01:00\n" + evidence2;
  write_bytes(out, text);
}

}  // namespace dunra::testing
