/*
 * Provides the Value form of if_none and both min_non_none overloads, which share one scan over
 * optional doubles.
 */
#include "dunramanager/calc/absent_values.hpp"

#include <nlohmann/json.hpp>

namespace dunra {
namespace {

// Skips absent entries; the strict comparison keeps the first of equal minima; a range with
// nothing present gives absent.
template <class It>
std::optional<double> min_present(It first, It last) {
  std::optional<double> best;
  for (; first != last; ++first)
    if (*first && (!best || **first < *best)) best = *first;
  return best;
}

}  // namespace

Value if_none(const Value& value, const Value& fallback) { return value.is_null() ? fallback : value; }

std::optional<double> min_non_none(std::initializer_list<std::optional<double>> values) {
  return min_present(values.begin(), values.end());
}

std::optional<double> min_non_none(const std::vector<std::optional<double>>& values) {
  return min_present(values.begin(), values.end());
}

}  // namespace dunra
