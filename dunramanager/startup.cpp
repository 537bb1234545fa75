/*
 * Starts the manager: it parses the command line, sets up logging, locates the exchange
 * directories and plant files, and builds the configuration from them. run_manager then loads and
 * repairs the saved state and publishes it. Around a shared queue and published state it starts
 * the loop thread, the web service, the optional GUI and the service notifier. The main thread
 * polls for a quit file, a quit message, a GUI exit or SIGINT/SIGTERM. It then stops those parts
 * in turn and saves the state the loop left.
 */
#include "dunramanager/startup.hpp"

#include <signal.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/hjson.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunralib/runtime/quit_file.hpp"
#include "dunralib/plant/search_lists.hpp"
#include "dunralib/plant/vemo_map.hpp"
#include "dunramanager/calc/display.hpp"
#include "dunramanager/calc/fill_data.hpp"
#include "dunramanager/config.hpp"
#include "dunramanager/data_dir.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/gui_process.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/order_lifecycle.hpp"
#include "dunramanager/service_notify.hpp"
#include "dunramanager/state_file.hpp"
#include "dunramanager/world.hpp"
#include "dunramanager/state_json.hpp"
#include "dunramanager/web/web.hpp"

namespace dunra {
namespace {

// Set by SIGINT and SIGTERM; the main thread's wait polls it.
std::atomic<bool> g_interrupted{false};
// A signal handler may only touch lock-free atomics; this stops the build on a platform where the
// flag would need a lock.
static_assert(std::atomic<bool>::is_always_lock_free);

// Only sets the flag; the main thread's 100 ms poll acts on it.
extern "C" void on_interrupt(int) { g_interrupted.store(true); }

void install_interrupt_handlers() {
  // Zeroed flags and an empty mask: no SA_RESTART, and no extra signals are blocked while the
  // handler runs.
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

std::optional<std::string> find_file(const PathList& places) { return path_text(try_file(places)); }

// Every comma starts a new piece, empty ones included: "a,,b" gives {"a","","b"} and "" gives
// {""}. On the last piece pos is npos, so pos - start wraps and substr takes the rest.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto pos = text.find(',', start);
    out.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) return out;
    start = pos + 1;
  }
}

// A required exchange directory: the option, else the search list.
std::optional<std::string> find_exchange_dir(const std::optional<std::string>& option,
                                             const char* name) {
  // The command-line option wins; the search list is tried only without it.
  std::optional<std::string> dir = option;
  if (!dir) {
    spdlog::info("{} not specified, trying autodetection", name);
    dir = path_text(try_dir(exchange_dir_places(name)));
  }
  if (!dir) {
    spdlog::critical("{} not specified!", name);
    return std::nullopt;
  }
  spdlog::info("using {} {}", name, *dir);
  return dir;
}

void ensure_directory(const std::filesystem::path& dir) {
  // Creates only the last level of the path; a missing parent makes create_directory throw.
  if (std::filesystem::is_directory(dir)) return;
  spdlog::warn("directory '{}' does not exist, creating it", dir.string());
  std::filesystem::create_directory(dir);
}

Value read_captions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read captions file " + path);
  // Reads the whole file as raw bytes.
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  try {
    return parse_json(text);
  } catch (const Error& e) {
    // Keeps the parser's message and adds the path to it.
    throw Error("captions file " + path + ": " + e.what());
  }
}

