#include "dunramanager/order_lookup.hpp"

#include "dunralib/formats/ini.hpp"
#include "dunramanager/calc/record_fields.hpp"

namespace dunra {

std::optional<std::string> find_order_by_number(const Dict<OrderParameters>& orders,
                                                const std::string& number) {
  for (const auto& [id, o] : orders) {
    const Value& n = member(o._order, "Number");
    // As text: a number written as a number in the record still matches.
    if (!n.is_null() && render_ini_value(n) == number) return id;
  }
  return std::nullopt;
}

}  // namespace dunra
