// One material of a batch as the calculation computes it: the computed numbers
// as numbers, the fields it passes on from the recipe, the placements and the
// structure as pointers to those values. The control channel, the capacity
// checks and the order dialog read these directly; `to_value` gives the
// exchange record (an ordered map) for the request file, the dialog's data and
// the tools. A record points into the inputs it was computed from, which must
// outlive it unchanged. Plain data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dunralib/formats/value.hpp"

namespace dunra {

struct BatchRecord {
  enum class Kind { kDry, kAggregate, kWater };
  Kind kind = Kind::kDry;

  // Fields passed on unchanged; never nullptr (a missing one is a null value).
  const Value* key;                  // `_k_orig` (a water outside the recipe: see own_key)
  const Value* type;                 // `_type` of a dry material ("Water" for waters)
  const Value* placement_long_name;  // `Long_Name` when the recipe gives none
  const Value* delay;                // `Delay`
  const Value* silo_minor;           // `Silo_Minor`
  const Value* internal_humidity;    // `Internal_Humidity` (aggregates)

  std::string own_key;  // "Water<k>" of a water outside the recipe, else empty
  std::string_view name;
  std::string_view long_name;  // the recipe's `Long_Name`, empty when none
  std::optional<std::int64_t> bin;
  std::optional<std::int64_t> silo_major;
  std::optional<double> weight;      // `Weight`: the weight to dose (wet for aggregates)
  std::optional<double> weight_dry;  // dry materials: `_weight_dry`
  std::optional<double> humidity;    // aggregates: `Humidity` (absent without a silo)

  // Waters only.
  std::optional<double> weight_orig;  // `_weight_orig`
  double liquids = 0.0;               // `_liquids`
  double solids = 0.0;                // `_solids`
  double density = 0.0;               // `Density`
  std::optional<double> temperature;  // `Temperature`
  const std::string* silo = nullptr;  // `_silo`

  BatchRecord();
  bool is_water() const { return kind == Kind::kWater; }
  // `_k_orig` as a text; empty when it is no text.
  std::string_view key_text() const;
};

// The exchange record of `r`: for a dry material the fields `_k_orig`,
// `_type`, `Name`, `Long_Name`, `Delay`, `Bin`, `Silo_Major`, `Silo_Minor`,
// `Weight`, `_weight_dry` and for aggregates `Humidity`, `Internal_Humidity`;
// for a water `_type`, `Name`, `Long_Name`, `Bin`, `Silo_Major`,
// `Silo_Minor`, `Delay`, `Weight`, `_weight_orig`, `_liquids`, `_solids`,
// `Density`, `Temperature`, `_silo`, `_k_orig`; in that order.
Value to_value(const BatchRecord& r);
// The list of `records`' exchange records, in order.
Value to_value(const std::vector<BatchRecord>& records);

}  // namespace dunra
