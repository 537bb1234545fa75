#include "dunramanager/order_lookup.hpp"

namespace dunra {

std::optional<std::string> find_order_by_number(const Dict<OrderParameters>& orders,
                                                const std::string& number) {
  for (const auto& [id, o] : orders) {
    // As text: a number written as a number in the record still matches.
    if (o._order->number() == number) return id;
  }
  return std::nullopt;
}

}  // namespace dunra
