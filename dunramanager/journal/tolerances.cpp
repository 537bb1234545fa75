#include "dunramanager/journal/tolerances.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "dunralib/formats/error.hpp"

namespace dunra {

BatchTolerances default_batch_tolerances(std::string_view set) {
  std::string name(set);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  BatchTolerances t;
  if (name == "EN") {
    // Cement, additions, water and aggregates ±3 %, admixtures ±5 % of the
    // required quantity.
    t.set = "EN";
    t.percent = {{"Cement", 3.0}, {"Addition", 3.0}, {"Water", 3.0}, {"Aggregate", 3.0},
                 {"Admixture", 5.0}};
  } else if (name == "NA") {
    // Cement ±1 %, aggregates ±2 %, water ±1.5 %, admixtures ±3 %; additions
    // are weighed like cement.
    t.set = "NA";
    t.percent = {{"Cement", 1.0}, {"Addition", 1.0}, {"Water", 1.5}, {"Aggregate", 2.0},
                 {"Admixture", 3.0}};
  } else {
    throw Error("unknown tolerance set '" + std::string(set) + "' (EN or NA)");
  }
  return t;
}

std::optional<double> tolerance_for(const BatchTolerances& tolerances, std::string_view type) {
  const auto it = tolerances.percent.find(std::string(type));
  if (it == tolerances.percent.end()) return std::nullopt;
  return it->second;
}

WeightVerdict judge_weight(double requested, double dosed, double tolerance_pct) {
  WeightVerdict v;
  v.deviation_kg = dosed - requested;
  if (requested != 0) v.deviation_pct = v.deviation_kg / requested * 100.0;
  const double limit = std::fabs(requested) * tolerance_pct / 100.0;
  // Weights come with a few decimals at most: a nanogram of slack keeps the
  // exact limit inside whatever the floating-point subtraction made of it.
  v.within = std::fabs(v.deviation_kg) <= limit + 1e-9 * std::max(1.0, std::fabs(requested));
  return v;
}

}  // namespace dunra
