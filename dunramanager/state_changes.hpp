// What changed between two states, as the loop decides by it: a save when
// the state file would hold something else, a publish when a reader would
// see something else, and the order checks made again only when what they
// read changed. Pure functions; any thread may call them.
#pragma once

#include "dunramanager/state.hpp"

namespace dunra {

// True when the state file would hold the same for `a` and `b`: every public
// field compared as its text would show it (an integer never equals a float,
// -0.0 never equals 0.0, NaN equals NaN). Maps and objects compare in their
// stored order, so a mere change of order counts as a change; a false "changed"
// costs one save, a false "same" would lose one. Cheaper than the text: no
// copies, no allocations.
bool same_saved_fields(const ManagerState& a, const ManagerState& b);

// True when every private field but `_t_last_check` is the same in `a` and
// `b`, compared as same_saved_fields compares. With same_saved_fields: a
// reader of the published state would see the same in both (`_t_last_check`,
// the time of the last look at the plant data, moves every tick and no
// reader shows it).
bool same_shown_private_fields(const ManagerState& a, const ManagerState& b);

// The inputs of the order checks outside the order and its channel: every
// field of the state, public and private, but the queue, the orders, the
// channels, the dispatch listing, the consistency history, `display_mode`
// and `_t_last_check`, which the checks never read. same_check_world compares
// them as same_saved_fields does; check_world_of copies them into a fresh
// state (the other fields at their defaults).
bool same_check_world(const ManagerState& a, const ManagerState& b);
ManagerState check_world_of(const ManagerState& s);

// True when the orders agree, as same_saved_fields compares, on every field
// but `problems` and `warnings` (what the checks produce).
bool same_check_inputs(const OrderParameters& a, const OrderParameters& b);

}  // namespace dunra
