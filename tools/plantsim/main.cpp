// plantsim: the dispatch program and the plant's control program, simulated,
// so the manager can be run and tested as it is used. Parses, wires the three
// sides and runs them on this one thread until Ctrl+C, --duration or
// --exit-when-done; then prints the summary.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "dunralib/runtime/logging.hpp"
#include "dunralib/plant/vemo_map.hpp"
#include "tools/plantsim/control.hpp"
#include "tools/plantsim/directories.hpp"
#include "tools/plantsim/dispatch.hpp"
#include "tools/plantsim/options.hpp"
#include "tools/plantsim/plant.hpp"
#include "tools/plantsim/summary.hpp"

namespace fs = std::filesystem;
using namespace dunra;
using namespace dunra::plantsim;

namespace {

// Set by the SIGINT/SIGTERM handler and read once per pass of the main loop; being atomic, each
// handler does only a single store or increment.
std::atomic<bool> g_stop{false};
// Counters rather than flags: the loop takes each with exchange(0) and toggles only on an odd
// count, so two signals between passes cancel out.
std::atomic<int> g_toggle_pause{0};
std::atomic<int> g_toggle_stop_after_batch{0};
void on_signal(int) {
  g_stop = true;
}
// The plant's operator pauses the plant, or asks it to stop after the batch,
// while the simulator runs: kill -USR1 / -USR2 toggles each.
void on_usr1(int) {
  ++g_toggle_pause;
}
void on_usr2(int) {
  ++g_toggle_stop_after_batch;
}

constexpr auto kPass = std::chrono::milliseconds(50);

// Logs and swallows a failed write, so one shared-memory item that cannot be set neither stops
// start-up nor ends the loop.
void write_item(ShmMap& shm, const std::string& item, const Value& v) {
  try {
    shm.write(item, v);
    spdlog::info("plant: {} set to {}", item, v.dump());
  } catch (const std::exception& e) {
    spdlog::error("plant: cannot set {}: {}", item, e.what());
  }
}

void ensure_dir(const std::string& dir) {
  std::error_code ec;
  // An error while checking counts as "not a directory"; create_directories throws if it fails,
  // and inside main's start-up block that ends the program with status 1.
  if (fs::is_directory(dir, ec)) return;
  spdlog::warn("directory '{}' does not exist, creating it", dir);
  fs::create_directories(dir);
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  try {
    bool help = false;
    // argv[0] is dropped; help prints the usage to stdout with status 0, while a UsageError prints
    // its reason and the usage to stderr with status 2.
    opts = parse_options(std::vector<std::string>(argv + 1, argv + argc), help);
    if (help) {
      std::cout << usage_text();
      return 0;
    }
  } catch (const UsageError& e) {
    std::cerr << "plantsim: " << e.what() << "\n\n" << usage_text();
    return 2;
  }

  try {
    logging_setup(LogLevel::kDebug, opts.log_file
                                        ? fs::path(*opts.log_file)
                                        : resolve_fixed_path("/dunra300/log/plantsim.log"));
  } catch (const std::exception& e) {
    std::cerr << "plantsim: " << e.what() << "\n";
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGUSR1, on_usr1);
  std::signal(SIGUSR2, on_usr2);

  std::unique_ptr<DunraVemo> shm;
  std::vector<ControlChannel> channels;
  std::unique_ptr<DispatchSide> dispatch;
  std::unique_ptr<PlantSide> plant;
  Summary summary;
  try {
    // One shared-memory handle serves both the control and the plant side and exists only if one
    // of them runs; each later use of shm is guarded by opts.control or opts.plant.
    if (opts.control || opts.plant) shm = std::make_unique<DunraVemo>();
    if (opts.control) {
      // Written before any channel is created, so the items hold the requested state from the
      // first pass.
      write_item(*shm, "MEMSH_G_Operation", opts.pause ? 0 : 1);
      write_item(*shm, "MEMSH_G_Stop_After_Batch", opts.stop_after_batch ? "1" : "");
      for (auto& ch : resolve_channels(opts)) {
        ensure_dir(ch.path_to);
        ensure_dir(ch.path_from);
        spdlog::info("control: channel {} takes requests from {} and answers into {}", ch.name,
                     ch.path_to, ch.path_from);
        channels.emplace_back(ch, opts, summary);
      }
    }
    if (opts.dispatch) {
      auto dis_man = resolve_exchange_dir(opts.dis_man, "dis_man");
      auto man_dis = resolve_exchange_dir(opts.man_dis, "man_dis");
      ensure_dir(dis_man);
      ensure_dir(man_dis);
      spdlog::info("dispatch: orders into {}, answers from {}", dis_man, man_dis);
      dispatch = std::make_unique<DispatchSide>(dis_man, man_dis, opts);
    }
    if (opts.plant) {
      plant = std::make_unique<PlantSide>(*shm, opts);
      spdlog::info("plant: driving {} item(s)", plant->walked_items());
    }
  } catch (const std::exception& e) {
    spdlog::critical("plantsim cannot start: {}", e.what());
    return 1;
  }

  // now_s gives monotonic seconds since start, used for schedules and --duration; wall_s gives
  // epoch seconds, the form local_date and local_time expect.
  const auto t0 = std::chrono::steady_clock::now();
  auto now_s = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  auto wall_s = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  spdlog::info("plantsim running (speed {}, seed {})", opts.speed, opts.seed);
  if (dispatch) dispatch->start(now_s(), wall_s());

  while (!g_stop) {
    const double now = now_s(), wall = wall_s();
    // The local opts copy tracks the item, so each toggle flips from the value last written;
    // toggles are acted on only while the control side runs.
    if (opts.control && g_toggle_pause.exchange(0) % 2 == 1) {
      opts.pause = !opts.pause;
      write_item(*shm, "MEMSH_G_Operation", opts.pause ? 0 : 1);
    }
    if (opts.control && g_toggle_stop_after_batch.exchange(0) % 2 == 1) {
      opts.stop_after_batch = !opts.stop_after_batch;
      write_item(*shm, "MEMSH_G_Stop_After_Batch", opts.stop_after_batch ? "1" : "");
    }
    if (dispatch) dispatch->step(now, wall);
    for (auto& ch : channels) ch.step(now, wall);
    if (plant) plant->step(now);
    if (opts.duration && now >= *opts.duration) {
      spdlog::info("plantsim: duration reached");
      break;
    }
    // Needs at least one dropped order, so an empty or missing orders folder never ends the run
    // this way; then every channel must be idle and every dropped number completed in the summary.
    if (opts.exit_when_done && dispatch && dispatch->all_dropped() &&
        !dispatch->dropped().empty()) {
      bool done = std::all_of(channels.begin(), channels.end(), [](auto& c) { return c.idle(); });
      for (const auto& n : dispatch->dropped()) done = done && summary.completed(n);
      if (done) {
        // One more pass so the last answers the manager forwards are read.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        dispatch->step(now_s(), wall_s());
        spdlog::info("plantsim: every dropped order is completed");
        break;
      }
    }
    std::this_thread::sleep_for(kPass);
  }

  // Nobody answers batch requests any more: the plant is no longer operating.
  if (opts.control) write_item(*shm, "MEMSH_G_Operation", 0);

  std::cout << summary.render_text();
  if (dispatch) std::cout << dispatch->render_account();
  if (opts.summary_json) {
    // "orders" is always written, "dropped" and "received" only when the dispatch side ran; a
    // failed write is logged, but the exit status stays 0.
    Value j = {{"orders", summary.to_json()}};
    if (dispatch) {
      j["dropped"] = dispatch->dropped();
      j["received"] = dispatch->account_json();
    }
    std::ofstream out(*opts.summary_json);
    out << j.dump(2) << "\n";
    if (!out) spdlog::error("cannot write summary {}", *opts.summary_json);
  }
  spdlog::info("plantsim: exit");
  return 0;
}
