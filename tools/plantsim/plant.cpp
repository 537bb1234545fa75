/*
 * Drives the simulated plant's numeric items in the shared table. The constructor scans the table
 * once and sorts each matching item into one of two lists: a bounded random walk, or a probe that
 * copies a silo's display item. Each later step() call, given the current time, advances the walks
 * through walk_step and copies the probe values. An item whose write throws is dropped from its
 * list.
 */
#include "tools/plantsim/plant.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>

namespace dunra::plantsim {
namespace {

// The digits after `prefix` when `name` is prefix + digits only.
std::optional<std::string> numbered(const std::string& name, std::string_view prefix) {
  // Requires at least one character after the prefix, so "MEMSH_MA_Thermometer" alone gives
  // nullopt while "MEMSH_MA_Thermometer3" gives "3".
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  std::string digits = name.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  return digits;
}

// Example with start 5, range 0..12 and half-width 2 gives [3, 7]. Start 11 gives [9, 12], and an
// out-of-range start 20 gives [10, 12].
WalkRange band(double start, double low, double high, double half_width, double step) {
  return {std::max(low, std::min(start, high) - half_width),
          std::min(high, std::max(start, low) + half_width), step};
}

}  // namespace

double walk_step(double x, const WalkRange& r, std::mt19937_64& rng) {
  x = std::clamp(x, r.low, r.high);
  if (r.step > 0) x += std::uniform_real_distribution<double>(-r.step, r.step)(rng);
  // Reflects an overshoot back inside; with high 12, a value of 12.03 becomes 11.97. The final
  // clamp catches a step wider than the range.
  if (x > r.high) x = r.high - (x - r.high);
  if (x < r.low) x = r.low + (r.low - x);
  return std::clamp(x, r.low, r.high);
}

PlantSide::PlantSide(ShmMap& shm, const Options& opts)
    : shm_(shm), interval_(opts.plant_interval / opts.speed), rng_(opts.seed + 7) {
  constexpr std::string_view kDisplay = "MEMSH_G_AGG_Humidity_Display";
  constexpr std::string_view kProbe = "MEMSH_MA_Humidity_Probe";
  constexpr std::string_view kThermo = "MEMSH_MA_Thermometer";
  for (const auto& name : shm_.keys()) {
    Value v = shm_.read(name);
    if (!v.is_number()) continue;
    const double start = v.get<double>();
    if (numbered(name, kDisplay)) {
      walks_.push_back({name, band(start, 0, 12, 2, 0.05)});
    } else if (numbered(name, kThermo)) {
      walks_.push_back({name, band(start, 1, 80, 4, 0.1)});
    } else if (auto n = numbered(name, kProbe)) {
      // The silo item must hold an integer N, which selects "MEMSH_G_AGG_Humidity_DisplayN". If
      // that item or the display is missing, the probe walks like a display instead.
      std::string silo_item = "MEMSH_G_Humidity_Probe" + *n + "_Silo";
      std::string display;
      if (shm_.contains(silo_item)) {
        Value silo = shm_.read(silo_item);
        if (silo.is_number_integer())
          display = std::string(kDisplay) + std::to_string(silo.get<long>());
      }
      if (!display.empty() && shm_.contains(display))
        probes_.push_back({name, display});
      else
        walks_.push_back({name, band(start, 0, 12, 2, 0.05)});
    }
  }
}

void PlantSide::step(double now) {
  // A next_at_ of -1 means no step has run yet, so the first call always proceeds.
  if (next_at_ >= 0 && now < next_at_) return;
  const bool first = next_at_ < 0;
  next_at_ = now + interval_;
  // The first pass only aligns the probes; the walks start one interval later.
  auto write = [&](const std::string& item, double value) {
    try {
      shm_.write(item, value);
      return true;
    } catch (const std::exception& e) {
      spdlog::error("plant: cannot write {}: {}; no longer driven", item, e.what());
      return false;
    }
  };
  if (!first) {
    std::vector<Walk> kept;
    for (auto& w : walks_) {
      double x = walk_step(shm_.read(w.item).get<double>(), w.range, rng_);
      // A failing item is left out of the kept list, so its error is logged once and it is never
      // retried.
      if (write(w.item, x)) kept.push_back(w);
    }
    walks_ = std::move(kept);
  }
  std::vector<Probe> kept;
  for (auto& p : probes_)
    if (write(p.item, shm_.read(p.display).get<double>())) kept.push_back(p);
  probes_ = std::move(kept);
}

}  // namespace dunra::plantsim
