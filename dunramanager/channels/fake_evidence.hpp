// Zeroed evidence files for a deleted order on plants whose dispatch program
// waits for an evidence pair of every batch: for each batch the plant did not
// complete, a ".be1" and one second later a ".be2" with zero weights go to
// the dispatch program, as if the order had ended with empty batches. The
// record builders are pure; stage_fake_evidence_files runs on the loop
// thread (called by the delete of an order), and the outbox that publishes
// its files blocks the loop 2 s per batch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/structure.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// The zeroed "Batch_Request" record of batch `sequence` at time `now`:
// "Date", "Time", "t" (whole seconds), "Sequence", "Total" `batch_count`,
// "Volume" 0.0, and for every recipe material with a name, in recipe order,
// `_k_orig`, `_type`, "Name", "Long_Name" (its own, else its silo's
// placement `name_long`), "Delay", "Bin" (silo_to_bin of its silo class and
// silo number when the silo is a structure node and the map is not empty),
// "Silo_Major", "Silo_Minor" (the placement's) and "Weight" 0.0.
Value gen_zeroed_batch_request(const Value& order, const Value& recipe, std::int64_t sequence,
                               std::int64_t batch_count, const Value& placements,
                               const StructureDict& structure, const SiloToBin& silo_to_bin,
                               double now);

// "t", "Date", "Time" of the request and per material its `_k_orig`, its
// "Humidity" when it has one, and "Weight" the integer 0.
Value zeroed_batch_evidence1_from_batch_request(const Value& request);

// "t", "Date", "Time" of the request.
Value batch_evidence2_from_batch_request(const Value& request);

// The entries of `map` whose key is in `keys`, in the map's order.
Value filter_by_key(const Value& map, const std::vector<std::string>& keys);

// For every sequence number 1..batch_count not in the order's
// `batches_completed`, ascending: stages man_dis_dir/<id>_<NN>.be1 (the
// working file with the zeroed request and first evidence) and ".be2" (the
// same with the second evidence) and returns the steps that publish them:
// ".be1", a pause of 1 s, ".be2", a pause of 1 s. Throws dunra::Error when
// the working file lacks "Order" or "Recipe", and what the file operations
// throw; files staged for earlier batches stay (their steps are lost).
// Precondition: `id` is in order_params.
std::vector<OutboxStep> stage_fake_evidence_files(const ManagerState& state, const std::string& id,
                                                  std::int64_t batch_count, double now);

}  // namespace dunra
