// Queue ordering: which orders may be dragged, the segments that fixed orders
// and the ready/waiting boundary cut the queue into, the clamping of a drag
// into its segment, and the insert-before move itself.
#include "dunramanager/calc/queue_order.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "saved_text.hpp"

namespace dunra::queue_order_test {
namespace {

using Queue = std::vector<std::string>;
using testing::from_saved_text;

// Order parameters with only the state set: (id, state or absent) pairs.
Dict<OrderParameters> orders_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& states) {
  // operator[] creates each entry; an absent text gives no state, which is a waiting order.
  Dict<OrderParameters> orders;
  for (const auto& [id, state] : states) orders[id].state = from_saved_text<OrderState>(state);
  return orders;
}

// An absent state stands for a waiting order and is named only so the tables read clearly.
const std::optional<std::string> kWaiting;

// Only waiting and ready orders may be dragged; production, delete, an unknown state text and a
// null pointer are all fixed.
TEST(QueueOrder, MovableStates) {
  struct Case {
    const char* name;
    std::optional<std::string> state;
    bool want;
  };
  const std::vector<Case> cases = {
      {"waiting", std::nullopt, true},     {"ready", "ready", true},
      {"production", "production", false}, {"delete", "delete", false},
      {"unknown state", "paused", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderParameters order;
    order.state = from_saved_text<OrderState>(c.state);
    EXPECT_EQ(_order_is_movable(&order), c.want);
  }
  EXPECT_FALSE(_order_is_movable(nullptr));
}

TEST(QueueOrder, Segments) {
  // P production, D delete, R ready, W waiting; X is queued without parameters.
  const Dict<OrderParameters> orders = orders_with({{"P", "production"},
                                                    {"D", "delete"},
                                                    {"R1", "ready"},
                                                    {"R2", "ready"},
                                                    {"A", kWaiting},
                                                    {"B", kWaiting},
                                                    {"C", kWaiting}});
  // The result is the inclusive (first, last) range of positions the entry at index may move
  // within. Fixed orders, and ids queued without parameters, form a one-entry segment and cut the
  // queue; ready and waiting orders form separate runs. For example, in P A B C, index 2 lies in
  // the waiting run from 1 to 3.
  struct Case {
    const char* name;
    Queue queue;
    std::size_t index;
    std::pair<std::size_t, std::size_t> want;
  };
  const std::vector<Case> cases = {
      {"production alone", {"P", "A", "B", "C"}, 0, {0, 0}},
      {"waiting run after production", {"P", "A", "B", "C"}, 2, {1, 3}},
      {"ready run", {"R1", "R2", "A"}, 1, {0, 1}},
      {"waiting after ready", {"R1", "R2", "A"}, 2, {2, 2}},
      {"delete bounds", {"A", "B", "D", "C"}, 0, {0, 1}},
      {"delete alone", {"A", "B", "D", "C"}, 2, {2, 2}},
      {"production in the middle", {"A", "P", "B", "C"}, 3, {2, 3}},
      {"unknown id bounds its neighbours", {"A", "X", "B", "C"}, 0, {0, 0}},
      {"unknown id alone", {"A", "X", "B", "C"}, 1, {1, 1}},
      {"single entry", {"A"}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_reorder_segment(c.queue, orders, c.index), c.want);
  }
  // An index equal to the queue's size is out of range and throws.
  EXPECT_THROW(_reorder_segment({"A", "B"}, orders, 2), std::out_of_range);
}

TEST(QueueOrder, ResolveAndMove) {
  const Dict<OrderParameters> orders = orders_with({{"P", "production"},
                                                    {"D", "delete"},
                                                    {"R1", "ready"},
                                                    {"R2", "ready"},
                                                    {"A", kWaiting},
                                                    {"B", kWaiting},
                                                    {"C", kWaiting}});
  const Queue pabc = {"P", "A", "B", "C"};
  const Queue rrw = {"R1", "R2", "A"};
  // The requested index is an insert-before position, clamped into the segment, where last + 1
  // (just after the segment) is also allowed. For example, C requested at 0 in P A B C has segment
  // (1, 3) and is clamped to 1; 99 and -5 clamp to 4 and 1. Fixed, parameterless and unqueued ids
  // give no target.
  struct Case {
    const char* name;
    Queue queue;
    std::string id;
    std::int64_t requested;
    std::optional<std::size_t> want_target;
    Queue want_queue;  // the queue after the caller's move; unchanged when no target
  };
  // In R1 R2 A, R1 requested at 3 is limited to 2 (before A) because its segment is (0, 1), so
  // ready orders stay ahead of waiting ones.
  const std::vector<Case> cases = {
      {"clamped to segment start", pabc, "C", 0, 1, {"P", "C", "A", "B"}},
      {"to the end", pabc, "A", 4, 4, {"P", "B", "C", "A"}},
      {"in front of next entry is its own place", pabc, "A", 2, 2, pabc},
      {"in front of itself", pabc, "B", 2, 2, pabc},
      {"one up", pabc, "B", 1, 1, {"P", "B", "A", "C"}},
      {"one down", pabc, "A", 3, 3, {"P", "B", "A", "C"}},
      {"far beyond the end", pabc, "A", 99, 4, {"P", "B", "C", "A"}},
      {"negative index", pabc, "C", -5, 1, {"P", "C", "A", "B"}},
      {"waiting cannot pass ready", rrw, "A", 0, 2, rrw},
      {"ready reordered among ready", rrw, "R2", 0, 0, {"R2", "R1", "A"}},
      {"ready cannot fall behind waiting", rrw, "R1", 3, 2, {"R2", "R1", "A"}},
      {"nothing jumps over production", {"A", "P", "B", "C"}, "C", 0, 2, {"A", "P", "C", "B"}},
      {"nothing jumps over delete", {"A", "B", "D", "C"}, "A", 4, 2, {"B", "A", "D", "C"}},
      {"production is fixed", pabc, "P", 3, std::nullopt, pabc},
      {"delete is fixed", {"A", "D", "B"}, "D", 0, std::nullopt, {"A", "D", "B"}},
      {"not in queue", pabc, "Z", 0, std::nullopt, pabc},
      {"queued without parameters", {"A", "X", "B"}, "X", 0, std::nullopt, {"A", "X", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::size_t> target = _resolve_move_target(c.queue, orders, c.id, c.requested);
    EXPECT_EQ(target, c.want_target);
    // The caller moves the entry only when a target was resolved; otherwise the queue is kept as
    // it was.
    Queue after = target ? _move_to_queue(c.queue, c.id, *target) : c.queue;
    EXPECT_EQ(after, c.want_queue);
  }
}

// The entry is taken out and put in front of the entry that stood at index before the move, so
// index and index + 1 both leave it in place. For example, a to 2 in a b c lands before c, giving
// b a c. An index past the end appends, and an id that is not queued changes nothing.
TEST(QueueOrder, MoveInsertsBeforeTheEntryAtTheIndex) {
  const Queue abc = {"a", "b", "c"};
  struct Case {
    const char* name;
    std::string id;
    std::size_t index;
    Queue want;
  };
  const std::vector<Case> cases = {
      {"first to end", "a", 3, {"b", "c", "a"}},
      {"last to front", "c", 0, {"c", "a", "b"}},
      {"first before last", "a", 2, {"b", "a", "c"}},
      {"own index", "b", 1, abc},
      {"before the next entry", "b", 2, abc},
      {"index beyond the end means the end", "a", 10, {"b", "c", "a"}},
      {"id not queued", "z", 0, abc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_move_to_queue(abc, c.id, c.index), c.want);
  }
}

}  // namespace
}  // namespace dunra::queue_order_test
