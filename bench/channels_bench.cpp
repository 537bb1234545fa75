// The control channels under load, on the demo plant400 with the demo
// shared-memory values:
//  - BM_TickQueued: one whole tick (manager_tick) with 100 queued orders
//    (the five demo orders, twenty times each, waiting for the operator) and
//    two free channels with empty return directories. The sending pass then
//    walks the whole queue once per free channel and checks every order's
//    problems, the worst case of a tick that sends nothing.
//  - BM_TakeInEvidence: one evidence file of the demo order B101 taken in by
//    the channel scan with a journal (arg 1: a first evidence, 2: a second
//    one that comes before the first, the file read most), from the
//    directory listing to the outbox job; no water correction to write.
//  - latency (run with --latency [N]): the real loop (manager_run, 1 s ticks)
//    on one channel with a confirmed order of N batches (200 by default) and a
//    control program in a second thread that answers each request at once
//    with a first evidence. Prints, over the N - 1 requests that follow an
//    evidence, the time from the evidence file appearing to the next ".brq"
//    being complete: median, 99th percentile and maximum. Takes about 2 s a
//    batch.
//
// Run: cmake --build <build> --target channels_bench && <build>/bench/channels_bench
//      <build>/bench/channels_bench --latency 200
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demo_plant.hpp"
#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/records.hpp"
#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/calc/channel_selection.hpp"
#include "dunramanager/channels/evidence.hpp"
#include "dunramanager/channels/send.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/state.hpp"
#include "dunramanager/state_changes.hpp"
#include "dunramanager/state_file.hpp"
#include "dunramanager/world.hpp"

namespace {

namespace fs = std::filesystem;
using dunra::Value;

using dunra::bench::read_shm_items;

// A scratch plant: dispatch directories, `channels` channels, the demo world.
struct Scratch {
  fs::path root;
  dunra::ManagerState s;
  dunra::MemoryShmMap shm;

