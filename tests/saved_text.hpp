// For test cases written as the state file holds an order's state or
// correction mode: the text, or absent. Unknown texts stay possible, as
// they are in a saved state.
#pragma once

#include <optional>
#include <string>

#include "dunramanager/order_enums.hpp"

namespace dunra::testing {

template <class E>
std::optional<OrUnknown<E>> from_saved_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return OrUnknown<E>::from_text(*text);
}

}  // namespace dunra::testing
