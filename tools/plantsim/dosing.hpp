// What the simulated control program does with one batch request: doses every
// material with a seeded weighing error, measures a consistency, and builds
// the two evidence records the manager reads back. Pure functions of their
// arguments (the random engine is passed in); the control side owns the
// engine and calls these from the simulator's one thread.
#pragma once

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Records are held by value here; only the simulator's own files include this.
#include <nlohmann/json.hpp>

#include "dunralib/formats/value.hpp"
#include "tools/plantsim/options.hpp"

namespace dunra::plantsim {

struct DosedMaterial {
  std::string key;                 // the request's material key, such as "Aggregate1"
  std::string type;                // its class, such as "Aggregate"
  double requested = 0;            // kg, as the request asked (wet for aggregates)
  double dosed = 0;                // kg actually weighed
  std::optional<double> humidity;  // % of dry mass, aggregates only
};

struct DosedBatch {
  Value evidence1;  // the "Batch_Evidence1" record
  std::vector<DosedMaterial> materials;
};

// The weight of an aggregate without its moisture: wet × 100 / (100 + humidity);
// an absent humidity leaves the weight as it is.
double dry_weight(double wet, std::optional<double> humidity);

// Doses every material of `request` (a record read by batch_request_from_ini)
// that has a present "Weight": dosed = Weight × (1 + u), u uniform within
// ± the spread of the material's class (aggregates, or all others), so a zero
// spread doses the exact weight. Materials without a weight (the request's
// empty placeholders) are not dosed and not listed. The evidence carries "t"
// (whole seconds of `t`), "Date" and "Time" in local time, "Water_Correction"
// (the request's correction per m³ times its "Volume", 0 when either is
// absent) and per material its Bin, Silo_Major and Silo_Minor as requested,
// the dosed Weight and, for aggregates, the request's Humidity.
DosedBatch dose_batch(const Value& request, const Spreads& spreads, std::mt19937_64& rng, double t);

// The consistency a recipe's concrete comes out with on average: the value
// given for its "Number", else the middle of its slump class (S1 25, S2 70,
// S3 125, S4 185, S5 230 mm), else 100.
double recipe_consistency(const Value& recipe, const std::map<std::string, double>& by_number);

// Seconds the mixer needs after dosing: the recipe's Mixing_Duration plus its
// Mixer_Opening_Duration when present; `fallback` when it has neither.
double mixing_seconds(const Value& recipe, double fallback);

// The "Batch_Evidence2" record: "Total" and "Volume" of the request,
// "Mixing_Duration", "Consistency" (the recipe's value ± `spread`, uniform,
// rounded to whole mm, never below 0), "t", "Date", "Time" and the request's
// "Water_Correction".
Value make_evidence2(const Value& request, double base_consistency, double spread,
                     double mixing_duration, std::mt19937_64& rng, double t);

// "DD.MM.YYYY" and "HH:MM:SS" of `t` (seconds since the epoch) in local time.
std::string local_date(double t);
std::string local_time(double t);

}  // namespace dunra::plantsim
