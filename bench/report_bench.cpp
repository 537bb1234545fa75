// Benchmarks of the production report (bound: the summary of 31 days holding
// 10,000 batches in at most 200 ms, what "/report/summary" costs the manager
// from the journal files to the JSON text it answers), step by step: reading
// the journal's records, the summary, the JSON text, the CSV, and all of the
// JSON answer together.
//
// Input: a journal directory, by default one that bench/report_journal.py
// writes into a scratch folder (31 days, 10,000 batches, the last day
// 2026-12-16), or the one named by DUNRA_REPORT_JOURNAL with
// DUNRA_REPORT_FROM and DUNRA_REPORT_TO.
//
// Run: cmake --build <build> --target report_bench && <build>/bench/report_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "dunramanager/journal/production_report.hpp"

namespace {

namespace fs = std::filesystem;

struct Input {
  fs::path dir;
  dunra::ReportPeriod period;
};

const Input& input() {
  static const Input in = [] {
    Input i;
    const char* dir = std::getenv("DUNRA_REPORT_JOURNAL");
    std::string from = "2026-11-16", to = "2026-12-16";
    if (dir) {
      i.dir = dir;
      if (const char* f = std::getenv("DUNRA_REPORT_FROM")) from = f;
      if (const char* t = std::getenv("DUNRA_REPORT_TO")) to = t;
    } else {
      i.dir = fs::temp_directory_path() / ("dunra-report-bench-" + std::to_string(::getpid()));
      const std::string cmd = std::string("python3 '") + DUNRA_BENCH_DIR + "/report_journal.py' '" +
                              i.dir.string() + "' --days 31 --batches 10000 --last " + to +
                              " >/dev/null";
      if (std::system(cmd.c_str()) != 0) {
        std::cerr << "cannot write the bench journal: " << cmd << "\n";
        std::exit(1);
      }
      std::atexit([] { fs::remove_all(input().dir); });
    }
    i.period = dunra::report_period(from, to, std::nullopt, std::nullopt);
    return i;
  }();
  return in;
}

std::pair<std::string, std::string> dates() {
  return dunra::report_file_dates(input().period);
}

// Reading alone: every record parsed, nothing kept.
void BM_ReadRecords(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    n = 0;
    dunra::for_each_journal_record(input().dir, dates().first, dates().second,
                                   [&](const dunra::JournalRecord&) { ++n; });
  }
  state.counters["records"] = static_cast<double>(n);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

// The summary from records already read.
void BM_Summary(benchmark::State& state) {
  const auto recs = dunra::read_journal_records(input().dir, dates().first, dates().second);
  std::size_t batches = 0;
  for (auto _ : state) batches = dunra::production_report(recs, input().period).batches.size();
  state.counters["batches"] = static_cast<double>(batches);
}
BENCHMARK(BM_Summary)->Unit(benchmark::kMillisecond);

dunra::ProductionReport report() {
  return dunra::production_report_from_journal(input().dir, input().period);
}

void BM_JsonText(benchmark::State& state) {
  const auto rep = report();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = dunra::production_report_json(rep).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonText)->Unit(benchmark::kMillisecond);

void BM_Csv(benchmark::State& state) {
  const auto report = ::report();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = dunra::production_report_csv(report).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Csv)->Unit(benchmark::kMillisecond);

// What the route does for one request of the JSON summary.
void BM_WholeSummary(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = dunra::production_report_json(report()).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WholeSummary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
