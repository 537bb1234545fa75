// The operator's actions on the queue: confirming an order for production
// (with or without the order dialog), the order dialog's results, the water
// correction buttons and entry, and dragging an order to another place. Each
// arrives as a message from the web side and runs on the loop thread, which
// owns the state; the functions take the state and return it.
//
// Every argument comes from a client on the plant network, so nothing a
// client sends may end the loop or put an impossible value into the state:
// a dialog member of the wrong kind is refused with one warning line and is
// stored neither on the order nor as a recipe default, and a produce without
// usable batch data does not happen. Each action that is carried out leaves
// one info line "action <name> on <id>: ..." naming what it changed.
#pragma once

#include <cstdint>
#include <string>

#include "dunralib/formats/value.hpp"
#include "dunramanager/messages.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// The operator's messages (messages.hpp), each carried out by its action
// below; a return or a delete by manager_return_order or
// manager_delete_order, with an "action" line when the order changed.
ManagerState carry_out(ManagerState state, const OrderProduce& m);
ManagerState carry_out(ManagerState state, const OrderReturn& m);
ManagerState carry_out(ManagerState state, const OrderDelete& m);
ManagerState carry_out(ManagerState state, const WaterCorrectionStep& m);
ManagerState carry_out(ManagerState state, const SetWaterCorrection& m);
ManagerState carry_out(ManagerState state, const OrderDialogResult& m);
ManagerState carry_out(ManagerState state, const OrderMoveTo& m);

// The order dialog closed with `result`, the code of a DialogResult (any
// other code only stores the data). Stores the dialog's values on the order
// and as the recipe's defaults, may set water_temperature_last and
// display_mode, carries out the result, and sets "water_correction" last.
// An id without order parameters is logged as a warning and changes nothing.
ManagerState manager_process_order_dialog_result(ManagerState state, const std::string& id,
                                                 std::int64_t result, const Value& data);

// Confirms the order for production: fixes its batch split (from `data`'s
// "batch_count", "batch_volume" and "batch_volume_last", or computed from
// the order's volume, the recipe's limit and the mixer when `data` is null
// or empty), makes it "ready", fixes its water correction and reorders the
// queue. Refused with a warning, state unchanged, when the split is not
// usable (count not a whole number >= 1, volume not a number > 0, last
// volume neither null nor a number >= 0) and for an order that is already
// in production or flagged "delete". An id not in the queue is logged as an
// error.
ManagerState manager_add_to_produce(ManagerState state, const std::string& id, const Value& data);

// Adds `delta` to the order's current water correction (its own, else the
// recipe's default, else 0) and sets the sum as below. An integer current
// value stays an integer.
ManagerState manager_inc_water_correction(ManagerState state, const std::string& id,
                                          std::int64_t delta);

// Sets the order's water correction and the recipe's default
// "water_correction" (when the recipe has a number). `value` must be a
// number; anything else is refused with a warning. Unknown ids change
// nothing.
ManagerState manager_set_water_correction(ManagerState state, const std::string& id,
                                          const Value& value);

// Moves the order towards `index` (insert-before) within its segment of the
// queue; an order that may not move, or is not queued, leaves the queue as
// it is.
ManagerState manager_order_queue_move_to(ManagerState state, const std::string& id,
                                         std::int64_t index);

// The order's water correction as it would be sent: its own, else the
// recipe's numeric default, else the integer 0; the kind (integer or not)
// is kept.
Number current_water_correction(const ManagerState& state, const OrderParameters& order);

}  // namespace dunra
