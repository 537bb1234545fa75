/*
 * Implements the queue-ordering rules as free functions over a queue of ids and a map of order
 * parameters, keeping nothing between calls. _reorder_segment grows a run of same-state neighbours
 * outward from one index. _resolve_move_target checks the order can move and clamps the drag into
 * that run. _move_to_queue then applies the resolved index to a copy of the queue.
 */
#include "dunramanager/calc/queue_order.hpp"

#include <algorithm>
#include <stdexcept>

namespace dunra {
namespace {

const OrderParameters* find_order(const Dict<OrderParameters>& orders, const std::string& id) {
  auto it = orders.find(id);
  return it == orders.end() ? nullptr : &it->second;
}

// Two entries share a state only when both have order parameters; an unknown
// id must not let a neighbour's segment run across it.
bool same_state(const Dict<OrderParameters>& orders, const std::string& a, const std::string& b) {
  const OrderParameters* oa = find_order(orders, a);
  const OrderParameters* ob = find_order(orders, b);
  return oa && ob && oa->state == ob->state;
}

}  // namespace

bool _order_is_movable(const OrderParameters* order) {
  return order && (!order->state || *order->state == OrderState::kReady);
}

std::pair<std::size_t, std::size_t> _reorder_segment(const std::vector<std::string>& queue,
                                                     const Dict<OrderParameters>& orders,
                                                     std::size_t index) {
  // Checked first so that queue[index] in both loops below is a valid index.
  if (index >= queue.size()) throw std::out_of_range("queue index out of range");
  std::size_t lo = index;
  std::size_t hi = index;
  while (lo > 0 && same_state(orders, queue[lo - 1], queue[index])) --lo;
  while (hi + 1 < queue.size() && same_state(orders, queue[hi + 1], queue[index])) ++hi;
  return {lo, hi};
}

std::optional<std::size_t> _resolve_move_target(const std::vector<std::string>& queue,
                                                const Dict<OrderParameters>& orders,
                                                const std::string& id, std::int64_t requested) {
  auto pos = std::find(queue.begin(), queue.end(), id);
  if (pos == queue.end()) return std::nullopt;
  // Orders in production or flagged for deletion get no target, so callers leave them in place.
  if (!_order_is_movable(find_order(orders, id))) return std::nullopt;
  auto [lo, hi] = _reorder_segment(queue, orders, static_cast<std::size_t>(pos - queue.begin()));
  // The bounds are small queue indexes, so they fit the signed type.
  auto target =
      std::max<std::int64_t>(static_cast<std::int64_t>(lo),
                             std::min<std::int64_t>(requested, static_cast<std::int64_t>(hi) + 1));
  // target is at least lo, which is never negative, so the cast back is sound; e.g. requested -5
  // with lo 1 gives 1.
  return static_cast<std::size_t>(target);
}

std::vector<std::string> _move_to_queue(const std::vector<std::string>& queue,
                                        const std::string& id, std::size_t index) {
  std::vector<std::string> moved = queue;
  auto pos = std::find(moved.begin(), moved.end(), id);
  if (pos == moved.end()) return moved;
  std::size_t current = static_cast<std::size_t>(pos - moved.begin());
  moved.erase(pos);
  // Erasing shifts later entries down by one; e.g. [A, B, C] with A moved to 3 (the end): current
  // 0, erase gives [B, C], at is 2, result [B, C, A].
  std::size_t at = index <= current ? index : index - 1;
  // The min turns an index beyond the end into an append.
  moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(std::min(at, moved.size())), id);
  return moved;
}

}  // namespace dunra
