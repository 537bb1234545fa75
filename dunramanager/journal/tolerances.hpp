// Batching tolerances: how far a dosed weight may stray from the requested
// weight, in percent of the requested mass, per material class. Two sets are
// built in (the European one, the default, and the tighter North-American
// one); the configuration file may pick the set and override single classes.
// Plain values: built by the main thread at start-up, then read by any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dunra {

struct BatchTolerances {
  std::string set = "EN";                // "EN" or "NA": the set the defaults came from
  std::map<std::string, double> percent;  // material class -> ± percent of the requested mass
};

// The built-in set "EN" or "NA" (case-insensitive) for the classes
// "Aggregate", "Addition", "Admixture", "Cement" and "Water". Throws
// dunra::Error for any other name.
BatchTolerances default_batch_tolerances(std::string_view set = "EN");

// The tolerance of a material of class `type`; absent for a class the set
// does not know.
std::optional<double> tolerance_for(const BatchTolerances& tolerances, std::string_view type);

// A dosed weight judged against its request.
struct WeightVerdict {
  double deviation_kg = 0;                 // dosed - requested
  std::optional<double> deviation_pct;     // of the requested mass; absent for a request of 0
  bool within = true;
};

// Judges `dosed` against `requested` with ± `tolerance_pct` of the requested
// mass; a deviation exactly at the limit is within (a rounding error of the
// limit's own computation does not count against it). A request of 0 allows
// no dosed mass at all.
WeightVerdict judge_weight(double requested, double dosed, double tolerance_pct);

}  // namespace dunra
