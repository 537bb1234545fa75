// The whole way of a request into the loop thread, without sockets: bytes
// are parsed as a connection parses them and answered by the manager's own
// routes (real templates aside) over a published state with two orders on a
// small plant, the fill data computed for real; every message a route posts
// is then carried out as the loop thread does it, its log line and its
// handler, on a copy of that state. No route may fail (answer 500), no
// handler may throw (it would end the loop thread), no posted order id may
// hold a "/", and the state a message leaves must write a state file that
// loads to the same text.
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "dunralib/formats/error.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunramanager/calc/display.hpp"
#include "dunramanager/calc/fill_data.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/msg_queue.hpp"
#include "dunramanager/published_state.hpp"
#include "dunramanager/state_file.hpp"
#include "dunramanager/web/web.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;
using dunra::ManagerState;
using dunra::Value;

// Where the handlers would write answers and notices: below a regular file,
// so every such write fails (and is logged) instead of filling the disk.
fs::path nowhere() {
  return dunra::fuzz::scratch_dir() / "not_a_folder" / "x";
}

Value material(const char* key, const char* type, const char* name, double weight) {
  return Value{{"_k_orig", key}, {"_type", type}, {"Name", name}, {"Weight", weight}};
}

// A mixer of 3 m3 fed by a sand, a cement and a water silo; "A1" waits (8 m3),
// "B2" is in production on channel "1" with its first batch sent.
ManagerState plant_state() {
  ManagerState s =
      dunra::new_manager_state((nowhere() / "dis").string(), (nowhere() / "man").string());
  s.settings.legacy_water = false;
  dunra::PlantLayout l;
  const auto place = [&l](const char* silo, const char* type, const char* name) {
    l.placements[silo] = Value{{"type", type}, {"name", name}, {"silo_minor", nullptr}};
  };
  place("AggregateSilo1", "Aggregate", "Sand");
  place("CementSilo1", "Cement", "CEM");
  place("WaterSilo1", "Water", "Clean");
  l.placements["WaterSilo1"]["subtype"] = "CleanWater";
  const auto node = [&l](const char* key, const char* type, const char* sink) {
    l.structure[key] = Value{{"_type", type}, {"sink", sink}};
  };
  node("AggregateSilo1", "Silo", "AggregateBin1");
  node("AggregateBin1", "Bin", "Mixer1");
  node("CementSilo1", "Silo", "CementBin1");
  node("CementBin1", "Bin", "Mixer1");
  node("WaterSilo1", "Silo", "WaterBin1");
  node("WaterBin1", "Bin", "Mixer1");
  l.structure["AggregateBin1"]["capacity"] = 10000;
  l.structure["Mixer1"] = Value{{"_type", "Mixer"}, {"volume", 3.0}};
  s.plant = dunra::make_plant(std::move(l));
  s.readings.temperatures["WaterSilo1"] = 20.0;
  s.readings.moistures["AggregateSilo1"] = 3.5;

  Value recipe = Value{{"Number", "R1"}, {"Name", "C 25/30"}};
  recipe["materials"] = Value::array({material("Cement1", "Cement", "CEM", 300.0),
                                      material("Aggregate1", "Aggregate", "Sand", 1800.0),
                                      material("Water1", "Water", "Clean", 170.0)});
  dunra::OrderParameters a;
  a.ffn = (nowhere() / "A1.que").string();
  a._order = Value{{"Number", "4711"}, {"Volume", 8.0}};
  a._recipe = recipe;
  a.batch_correction = dunra::CorrectionMode::kNone;
  dunra::OrderParameters b = a;
  b.ffn = (nowhere() / "B2.que").string();
  b._order = Value{{"Number", "4711"}, {"Volume", 6.0}};
  b.state = dunra::OrderState::kProduction;
  b.batch_count = 2;
  b.batch_volume = 3.0;
  b.water_correction = -2;
  b.batches_sent = {1};
  s.order_params["A1"] = a;
  s.order_params["B2"] = b;
  s.queue = {"B2", "A1"};
  dunra::ChannelControl& channel = s.channels_control["1"];
  channel.path_to = (nowhere() / "to").string();
  channel.path_from = (nowhere() / "from").string();
  channel.producing_fn = "B2";
  s = dunra::set_default_for_recipe(s, "R1", "banned_waters", Value::array());
  return s;
}

struct Fixture {
  std::shared_ptr<dunra::PublishedState> published = std::make_shared<dunra::PublishedState>();
  std::shared_ptr<dunra::MsgQueue> queue = std::make_shared<dunra::MsgQueue>();
  std::shared_ptr<const ManagerState> state = std::make_shared<const ManagerState>(plant_state());
  dunra::MessageHandler handler = dunra::manager_message_handler({});
  std::unique_ptr<dunra::WebApp> app;

  Fixture() {
    published->publish(state);
    const fs::path site = dunra::fuzz::scratch_dir() / "site";
    fs::create_directories(site / "templates");
    fs::create_directories(site / "static");
    dunra::fuzz::write_input(dunra::fuzz::scratch_dir() / "not_a_folder", "");
    dunra::fuzz::write_input(site / "static" / "style.css", "body{}\n");
    const std::string page =
        "<link href=\"./{{#static_url}}style.css{{/static_url}}\"><p id=\"content\"></p>\n";
    for (const char* name : {"index.html", "index300.html", "index400.html"})
      dunra::fuzz::write_input(site / "templates" / name, page);
    dunra::fuzz::write_input(site / "templates" / "order_dialog.html",
                             "<title>{{id_}}</title><p id=\"content\">{{id_}}</p>\n");
    app = std::make_unique<dunra::WebApp>(dunra::WebContext{
        .published = published,
        .queue = queue,
        .captions = std::make_shared<const Value>(Value{{"produce", {{"en", "Produce"}}}}),
        .display = {.queue_display = dunra::prepare_queue_display_data,
                    .plant_display = dunra::prepare_plant_display_data,
                    .fill_data = dunra::get_fill_data},
        .static_folder = site / "static",
        .templates_folder = site / "templates"});
  }
};

void check_state_file(const ManagerState& state, const std::string& message) {
  std::string text, again;
  try {
    text = dunra::manager_state_text(state);
    again = dunra::manager_state_text(dunra::manager_state_from_text(text));
  } catch (const dunra::Error& e) {
    dunra::fuzz::fail("after " + message + " the state file fails: " + e.what());
  }
  if (again != text)
    dunra::fuzz::fail("after " + message + " the state file loads to another state");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dunra::fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  const auto request =
      dunra::fuzz::parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  {
    const dunra::HttpResponse response = f.app->handle_request(*request);
    if (response.status_code() == 500)
      dunra::fuzz::fail("a route failed: " + request->method + " " + request->target);
  }
  int posted = 0;
  while (auto m = f.queue->take()) {
    ++posted;
    const std::string name(dunra::message_name(*m));
    const bool slash_in_id = std::visit(
        [](const auto& message) {
          if constexpr (requires { message.id; })
            return message.id.find('/') != std::string::npos;
          else
            return false;
        },
        *m);
    if (slash_in_id) dunra::fuzz::fail("an order id with \"/\" reached the loop: " + name);
    ManagerState state = *f.state;
    try {
      state = dunra::msg(f.handler, std::move(state), *m);
    } catch (...) {
      dunra::fuzz::fail("the handler of " + name +
                        " failed: " + dunra::describe_exception(std::current_exception()));
    }
    check_state_file(state, name);
  }
  if (posted > 1) dunra::fuzz::fail("one request posted several messages");
  return 0;
}
