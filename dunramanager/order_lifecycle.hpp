// The order lifecycle once an order is queued: returns and deletions with
// the notices they owe the dispatch program, the queue order of "ready"
// orders, and the clean-ups of a state loaded at start-up. Everything here
// works on a ManagerState passed in and returned; only the loop thread (and
// the main thread during start-up) may call the manager_* functions.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dunramanager/state.hpp"

namespace dunra {

// The queue with every "ready" order moved ahead of the waiting orders (state
// absent) directly in front of it, repeatedly, until nothing changes. "ready"
// orders keep their order among themselves, as do waiting ones; "production"
// and "delete" orders and ids without an order stay where they are and no
// "ready" order passes them.
std::vector<std::string> reordered_queue(const std::vector<std::string>& queue,
                                         const Dict<OrderParameters>& orders);

// Makes a "ready" or "production" order waiting again (state absent) and
// reorders the queue; its batches and any channel's producing_fn stay. Any
// other id is logged as an error and changes nothing.
ManagerState manager_return_order(ManagerState state, const std::string& id);

// Flags the queued order `id` "delete" (the queue pass removes it) and tells
// the dispatch program: ".int" with an "Interruption" section when batches
// were sent or it is in production, else ".ddm"; nothing when
// `no_dispatch_notice`. An order in production is refused when
// `from_outside`; otherwise each channel producing it gets the working file as
// "<id>.int" and is freed. The notices are staged and left in the outbox (a
// job of kind "delete") for the caller to commit. `now` (seconds since the
// epoch, default the wall clock) is the notice's "t". Returns false, state
// unchanged, for an id that is not queued or a refused delete; true and
// nothing more for an order flagged "delete" already. A notice that
// cannot be staged (say, the working file was removed by hand) is logged at
// error level and the delete goes on.
std::pair<ManagerState, bool> manager_delete_order(ManagerState state, const std::string& id,
                                                   bool from_outside = false,
                                                   bool no_dispatch_notice = false,
                                                   std::optional<double> now = std::nullopt);

// ---- clean-ups of a state loaded at start-up, run in this order ----------

// Removes every order whose `ffn` is set but is not an existing file.
ManagerState manager_remove_orders_with_non_existent_files(ManagerState state);
// Removes every order with a batch count whose batches 1..count were all sent;
// its working file, when it exists, is deleted by a job left in the outbox.
ManagerState manager_remove_orders_with_no_more_batches_to_send(ManagerState state);
// Makes "ready" and "production" orders waiting, counts their sent batches as
// dosed, empties their problems, and reorders the queue.
ManagerState manager_reset_order_states(ManagerState state);
// Frees every channel (no producing_fn).
ManagerState manager_reset_channels(ManagerState state);

}  // namespace dunra
