// The journal lines of batch evidence files: for a first evidence the batch
// as requested and as dosed, material by material, with the deviations
// judged against the batching tolerances; for a second evidence the
// completed batch's consistency and mixing time. The files are read
// leniently, so that a file the manager cannot take in still leaves a line
// saying what was missing. Pure; called by the loop thread.
#pragma once

#include <string>

#include "dunralib/formats/value.hpp"
#include "dunramanager/journal/evidence_file.hpp"
#include "dunramanager/journal/tolerances.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// The "dosed" line of the first evidence `file` taken in at time `t`:
// "kind", "date", "time", "t", "file", "order_id", "order_number",
// "recipe_number", "recipe_name", "sequence", "total", "volume",
// "water_correction" and "consistency_target" as the request sent them,
// "tolerance_set", "materials" (per material "key", "name", "type", "silo",
// "requested", "dosed", "correction" (applied to this batch, from the
// order's error_cor), "deviation_kg", "deviation_pct", "tolerance_pct",
// "verdict": "ok", "out", or what was missing), "out_of_tolerance" (how many
// materials are out) and "problems" (texts naming what could not be read or
// found; empty when none). Values that cannot be known are null. Never
// throws for the file's sake.
Value dosed_batch_line(const ManagerState& state, const EvidenceFile& file,
                       const BatchTolerances& tolerances, double t);

// The "completed" line of the second evidence `file` taken in at `t`:
// "kind", "date", "time", "t", "file", "order_id", "order_number",
// "recipe_number", "recipe_name", "sequence", "total", "volume" (the
// evidence's, else the request's), "consistency", "mixing_duration",
// "problems". Never throws for the file's sake.
Value completed_batch_line(const ManagerState& state, const EvidenceFile& file, double t);

}  // namespace dunra
