// Finding an order by the number the dispatch program and the plant give it
// in their files (a ".ddd" names it, an evidence file carries it), which need
// not be the order's id in the queue.
#pragma once

#include <optional>
#include <string>

#include "dunramanager/state.hpp"

namespace dunra {

// The id of the first order (in the order map's order) whose order record's
// "Number" equals `number`, both compared as text; absent when none.
std::optional<std::string> find_order_by_number(const Dict<OrderParameters>& orders,
                                                const std::string& number);

}  // namespace dunra
