// The state records as JSON values: the form the state file holds (and the
// start-up log shows), and the checked reading back of that form. The state
// file's exact text and its save and load are in state_file.hpp.
// Pure functions on values the caller owns; any thread may call them.
#pragma once

#include <string>

#include "dunramanager/state.hpp"
#include "dunralib/formats/value.hpp"

namespace dunra {

Value to_value(const ChannelControl& c);
Value to_value(const OrderParameters& o);  // "error_cor" keys in numeric order
Value to_value(const Configuration& cfg);

// The public fields of the state, each nested record with all its fields, in
// field order. With `with_private` the private fields follow (for the log).
Value manager_state_to_value(const ManagerState& s, bool with_private = false);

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

// Rebuilds the state from the state file's object: order entries without
// "_order" or "_recipe" are dropped, the obsolete members "water_corrections"
// and "batch_moistures" move into "defaults_by_recipe" (logged at info level),
// members that name no public field are ignored, and a member of the wrong
// kind (an integer is accepted for a number) is logged as a warning and
// ignored, its field keeping its default. Throws dunra::Error when the text
// is not an object, "dis_man_dir" or "man_dis_dir" is missing or not a text,
// or an obsolete member cannot be moved.
ManagerState manager_state_from_value(Value doc);

// Sets the Configuration field called `name` from `value` as the Hjson gives
// it and answers true; answers false when no field has that name. Throws
// dunra::Error naming the member when the value is of the wrong kind for the
// field (a boolean field takes only true or false, a list only a list).
bool set_configuration_member(Configuration& cfg, const std::string& name, const Value& value);

}  // namespace dunra
