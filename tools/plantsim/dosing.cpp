/*
 * Carries out one batch request for the control side: dose_batch draws each material's weighing
 * error from the engine it is given and builds the first evidence record, and make_evidence2
 * builds the second from the values recipe_consistency and mixing_seconds supply. Both records
 * take "t", "Date" and "Time" from the same floored second. How many draws the engine gives up
 * depends on the request: one per weighed material with a positive spread, plus one for the
 * consistency when its spread is positive.
 */
#include "tools/plantsim/dosing.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace dunra::plantsim {
namespace {

// Yields a value only when the key is present and holds a JSON number, so a missing key and a
// numeric string both count as absent.
std::optional<double> number_of(const Value& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Floors to the same whole second that callers store as "t", so Date and Time agree with it;
// localtime_r fills the local out, not a shared buffer.
struct tm local_tm(double t) {
  time_t secs = static_cast<time_t>(std::floor(t));
  struct tm out {};
  localtime_r(&secs, &out);
  return out;
}

}  // namespace

// Example: 1040 kg wet at 4 % humidity gives 1040 × 100 / 104 = 1000 kg dry.
double dry_weight(double wet, std::optional<double> humidity) {
  if (!humidity) return wet;
  return wet * 100 / (100 + *humidity);
}

std::string local_date(double t) {
  auto tm = local_tm(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  return buf;
}

std::string local_time(double t) {
  auto tm = local_tm(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

DosedBatch dose_batch(const Value& request, const Spreads& spreads, std::mt19937_64& rng,
                      double t) {
  DosedBatch out;
  Value& ev = out.evidence1;
  ev = Value::object();
  ev["t"] = static_cast<std::int64_t>(std::floor(t));
  ev["Date"] = local_date(t);
  ev["Time"] = local_time(t);
  auto correction = number_of(request, "Water_Correction");
  auto volume = number_of(request, "Volume");
  // Example: a correction of 5 and a Volume of 2 store 10; if either is missing or not numeric,
  // 0.0 is stored.
  ev["Water_Correction"] = correction && volume ? *correction * *volume : 0.0;

  Value materials = Value::array();
  if (auto it = request.find("materials"); it != request.end() && it->is_array()) {
    for (const auto& m : *it) {
      auto weight = number_of(m, "Weight");
      // Skipped before any draw, so placeholders take no number from rng; with no "materials"
      // array the evidence lists none.
      if (!weight) continue;
      DosedMaterial d;
      d.key = m.value("_k_orig", "");
      d.type = m.value("_type", "");
      d.requested = *weight;
      // Only the exact type "Aggregate" takes the aggregate spread; any other type, an empty one
      // included, takes spreads.other.
      double spread = d.type == "Aggregate" ? spreads.aggregate : spreads.other;
      // A zero spread must give the exact weight, not weight × (1 + 0.0 drawn).
      double u = 0;
      if (spread > 0) u = std::uniform_real_distribution<double>(-spread, spread)(rng);
      d.dosed = *weight * (1 + u);

      Value e = Value::object();
      e["_k_orig"] = d.key;
      for (const char* k : {"Bin", "Silo_Major", "Silo_Minor"})
        if (auto f = m.find(k); f != m.end()) e[k] = *f;
      e["Weight"] = d.dosed;
      // Humidity is read only for aggregates, so DosedMaterial::humidity stays empty for other
      // classes even when the request gives one.
      if (d.type == "Aggregate") {
        d.humidity = number_of(m, "Humidity");
        if (d.humidity) e["Humidity"] = *d.humidity;
      }
      materials.push_back(std::move(e));
      out.materials.push_back(std::move(d));
    }
  }
  ev["materials"] = std::move(materials);
  return out;
}

double recipe_consistency(const Value& recipe, const std::map<std::string, double>& by_number) {
  if (auto n = recipe.find("Number"); n != recipe.end() && n->is_string())
    if (auto it = by_number.find(n->get<std::string>()); it != by_number.end()) return it->second;
  static const std::map<std::string, double> kSlump = {
      {"S1", 25}, {"S2", 70}, {"S3", 125}, {"S4", 185}, {"S5", 230}};
  if (auto c = recipe.find("Consistency_Class"); c != recipe.end() && c->is_string())
    if (auto it = kSlump.find(c->get<std::string>()); it != kSlump.end()) return it->second;
  return 100;
}

double mixing_seconds(const Value& recipe, double fallback) {
  auto mixing = number_of(recipe, "Mixing_Duration");
  auto opening = number_of(recipe, "Mixer_Opening_Duration");
  // One present value counts the other as 0: Mixing_Duration 45 alone gives 45, not 45 plus the
  // fallback.
  if (!mixing && !opening) return fallback;
  return mixing.value_or(0) + opening.value_or(0);
}

Value make_evidence2(const Value& request, double base_consistency, double spread,
                     double mixing_duration, std::mt19937_64& rng, double t) {
  double c = base_consistency;
  if (spread > 0) c += std::uniform_real_distribution<double>(-spread, spread)(rng);
  // Rounded before clamping: a base of 5 with spread 10 can draw −4.6, which rounds to −5 and is
  // clamped to 0.
  c = std::max(0.0, std::round(c));

  Value ev = Value::object();
  for (const char* k : {"Total", "Volume"})
    if (auto f = request.find(k); f != request.end()) ev[k] = *f;
  ev["Mixing_Duration"] = mixing_duration;
  ev["Consistency"] = c;
  ev["t"] = static_cast<std::int64_t>(std::floor(t));
  ev["Date"] = local_date(t);
  ev["Time"] = local_time(t);
  if (auto f = request.find("Water_Correction"); f != request.end()) ev["Water_Correction"] = *f;
  return ev;
}

}  // namespace dunra::plantsim
