// Queue ordering: where an order that the operator drags to another place in
// the production queue may land, and the move itself. Orders in production or
// flagged for deletion stay put and nothing jumps over them; "ready" orders
// stay ahead of waiting ones. Pure functions of their arguments (the loop
// thread's state is passed in by value or reference and never kept); any
// thread may call them.
//
// Worked example: queue [P (production), A, B, C (waiting)], C dragged to
// index 0. C's segment (neighbours sharing its state) is indexes 1..3, so the
// target is clamped to 1 and the queue becomes [P, C, A, B]. Target indexes
// mean "insert before the entry now at that index"; the queue's length means
// "at the end".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dunramanager/dict.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// True when the order exists (`order` is not null) and its state is absent
// (waiting) or "ready"; "production", "delete" and any other state are fixed.
bool _order_is_movable(const OrderParameters* order);

// The segment around `queue[index]`: (first, last) index, both inclusive, of
// the longest run of neighbouring entries whose orders share that entry's
// state. An id without order parameters shares its state with no other entry,
// so it forms a segment of its own and bounds its neighbours'.
// Throws std::out_of_range when `index` is not an index of `queue`.
std::pair<std::size_t, std::size_t> _reorder_segment(const std::vector<std::string>& queue,
                                                     const Dict<OrderParameters>& orders,
                                                     std::size_t index);

// Where the order `id` lands when dragged to `requested` (insert-before index
// into the current queue; may be negative or beyond the end): the requested
// index clamped into its segment, max(first, min(requested, last + 1)).
// Absent when `id` is not in the queue or its order is not movable.
std::optional<std::size_t> _resolve_move_target(const std::vector<std::string>& queue,
                                                const Dict<OrderParameters>& orders,
                                                const std::string& id, std::int64_t requested);

// A copy of `queue` with `id` (its first occurrence) taken out of its index c
// and put back in front of the entry now at `index`: at `index` when
// index <= c, else at index - 1. An index beyond the end means the end. A
// queue without `id` is returned unchanged.
std::vector<std::string> _move_to_queue(const std::vector<std::string>& queue,
                                        const std::string& id, std::size_t index);

}  // namespace dunra
