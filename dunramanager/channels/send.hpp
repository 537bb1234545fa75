// Sending batch requests: on every tick the sending pass gives each free
// control channel the next batch of the first order due, starting the
// production of a confirmed order with a ".std" notice to the dispatch
// program, and writes the request into the channel so the control program
// only ever sees it whole. Only the loop thread calls these; they change the
// state passed in and write files into the channel and dispatch directories.
//
// A sent batch is made durable before its request appears under the final
// name: the state is saved with the sequence number in `batches_sent` first,
// so a crash can lose a batch but never dose one twice.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/outbox.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// The batch request file of a sequence number: path_to + "/" + id + "_" +
// the number with at least two digits + ".brq" (A12_07.brq, A12_112.brq).
std::string batch_request_path(const std::string& path_to, const std::string& id,
                               std::int64_t sequence);

// The consistency target of a history of (consistency, time) pairs at `now`:
// the present, non-zero consistencies no older than 365 days, sorted, less
// one lowest and one highest, averaged. Absent when nothing is left (fewer
// than three usable values). Example: 40, 42, 44, 46 -> 43.0.
std::optional<double> calc_consistency_target(const std::vector<ConsistencyPair>& history,
                                              double now);

// The problems and warnings of the queued order `id` for sending on
// `channel` (its recycled-water flag, the plant data of the state, the batch
// volume limit of recipe, mixer and the order's override).
// Precondition: `id` is in order_params.
std::pair<std::vector<std::string>, std::vector<std::string>> manager_get_problems_and_warnings(
    const ManagerState& state, const std::string& id, const ChannelControl& channel);
// Stores them as the order's `problems` and `warnings`. `channel` must not
// be a record of the state that is moved in.
ManagerState manager_fill_problems_and_warnings(ManagerState state, const std::string& id,
                                                const ChannelControl& channel);

// Logs "starting productions of <id>" and sets the order "production".
ManagerState manager_start_production(ManagerState state, const std::string& id);

// Stages a copy of the order's working file as man_dis_dir/<id>.std and
// leaves its publication to the outbox. Throws dunra::Error when the copy
// cannot be staged.
void send_production_start_file(ManagerState& state, const std::string& id);

// Computes and writes the next batch request of order `id` into `channel`
// at time `now` (the "Date", "Time" and "t" of the request), then records it:
// `batches_sent`, `error_cor` of the sequence number, the channel's
// `producing_fn`. When every batch is sent already, only marks the channel
// busy with the order (logged as a warning). The request is written as
// "<final name>_"; the state that records the batch is committed
// (manager_commit with `sinks`: saved, the outbox run); only then is the file
// renamed to its final name. Throws on a calculation or file failure; the
// state returned by a throw is not used. A batch recorded by the save whose
// rename then failed is saved again as unsent before the throw.
std::pair<ManagerState, ChannelControl> manager_send_next_batch_request(
    ManagerState state, const std::string& id, const std::string& channel_name,
    ChannelControl channel, const ShmMap& shm, double now, const OutboxSinks& sinks);

// Start-up, before the clean-ups: every file "<id>_<NN>.brq_" in the
// directories `to_dirs` is a batch request the control program never saw
// (the rename to its final name is the last step of sending). When the
// state counts that batch as sent, it is made unsent again (logged as a
// warning, its correction map dropped); the file is removed either way.
// Failures to list a directory or remove a file are logged.
ManagerState manager_recover_unpublished_batch_requests(ManagerState state,
                                                        const std::vector<std::string>& to_dirs);

// The problems and warnings of the queued orders from earlier sending
// passes, kept by the loop thread from tick to tick: an idle queue is checked
// once a second, and most orders have not changed since the last look. A
// result is reused only while everything the checks read is the same as when
// it was made (compared as same_saved_fields compares): the order's fields
// but its problems and warnings, the channel's recycled-water flag, and every
// field of the state that same_check_world compares.
class OrderCheckCache {
 public:
  using Result = std::pair<std::vector<std::string>, std::vector<std::string>>;

  // Starts a pass over `state`: forgets every result when a field of
  // same_check_world changed since the last pass, and the results of orders
  // no longer in the state. The pass must not change those fields.
  void begin_pass(const ManagerState& state);
  // The result for order `id` (which must be in the state) on a channel with
  // the recycled-water flag `recycled`: the one kept when the order's inputs
  // are the same, else what `compute` returns, which is kept. A throw from
  // `compute` passes through and nothing is kept.
  const Result& get(const ManagerState& state, const std::string& id, bool recycled,
                    const std::function<Result()>& compute);

 private:
  struct Entry {
    OrderParameters inputs;  // the order as checked, without its results
    Result result;
  };
  std::optional<ManagerState> world_;  // the fields of same_check_world at the last pass
  std::map<std::pair<std::string, bool>, Entry> entries_;
};

// One sending pass (each free channel, in order, walks the queue to its
// first candidate). A failure for one order or channel is logged with their
// names, gives the order the problem "{batch_request_failed}: <reason>"
// and the pass goes on with the next channel; nothing is thrown. With
// `cache` the checks of unchanged orders are taken from it (and it is kept
// up to date); the result is the same as without.
ManagerState manager_try_send_batch_requests(ManagerState state, const ShmMap& shm, double now,
                                             const OutboxSinks& sinks = {},
                                             OrderCheckCache* cache = nullptr);

}  // namespace dunra