// Joins the loop thread however the start-up or shutdown is left, so that no
// thread outlives the state and shared memory it uses.
class LoopThread {
 public:
  LoopThread(LoopContext& ctx, std::function<void()> body) : ctx_(ctx) {
    // Set before the thread starts, so the loop body never sees a stale false.
    ctx_.running.store(true);
    thread_ = std::thread(std::move(body));
  }
  ~LoopThread() { stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  void stop() {
    ctx_.running.store(false);
    // Wakes a loop blocked on the queue so it sees running as false. A second call finds the
    // thread no longer joinable and only repeats the flag and the wake.
    ctx_.queue.wake();
    if (thread_.joinable()) thread_.join();
  }

 private:
  LoopContext& ctx_;
  std::thread thread_;
};

int run_manager(const CommandLine& cl) {
  spdlog::info("****************************************");
  spdlog::info("starting manager v{}", kManagerVersion);

  auto files = find_startup_files(cl);
  // find_startup_files has already logged what was missing.
  if (!files) return 1;
  const Configuration& cfg = files->cfg;

  for (const auto& [name, ch] : cfg.channels_control) {
    // The exchange directories plus each channel's directories and archives. With several channels
    // the shared ones are checked again, which does nothing once they exist.
    for (const std::filesystem::path& dir :
         {std::filesystem::path(cfg.dis_man_dir), std::filesystem::path(cfg.dis_man_dir) / "archive",
          std::filesystem::path(cfg.man_dis_dir), std::filesystem::path(ch.path_to),
          std::filesystem::path(ch.path_from), std::filesystem::path(ch.path_from) / "archive"})
      ensure_directory(dir);
  }

  // The batch journal lies beside the log.
  const std::filesystem::path journal_dir = resolve_fixed_path(kLogFile).parent_path();
  // The journal lives for the whole run; the loop and the outbox runs get its address.
  const BatchJournal journal(journal_dir, files->tolerances);
  {
    std::string classes;
    // Joins the types as "A ±2%, B ±3%", with the comma only before the second and later entries.
    for (const auto& [type, pct] : files->tolerances.percent)
      classes += fmt::format("{}{} ±{}%", classes.empty() ? "" : ", ", type, pct);
    spdlog::info("batch journal in {}, tolerances {}: {}", journal_dir.string(),
                 files->tolerances.set, classes);
  }

  // One shared, read-only captions value, handed to the web side below.
  auto captions = std::make_shared<const Value>(read_captions(*files->captions_json));
  spdlog::info("loaded {} captions", captions->size());

  // Precedence: --gui, then --no-gui, then a found structure.hjson turns the GUI off; with none of
  // them the GUI shows.
  bool show_gui = true;
  if (cl.gui) {
    show_gui = true;
  } else if (cl.no_gui) {
    show_gui = false;
  } else if (files->structure_hjson_found) {
    spdlog::info("dunra400 detected (structure.hjson found), enabling no-gui mode");
    show_gui = false;
  }

  DunraVemo shm;

  const std::filesystem::path state_file = resolve_fixed_path(kStateFile);
  // The fresh state is used when no saved one can be loaded.
  ManagerState state = new_manager_state(cfg.dis_man_dir, cfg.man_dis_dir);
  // Moves a state file kept under the old name before loading, so that file is the one loaded.
  manager_move_legacy_state(std::string(kLegacyStateFile), state_file);
  bool state_loaded = false;
  try {
    state = manager_load_state(state_file);
    state_loaded = true;
  } catch (const std::exception&) {
    // The fresh state stays, and state_loaded stays false for the outbox run below.
    log_failure(LogLevel::kError, "failed to load state, starting fresh", std::current_exception());
  }

  // What a kill left half done: a batch request never renamed into place is
  // no batch at the plant; the outside steps the saved state recorded are
  // carried out (each is harmless to repeat). Both before the clean-ups,
  // which judge the orders by their sent batches.
  std::vector<std::string> to_dirs;
  // Collects the request directories of both the saved and the configured channels, which may
  // differ.
  for (const auto& [name, channel] : state.channels_control) to_dirs.push_back(channel.path_to);
  for (const auto& [name, channel] : cfg.channels_control) to_dirs.push_back(channel.path_to);
  state = manager_recover_unpublished_batch_requests(std::move(state), to_dirs);
  const StateSaver save = [&](const ManagerState& s) { manager_save_state(s, state_file); };
  if (!state.outbox.empty()) {
    spdlog::info("carrying out {} outside steps left from before the stop", state.outbox.size());
    // Passes an empty saver when the state did not come from the file.
    run_outbox(state, {.save = state_loaded ? save : StateSaver{}, .journal = &journal});
  }
  std::vector<std::string> staging_dirs{state.settings.man_dis_dir,
                                        state.settings.dis_man_dir + "/archive"};
  // Staging places: man_dis, the dis_man archive, and each channel's request directory and
  // incoming archive, taken from both channel sets.
  for (const auto& channels : {state.channels_control, cfg.channels_control})
    for (const auto& [name, channel] : channels) {
      staging_dirs.push_back(channel.path_to);
      staging_dirs.push_back(channel.path_from + "/archive");
    }
  remove_unrecorded_staged_files(state, staging_dirs);

  // Each clean-up takes the state and returns the changed one. They run after recovery and before
  // the configuration is applied, so the configuration is applied to the cleaned state.
  state = manager_remove_solids_corrections(std::move(state));
  state = manager_remove_orders_with_non_existent_files(std::move(state));
  state = manager_remove_orders_with_no_more_batches_to_send(std::move(state));
  state = manager_reset_order_states(std::move(state));
  state = manager_reset_channels(std::move(state));
  state = _apply_config_to_manager_state(std::move(state), cfg);
  // The working files of orders the clean-ups removed.
  if (!state.outbox.empty()) manager_commit(state, {.save = save, .journal = &journal}, "startup");
  // The world load gets the shared-memory handle shm, which the loop also uses.
  state = manager_try_load_world(std::move(state), shm);
  spdlog::debug("final starting state is {}", log_json_text(manager_state_to_value(state, true)));

  // Shared with the web routes, which may outlive this frame on a connection
  // thread that is still open at shutdown.
  auto queue = std::make_shared<MsgQueue>();
  auto published = std::make_shared<PublishedState>();
  // Published before any reader starts, so get() is never null for the web side or for the
  // queue_size probe below.
  published->publish(std::make_shared<const ManagerState>(state));
  std::atomic<bool> waiting{true};
  // Ends the main thread's wait. Both the quit file watcher and the quit message handler call it,
  // and waiting is atomic for those callers.
  const std::function<void()> quit_callback = [&waiting] {
    spdlog::info("quit file callback");
    waiting.store(false);
  };
  const MessageHandler handler = manager_message_handler(quit_callback);
  LoopContext ctx{*queue, handler, *published};

  QuitFile quit(kQuitFile);
  // A quit file left from before would end this run at once, so it is removed before watching
  // starts.
  if (quit.check_and_delete()) spdlog::info("stale quit file found, removed");
  quit.start_checking(quit_callback);
  install_interrupt_handlers();

  ctx.journal = &journal;
  // The loop works on state by reference; the main thread reads it again only after loop.stop()
  // has joined the thread.
  LoopThread loop(ctx, [&] {
    manager_run(state, shm, std::chrono::seconds(1), state_file, ctx);
  });

  spdlog::debug("starting web on port {}", kWebPort);
  WebDisplay display{
      .queue_display = [](const ManagerState& s) { return prepare_queue_display_data(s); },
      .plant_display = [](const ManagerState& s) { return prepare_plant_display_data(s); },
      .fill_data = [](const ManagerState* s, const std::string& id,
                      const Value* input) { return get_fill_data(s, id, input); },
  };
  // The web side gets shared pointers to the queue, the published state and the captions, so
  // connection threads can keep them past this frame.
  WebService web(WebContext{.published = published,
                            .queue = queue,
                            .captions = captions,
                            .health = ctx.health,
                            .display = std::move(display),
                            .journal_dir = journal_dir});
  web.start(kWebPort);
  // Stop the web thread on every way out, before the loop's objects go away.
  struct WebStop {
    WebService& web;
    // Stops the web service if an exception leaves run_manager after this point.
    ~WebStop() { web.stop(); }
  } web_stop{web};

  std::optional<GuiProcess> gui;
  if (show_gui) {
    try {
      // A failed start is only logged, and gui stays empty.
      gui.emplace(start_gui(kWebPort, cl.ipv4));
    } catch (const std::exception& e) {
      // Without a shell the manager still serves its pages and ends by the
      // quit file, a quit message or an interrupt.
      spdlog::error("failed to start gui, running without it: {}", e.what());
    }
  }

  // Under systemd: ready once the pages are served, keep-alives while the loop ticks.
  auto service = ServiceNotifier::from_environment(
      {.loop = [health = ctx.health] { return health->get(); },
       .queue_size = [published] { return published->get()->queue.size(); },
       .web_bound = [&web] { return web.bound(); }});
  // Does nothing when NOTIFY_SOCKET was not set.
  service.start();

  // Polls every 100 ms: the quit callback clears waiting, and a GUI exit or an interrupt breaks
  // out of the loop.
  while (waiting.load()) {
    if (gui && gui->has_exited()) {
      spdlog::debug("gui has exited");
      break;
    }
    if (g_interrupted.load()) {
      spdlog::info("interrupted, shutting down");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  spdlog::debug("after loop");
  // Stopped first, so STOPPING=1 is sent before the other parts shut down.
  service.stop();

  if (gui) stop_gui(*gui);
  loop.stop();
  spdlog::debug("stopping web");
  web.stop();
  // Saved after the loop's join, so no other thread is still writing state.
  manager_save_state(state, state_file);
  quit.stop_checking();
  spdlog::info("exit");
  return 0;
}

}  // namespace

// Returns nothing when a required directory or file cannot be found (already logged as critical),
// and throws Error for a malformed --control.
std::optional<StartupFiles> find_startup_files(const CommandLine& cl) {
  StartupFiles r;
  const auto dis_man = find_exchange_dir(cl.dis_man, "dis_man");
  if (!dis_man) return std::nullopt;
  const auto man_dis = find_exchange_dir(cl.man_dis, "man_dis");
  if (!man_dis) return std::nullopt;

  Dict<ChannelControl> channels;
  for (const auto& value : cl.control) {
    const auto parts = split_commas(value);
    // Needs exactly three pieces, as in "main,/to,/from"; a later --control with the same name
    // replaces the earlier one.
    if (parts.size() != 3)
      throw Error("--control '" + value + "' is not name,dir_to,dir_from");
    channels[parts[0]] = new_channel_control(parts[1], parts[2]);
  }

  std::optional<std::string> structure = cl.structure_hjson;
  std::optional<std::string> base = cl.base_ini;
  std::optional<std::string> settings = cl.settings_ini;
  // A base.ini given on the command line means an ini plant, so structure.hjson is looked for only
  // when neither was given.
  if (!structure && !base) {
    spdlog::warn("structure.hjson path not specified, trying autodetection");
    structure = find_file(structure_hjson_places());
  }
  if (structure) {
    spdlog::info("using structure.hjson in {}", *structure);
  } else {
    if (!base) {
      spdlog::warn("base.ini path not specified, trying autodetection");
      base = find_file(base_ini_places());
    }
    if (!settings) {
      spdlog::warn("settings.ini path not specified, trying autodetection");
      settings = find_file(settings_ini_places());
    }
    // An ini plant needs both base.ini and settings.ini; if either is missing, start-up ends.
    if (!base) {
      spdlog::critical("no base.ini file!");
      return std::nullopt;
    }
    spdlog::info("using base.ini in {}", *base);
    if (!settings) {
      spdlog::critical("no settings.ini file!");
      return std::nullopt;
    }
    spdlog::info("using settings.ini in {}", *settings);
  }

  std::optional<std::string> parameters_hjson = cl.parameters_hjson;
  std::optional<std::string> parameters_ini;
  // parameters.hjson wins; parameters.ini is looked for only without it, and finding neither only
  // produces a warning.
  if (!parameters_hjson) {
    spdlog::warn("parameters.hjson path not specified, trying autodetection");
    parameters_hjson = find_file(parameters_hjson_places());
  }
  if (parameters_hjson) {
    spdlog::info("using parameters.hjson in {}", *parameters_hjson);
    spdlog::info("parameters.hjson specified, ignoring parameters.ini");
  } else {
    spdlog::warn("no parameters.hjson file!");
    parameters_ini = cl.parameters_ini;
    if (!parameters_ini) {
      spdlog::warn("parameters.ini path not specified, trying autodetection");
      parameters_ini = find_file(parameters_ini_places());
    }
    if (parameters_ini) {
      spdlog::info("using parameters.ini in {}", *parameters_ini);
    } else {
      spdlog::warn("no parameters.ini file!");
    }
  }

  std::optional<std::string> placement = cl.placement_ini;
  if (!placement) {
    spdlog::info("placement.ini path not specified, trying autodetection");
    placement = find_file(placement_ini_places());
  }
  if (!placement) {
    spdlog::critical("placement.ini file not specified");
    return std::nullopt;
  }
  spdlog::info("using placement.ini {}", *placement);

  r.captions_json = cl.captions_json;
  if (!r.captions_json) {
    spdlog::info("captions.json file path not specified, trying autodetection");
    // After the working directory's: the copy the build or the install put
    // in the manager's data folder.
    PathList places = captions_places();
    places.push_back(manager_data_dir() / "captions.json");
    r.captions_json = find_file(places);
  }
  if (!r.captions_json) {
    spdlog::critical("no captions.json file!");
    return std::nullopt;
  }
  spdlog::info("using captions.json {}", *r.captions_json);

  std::optional<std::string> consistence = cl.consistence_ini;
  if (!consistence) {
    spdlog::info("consistence file path not specified, trying autodetection");
    consistence = find_file(consistence_ini_places());
  }
  // consistence.ini is optional: if it is missing, only a warning is logged.
  if (consistence) {
    spdlog::info("using consistence.ini {}", *consistence);
  } else {
    spdlog::warn("no consistence.ini file!");
  }

  std::optional<std::string> config = cl.config;
  if (!config) {
    spdlog::info("config file path not specified, trying hjson autodetection");
    config = find_file(config_hjson_places());
  }
  // An hjson config is preferred; an ini config is looked for only when no hjson one was found.
  if (!config) {
    spdlog::info("config file path not specified, trying ini autodetection");
    config = find_file(config_ini_places());
  }
  if (config) {
    spdlog::info("using config from {}", *config);
  } else {
    spdlog::warn("manager.ini file path file not specified");
  }

  Configuration& cfg = r.cfg;
  cfg.structure_hjson_fn = structure;
  cfg.base_ini_fn = base;
  cfg.parameters_hjson_fn = parameters_hjson;
  cfg.parameters_ini_fn = parameters_ini;
  cfg.settings_ini_fn = settings;
  cfg.placement_ini_fn = *placement;
  cfg.dis_man_dir = *dis_man;
  cfg.man_dis_dir = *man_dis;
  // These defaults are set before the config file is read, so the file can change them.
  cfg.batch_moisture_adjustment_limit_ratio = 0.05;
  cfg.continuous_mode_enabled = false;
  cfg.legacy_water = true;

  if (config) {
    // The extension picks the reader: a name ending in .ini goes through the ini reader and
    // anything else is read as hjson. The tolerances come from the same file.
    if (config->ends_with(".ini")) {
      cfg = update_cfg_from_ini(std::move(cfg), *config);
      r.tolerances = batch_tolerances_from_ini(*config);
    } else {
      const Value map = read_hjson_file(*config);
      cfg = _merge_config_from_dict(std::move(cfg), map);
      r.tolerances = batch_tolerances_from_dict(map);
    }
  }

  // The command line can only switch quirks on.
  if (cl.quirk_internal_moisture) cfg.quirk_internal_moisture = true;
  if (cl.quirk_water_density) cfg.quirk_water_density = true;
  if (cl.quirk_nanofiler_delay) cfg.quirk_nanofiler_delay = true;
  if (cl.quirk_same_bin_but_different_delay) cfg.quirk_same_bin_but_different_delay = true;
  if (cl.quirk_rvn_fake_evidence_files) cfg.quirk_rvn_fake_evidence_files = true;

  // No --control at all means the autodetected default channel.
  cfg.channels_control = channels.empty() ? autodetect_default_channel() : std::move(channels);

  r.structure_hjson_found = structure.has_value();
  const PlantKindSettings kind = plant_kind_settings(r.structure_hjson_found);
  if (r.structure_hjson_found) {
    spdlog::info("dunra400 detected (structure.hjson found), allowing multiple cements in recipe");
    cfg.disallow_multiple_cements = kind.disallow_multiple_cements;
    spdlog::info("dunra400 detected (structure.hjson found), taking moistures directly from silos");
    cfg._take_moistures_from_silos = kind.take_moistures_from_silos;
    cfg.show_material_delays_warnings = kind.show_material_delays_warnings;
  } else {
    // Without structure.hjson, _take_moistures_from_silos keeps whatever the config file set.
    cfg.disallow_multiple_cements = kind.disallow_multiple_cements;
    spdlog::info(
        "dunra400 not detected (structure.hjson not found), disabling display of uneven "
        "material delays warnings");
    cfg.show_material_delays_warnings = kind.show_material_delays_warnings;
  }

  spdlog::debug("final starting cfg is {}", log_json_text(to_value(cfg)));
  return r;
}

// Only plants with structure.hjson get these values; others get PlantKindSettings' defaults.
PlantKindSettings plant_kind_settings(bool structure_hjson_found) {
  if (structure_hjson_found)
    return {.disallow_multiple_cements = false,
            .take_moistures_from_silos = true,
            .show_material_delays_warnings = true};
  return {};
}

int manager_main(const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args, std::cout, std::cerr);
  // An int in place of a command line means parsing has already answered with its exit code, so
  // nothing starts.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const CommandLine& cl = std::get<CommandLine>(parsed);
  try {
    // Logging comes first; if it fails, the only place left to report is stderr.
    logging_setup(LogLevel::kDebug, resolve_fixed_path(kLogFile));
  } catch (const std::exception& e) {
    std::cerr << "cannot set up logging: " << e.what() << "\n";
    return 1;
  }
  try {
    return run_manager(cl);
  } catch (...) {
    log_failure(LogLevel::kCritical, "unhandled exception", std::current_exception());
    return 1;
  }
}

}  // namespace dunra
