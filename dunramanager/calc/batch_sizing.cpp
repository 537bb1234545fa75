#include "dunramanager/calc/batch_sizing.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "dunramanager/calc/absent_values.hpp"

namespace dunra {
namespace {

// Rounds to 10 decimal places through the correctly rounded decimal text, so
// that the result is the double nearest to the decimal rounding of the exact
// binary value; scaling by 1e10 would add an error of its own.
double round10(double x) {
  if (!std::isfinite(x)) return x;
  // Up to 309 integer digits, the point and 10 decimals.
  std::array<char, 352> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, 10);
  if (ec != std::errc{}) return x;
  double r = x;
  std::from_chars(buf.data(), end, r);
  return r;
}

}  // namespace

std::optional<double> calc_batch_volume_limit(const Value& recipe,
                                              std::optional<double> mixer_volume,
                                              std::optional<double> override_limit) {
  std::optional<double> recipe_limit;
  if (recipe.is_object()) {
    auto it = recipe.find("Batch_Volume_Limit");
    if (it != recipe.end() && it->is_number()) recipe_limit = it->get<double>();
  }
  return min_non_none({recipe_limit, mixer_volume, override_limit});
}

std::optional<std::int64_t> calc_batch_count(double volume, std::optional<double> limit) {
  // A negative limit would give a negative count and so an order that is
  // never produced; it is treated like no limit.
  if (!limit || !(*limit > 0)) return std::nullopt;
  double count = std::ceil(round10(volume / *limit));
  // 2^63 is exact as a double; anything at or beyond it (or NaN) has no count.
  if (!(std::fabs(count) < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(count);
}

Value to_value(const BatchSplit& split) {
  Value out = Value::object();
  out["batch_count"] = split.batch_count ? Value(*split.batch_count) : Value(nullptr);
  out["batch_volume"] = split.batch_volume ? Value(*split.batch_volume) : Value(nullptr);
  out["batch_volume_last"] =
      split.batch_volume_last ? Value(*split.batch_volume_last) : Value(nullptr);
  return out;
}

BatchSplit calc_batch_volume_etc(double volume, bool continuous_mode, bool uneven_batches,
                                 std::optional<double> limit) {
  BatchSplit split;
  if (continuous_mode) {
    split.batch_count = 1;
    split.batch_volume = volume;
    return split;
  }
  split.batch_count = calc_batch_count(volume, limit);
  const auto& count = split.batch_count;
  if (uneven_batches) {
    if (count && *count > 1) {
      // A count above 1 implies a positive limit (calc_batch_count).
      split.batch_volume = *limit;
      double rest = std::fmod(volume, *limit);
      double rest10 = round10(rest);
      if (rest10 != 0 && rest10 != round10(*limit)) split.batch_volume_last = rest;
    } else {
      split.batch_volume = volume;
    }
  } else if (count && *count != 0) {
    split.batch_volume = volume / static_cast<double>(*count);
  }
  return split;
}

std::set<std::int64_t> get_batches_not_sent(std::optional<std::int64_t> batch_count,
                                            const std::vector<std::int64_t>& batches_sent) {
  std::set<std::int64_t> rest;
  for (std::int64_t n = 1; batch_count && n <= *batch_count; ++n) rest.insert(n);
  for (std::int64_t n : batches_sent) rest.erase(n);
  return rest;
}

}  // namespace dunra
