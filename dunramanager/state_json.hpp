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
