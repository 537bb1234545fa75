// Batch evidence taken in from a control channel's return directory: a first
// evidence (".be1") counts its batch as dosed, keeps the weighing errors and
// dosed weights for the correction of later batches and frees the channel; a
// second evidence (".be2") counts its batch as completed and records its
// consistency for later consistency targets. Every file of the directory is
// archived, passed on to the dispatch program and deleted. Only the loop
// thread calls these; they change the state passed in.
#pragma once

#include <string>
#include <utility>

#include "dunralib/formats/value.hpp"
#include "dunramanager/journal/evidence_file.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

class BatchJournal;

// One scan of the channel's `path_from` at tick time `t`: refreshes
// `files_seen`, then takes every non-temporary file listed for at least 1 s:
// ".be1" / ".be2" (any case) are read once, get their water correction fixed
// in place and are taken in; a ".be1" always frees the channel, a ".be2"
// when it was also taken as the first evidence. Each file is then
// safe-copied into path_from/archive, man_dis_dir and every non-empty
// extra_copy_to entry and deleted. A file that cannot be read (not INI, a
// section or the order missing) is logged with its name and still copied and
// deleted; a copy or delete that fails is logged; a directory that cannot be
// listed is logged once per change and the channel is left as it was. Never
// throws for the files' sake. With a `journal`, each evidence also leaves its
// batch lines as journal steps of its outbox job; null keeps no journal.
std::pair<ManagerState, ChannelControl> manager_check_channel_control(ManagerState state,
                                                                      const std::string& name,
                                                                      ChannelControl channel,
                                                                      double t,
                                                                      const BatchJournal* journal);

// Takes in the first evidence `file`: the order of its "Number" gets
// the batch's sequence in `batches_dosed` and its statistics updated. An
// evidence without "Order" or naming no queued order is logged at error level
// and changes nothing; a batch already dosed is logged ("i already have batch
// N") and changes nothing. Throws dunra::Error (or the readers' errors) when
// the file is not readable INI or lacks "Batch_Request", "Batch_Evidence1" or
// the request's "Sequence"; the state passed in is then lost to the caller,
// who must pass a copy it can keep.
ManagerState manager_load_be1(ManagerState state, const EvidenceFile& file);

// Takes in the second evidence `file` at time `t`: the batch goes to
// `batches_completed`, its "Consistency" to the order's history and, under
// the recipe's number and the batch volume with two decimals, to
// consistency_history_by_recipe_and_volume (last 10 pairs kept). A batch not
// yet dosed is first taken in as a first evidence; the result is then 1,
// else 0. Unknown orders as for manager_load_be1 (result 0). Throws like
// manager_load_be1, also for a missing "Batch_Evidence2" or "Recipe".
std::pair<ManagerState, int> manager_load_be2(ManagerState state, const EvidenceFile& file,
                                              double t);

// `last_error` becomes `error`; every value of `correction`, then of `error`,
// is added to `total_error` by key; every evidence material's numeric
// "Weight" is added to `stats` under its `_k_orig`. Absent maps start empty.
OrderParameters update_order_params_stats(OrderParameters order, const Value& evidence1,
                                          const NumberMap& error, const NumberMap& correction);

}  // namespace dunra
