// Benchmarks of what the operator's pages get: the queue and plant displays
// that the stream thread builds ten times a second (bound: under 1 ms for
// 100 queued orders, a CPU cost on an idle plant), and the order dialog's
// fill data, built once per request of the dialog (bound: under 2 ms for a
// recipe of 13 materials).
//
// Inputs: the demo plant of demo_plant.hpp and its 13-material bench recipe.
// The queue holds 100 orders of that recipe (8 m3 each; one in production
// with 3 of 3 batches sent and 1 completed, ten ready, the rest waiting,
// every fifth with a problem stored) and two channels that have reported
// their flags.
//
// Run: cmake --build <build> --target display_bench && <build>/bench/display_bench
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "demo_plant.hpp"
#include "dunramanager/calc/display.hpp"
#include "dunramanager/calc/fill_data.hpp"

namespace {

using dunra::Value;

dunra::ManagerState queued_state(int orders) {
  const dunra::bench::Plant& p = dunra::bench::plant();
  dunra::ManagerState s = p.s;
  for (int i = 0; i < orders; ++i) {
    const std::string id = "B" + std::to_string(1000 + i);
    dunra::OrderParameters o;
    o._order = Value{{"Number", id}, {"VehicleIdentificationNumber", i % 3 ? "" : "1AB 23" + std::to_string(i)},
                     {"Volume", 8.0}, {"Comment", "bench"}, {"Place", "site " + std::to_string(i)}};
    o._recipe = p.recipe;
    o.batch_correction = dunra::CorrectionMode::kNone;
    o.water_correction = -2.5 + i % 7;
    if (i == 0) {
      o.state = dunra::OrderState::kProduction;
      o.batch_count = 3;
      o.batches_sent = {1, 2, 3};
      o.batches_completed = {1};
    } else if (i <= 10) {
      o.state = dunra::OrderState::kReady;
      o.batch_count = 3;
    }
    if (i % 5 == 4) o.problems = {"{not_placed}: Sand"};
    s.queue.push_back(id);
    s.order_params[id] = o;
  }
  for (const char* name : {"ch1", "ch2"}) {
    dunra::ChannelControl ch = dunra::new_channel_control("to", "from");
    ch._operation = 1;
    ch._stop_after_batch = false;
    s.channels_control[name] = ch;
  }
  return s;
}

// Arg: number of queued orders.
void BM_queue_and_plant_display(benchmark::State& state) {
  const dunra::ManagerState s = queued_state(static_cast<int>(state.range(0)));
  if (dunra::prepare_queue_display_data(s).size() != s.queue.size()) {
    state.SkipWithError("queue display does not cover the queue");
    return;
  }
  for (auto _ : state) {
    Value queue = dunra::prepare_queue_display_data(s);
    Value plant = dunra::prepare_plant_display_data(s);
    benchmark::DoNotOptimize(queue);
    benchmark::DoNotOptimize(plant);
  }
}
BENCHMARK(BM_queue_and_plant_display)->ArgName("orders")->Arg(100)->Unit(benchmark::kMicrosecond);

// Arg: display unit (0 per m3, 1 per batch, 2 the whole order).
void BM_get_fill_data(benchmark::State& state) {
  const dunra::ManagerState s = queued_state(1);
  const char* modes[] = {"recipe", "batch", "order"};
  const Value input = {{"display_mode", modes[state.range(0)]}};
  const std::string id = s.queue.front();
  const Value first = dunra::get_fill_data(&s, id, &input);
  if (dunra::bench::plant().recipe["materials"].size() != 13 || first["br_mats"].empty()) {
    state.SkipWithError("bench recipe or plant not as expected");
    return;
  }
  for (auto _ : state) {
    Value f = dunra::get_fill_data(&s, id, &input);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_get_fill_data)->ArgName("display_unit")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
