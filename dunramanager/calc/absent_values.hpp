// Small helpers for values that may be absent, used by the batch sizing and
// the checks wherever the plant data or a recipe leaves a number out. Pure;
// any thread may call them.
//
//   if_none(std::optional<double>{}, 2.5)         == 2.5
//   min_non_none({std::nullopt, 3.0, 2.0})        == 2.0
//   min_non_none({std::nullopt, std::nullopt})    == std::nullopt
#pragma once

#include <initializer_list>
#include <optional>
#include <vector>

#include "dunralib/formats/value.hpp"

namespace dunra {

// `value` unless it is absent, else `fallback`.
template <class T, class U>
T if_none(const std::optional<T>& value, U&& fallback) {
  return value ? *value : T(static_cast<U&&>(fallback));
}

// The same for map values: `value` unless it is null (absent), else `fallback`.
Value if_none(const Value& value, const Value& fallback);

// The smallest of the values that are present; absent when none is (each
// caller says what it does then).
std::optional<double> min_non_none(std::initializer_list<std::optional<double>> values);
std::optional<double> min_non_none(const std::vector<std::optional<double>>& values);

}  // namespace dunra
