// Order intake: orders (".ord") and delete requests (".ddd") taken in from the
// dispatch directory, and the answers written back to the dispatch program.
// What becomes of a queued order (returns, deletions, the start-up clean-ups)
// is the order lifecycle's (order_lifecycle.hpp). Everything here works on a
// ManagerState passed in and returned; only the loop thread may call the
// manager_* functions.
#pragma once

#include <string>
#include <utility>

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

}  // namespace dunra