  explicit Scratch(int channels)
      : root(fs::temp_directory_path() / ("channels-bench-" + std::to_string(::getpid()))),
        shm(read_shm_items(std::string(DUNRA_DEMO_DIR) + "/shm_items.txt")) {
    fs::remove_all(root);
    for (const char* d : {"dis/archive", "man"}) fs::create_directories(root / d);
    s = dunra::new_manager_state((root / "dis").string(), (root / "man").string());
    const std::string demo = DUNRA_DEMO_DIR;
    s.settings.structure_hjson_fn = demo + "/plant400/structure.hjson";
    s.settings.parameters_hjson_fn = demo + "/plant400/parameters.hjson";
    s.settings.placement_ini_fn = demo + "/plant400/placemnt.ini";
    s = dunra::manager_try_load_world(std::move(s), shm);
    for (int c = 1; c <= channels; ++c) {
      const fs::path to = root / ("to" + std::to_string(c));
      const fs::path from = root / ("from" + std::to_string(c));
      fs::create_directories(to);
      fs::create_directories(from / "archive");
      s.channels_control["Mixer" + std::to_string(c)] =
          dunra::new_channel_control(to.string(), from.string());
    }
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Queues a copy of the demo order `demo_id` under `id` (its number stays the
  // demo order's, which the evidence files name).
  dunra::OrderParameters& queue(const std::string& demo_id, const std::string& id) {
    const fs::path que = root / "dis" / (id + ".que");
    fs::copy_file(std::string(DUNRA_DEMO_DIR) + "/orders/" + demo_id + ".ord", que,
                  fs::copy_options::overwrite_existing);
    dunra::OrderParameters o;
    o.ffn = que.string();
    o._order = dunra::order_from_ini_f(que);
    o._recipe = dunra::recipe_from_ini_f(que);
    o.batch_correction = dunra::CorrectionMode::kRemaining;
    o.continuous_mode = false;
    s.order_params[id] = o;
    s.queue.push_back(id);
    return s.order_params.at(id);
  }
};

void BM_TickQueued(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  Scratch p(2);
  const char* demo[] = {"B101", "B102", "B103", "B104", "B105"};
  for (int i = 0; i < 100; ++i) p.queue(demo[i % 5], "Q" + std::to_string(100 + i));
  double t = 2e9;
  p.s = dunra::manager_tick(std::move(p.s), t, p.shm);
  if (dunra::get_free_channels(p.s.channels_control).size() != 2) state.SkipWithError("channels not free");
  for (auto _ : state) {
    t += 1.0;
    p.s = dunra::manager_tick(std::move(p.s), t, p.shm);
    benchmark::DoNotOptimize(p.s.queue.size());
  }
}
BENCHMARK(BM_TickQueued)->Unit(benchmark::kMillisecond);

// What the loop does around each tick with the same 100 queued orders, to
// tell whether a public field changed and to give readers their copy.
// Arg 0: the state as the file's text (how the change used to be found),
// 1: the copy that readers get, 2: the field-by-field comparison with the
// last saved state (how it is found now; no field differs here, the worst
// case).
void BM_LoopBookkeeping(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  Scratch p(2);
  const char* demo[] = {"B101", "B102", "B103", "B104", "B105"};
  for (int i = 0; i < 100; ++i) p.queue(demo[i % 5], "Q" + std::to_string(100 + i));
  p.s = dunra::manager_tick(std::move(p.s), 2e9, p.shm);
  const dunra::ManagerState saved = p.s;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(dunra::manager_state_text(p.s));
    } else if (state.range(0) == 1) {
      auto copy = std::make_shared<const dunra::ManagerState>(p.s);
      benchmark::DoNotOptimize(copy);
    } else {
      benchmark::DoNotOptimize(dunra::same_saved_fields(p.s, saved));
    }
  }
}
BENCHMARK(BM_LoopBookkeeping)->ArgName("step")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_TakeInEvidence(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const bool second = state.range(0) == 2;
  Scratch p(1);
  auto& o = p.queue("B101", "E1");
  o.state = dunra::OrderState::kReady;
  o.water_correction = 0;
  o.batch_count = 2;
  o.batch_volume = 2.0;
  // The channel as the plant's flags leave it when it may produce.
  p.s.channels_control.at("Mixer1")._operation = 1;
  p.s.channels_control.at("Mixer1")._stop_after_batch = false;
  const double t = 2e9;
  const dunra::BatchJournal journal(p.root / "log", dunra::default_batch_tolerances("EN"));
  p.s = dunra::manager_try_send_batch_requests(std::move(p.s), p.shm, t, {.journal = &journal});
  const fs::path brq = p.root / "to1" / "E1_01.brq";
  if (!fs::exists(brq)) return state.SkipWithError("no batch request");
  // The plant's answer: the request, every weight dosed as asked.
  const dunra::DunraConfigParser req(brq, "cp1250");
  std::string text = req.to_string() + "\n[Batch_Evidence1]\nDate=16.12.2026\nTime=10:00:00\n";
  for (const auto& [k, v] : req.section("Batch_Request").items())
    if (k.ends_with("_Weight")) text += k + "=" + v + "\n";
  if (second) text += "\n[Batch_Evidence2]\nDate=16.12.2026\nTime=10:01:00\nConsistency=42.0\n";
  const std::string name = second ? "E1_01.be2" : "E1_01.be1";
  const fs::path file = p.root / "from1" / name;
  const dunra::ManagerState sent = p.s;
  bool taken_in = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary) << text;
    dunra::ManagerState s = sent;
    dunra::ChannelControl c = s.channels_control.at("Mixer1");
    c.files_seen[name] = dunra::Number(t - 2.0);
    state.ResumeTiming();
    auto [after, channel] =
        dunra::manager_check_channel_control(std::move(s), "Mixer1", std::move(c), t, &journal);
    taken_in = taken_in && after.order_params.at("E1").batches_dosed.size() == 1;
    state.PauseTiming();
    // The copies staged for the outbox, which never runs here.
    for (const char* dir : {"from1/archive", "man"}) fs::remove(p.root / dir / (name + "_"));
    state.ResumeTiming();
  }
  if (!taken_in) state.SkipWithError("the evidence was not taken in");
}
BENCHMARK(BM_TakeInEvidence)->ArgName("kind")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// ---- latency --------------------------------------------------------------

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int run_latency(int batches) {
  spdlog::set_level(spdlog::level::warn);
  Scratch p(1);
  auto& o = p.queue("B101", "L1");
  o.state = dunra::OrderState::kReady;
  o.water_correction = 0;
  o.batch_count = batches;
  o.batch_volume = 2.0;
  const fs::path to = p.root / "to1";
  const fs::path from = p.root / "from1";

  dunra::MsgQueue queue;
  const dunra::MessageHandler handler = dunra::manager_message_handler(nullptr);
  dunra::PublishedState published;
  dunra::LoopContext ctx(queue, handler, published);
  ctx.running = true;
  dunra::ManagerState state = p.s;
  std::thread loop([&] {
    dunra::manager_run(state, p.shm, std::chrono::milliseconds(1000), p.root / "state.json", ctx);
  });

  // The control program: answers request i with a first evidence as soon as
  // it is complete, and notes when that evidence appeared and when the next
  // request was complete.
  std::vector<double> waits;
  double evidence_at = 0;
  for (int i = 1; i <= batches; ++i) {
    const fs::path brq = to / fmt::format("L1_{:02}.brq", i);
    const double deadline = now_s() + 30;
    while (!fs::exists(brq) && now_s() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!fs::exists(brq)) {
      std::cerr << "request " << i << " did not come within 30 s\n";
      break;
    }
    if (i > 1) waits.push_back(now_s() - evidence_at);
    dunra::DunraConfigParser req(brq, "cp1250");
    std::string text = req.to_string() + "\n[Batch_Evidence1]\nDate=16.12.2026\nTime=10:00:00\n";
    const fs::path tmp = from / fmt::format("L1_{:02}.be1.tmp", i);
    std::ofstream(tmp) << text;
    fs::rename(tmp, from / fmt::format("L1_{:02}.be1", i));
    evidence_at = now_s();
  }
  ctx.running = false;
  loop.join();
  if (waits.empty()) return 1;
  std::sort(waits.begin(), waits.end());
  auto pct = [&](double q) {
    return waits[std::min(waits.size() - 1, static_cast<std::size_t>(q * waits.size()))];
  };
  std::cout << fmt::format(
      "evidence to next request over {} batches: median {:.3f} s, p99 {:.3f} s, max {:.3f} s\n",
      waits.size(), pct(0.5), pct(0.99), waits.back());
  return pct(0.99) <= 2.1 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--latency") == 0)
    return run_latency(argc >= 3 ? std::stoi(argv[2]) : 200);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
