// Order intake: orders (".ord") and delete requests (".ddd") taken in from the
// dispatch directory, the answers and notices written back to the dispatch
// program, returns and deletions of queued orders, the queue order of "ready"
// orders, and the clean-ups of a state loaded at start-up. Everything here
// works on a ManagerState passed in and returned; only the loop thread (and
// the main thread during start-up) may call the manager_* functions.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// One scan of the dispatch directory at time `t`: refreshes
// dispatch_files_seen, then takes in, in listing order, every file listed for
// at least 1 s that is not temporary, not a working copy (".que",
// case-sensitive) and not awaiting its deletion in the outbox: ".ord" (any
// case) is loaded and, when accepted, copied to its ".que" working file and
// answered with ".acc"; ".ddd" (any case) deletes the order of its "Number"
// from outside and is answered ".dac" or ".dnc". Every taken file is copied
// to the "archive" subdirectory (".ord"/".ddd") and to each extra_copy_to
// directory, then deleted. The answers and copies are staged and, with the
// deletion, left as a job in the outbox for the caller to commit
// (manager_commit): nothing reaches the dispatch program before the state
// holding the taken file is saved. A file that cannot be read is logged and
// still archived and deleted; a refused order gets no answer. An order whose
// working copy or ".acc" cannot be written (the file vanished after it was
// read, the answer directory is not writable) is refused: logged, taken out
// of the queue, no working copy left. Failures of the archive and extra
// copies and of a delete request's answer are logged and the scan goes on;
// listing the directory may throw.
ManagerState manager_check_dir_dispatch(ManagerState state, double t, const std::string& directory);

// Loads the order file at `path` and appends it to the queue with its starting
// parameters. Refused (false, state unchanged apart from logging) when the id
// is already queued, when reading fails, or when the "Order" or "Recipe"
// section is missing; the reason is logged at error level. Accepted orders
// have `ffn` = `path`; the caller points it at the working copy. May store the
// recipe's "Batch_Moisture" as the recipe's default. Never throws for a bad file.
std::pair<ManagerState, bool> manager_load_order(ManagerState state, const std::string& path);

// Sets "Delay" to 2 on every material whose "Name" or "Long_Name" is
// "nanofiler" (logged at debug level); returns the list. Other entries and a
// value that is not a list pass unchanged.
Value hack_nanofiler_delay(Value materials);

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
