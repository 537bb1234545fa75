// The queue and plant displays: one map per queued order (label, colour,
// volume text, whether it may be dragged, seconds until it is finished) and
// whether the plant runs. The web service's stream thread builds both ten
// times a second from the published state and compares them with the last
// ones, so they use only stored values and the batch count, never the batch
// material computation. Pure: a state snapshot in, a new value out; any
// thread may call them.
#pragma once

#include <optional>

#include "dunralib/formats/value.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// One map per id of the queue, in queue order, with the keys "id",
// "vehicle_identification_number", "recipe_number", "recipe_name",
// "order_volume_str" ("8.00 m³"; the empty text for an order without a
// numeric `Volume`), "order_comment", "order_place", "water_correction",
// "text" (label: the vehicle number, else the order number, else the id,
// then the water correction truncated toward zero with its sign, as
// "4711 (-2)"), "state", "problems", "warnings", "color" ("#ff9999" with
// problems, else by state; null for a waiting order), "batch_count" (the
// fixed count or null), "consistency_history", "consistency_target_str",
// "movable", "until_finished_s" (null when unknown) and
// "batches_out_of_tolerance" (sequence numbers of the batches that left the
// batching tolerances; empty when none). Order fields that
// are missing are null. A queue id without order parameters gives a map
// with its id, the label of the id, no state and "movable" false. Never
// throws for missing or odd fields.
Value prepare_queue_display_data(const ManagerState& state);

// {"running": ..., "stop_after_batch": ...}: each null when no channel has
// reported the flag, else true when any reported `_operation` is 1 (any
// reported `_stop_after_batch` is true), else false.
Value prepare_plant_display_data(const ManagerState& state);

// Estimated seconds until the order is finished: the recipe's mixing and
// mixer opening durations summed (absent ones count 0), times the batches
// not yet completed (the fixed `batch_count`, else the split of its `Volume`
// by the batch volume limit with `mixer_volume`, less the distinct numbers
// of `batches_completed`, not below 0). Absent when the duration is not
// positive or the batch count cannot be known.
std::optional<double> until_finished_s(const OrderParameters& order,
                                       std::optional<double> mixer_volume);

}  // namespace dunra
