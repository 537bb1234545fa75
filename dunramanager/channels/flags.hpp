// The plant's operating flags of a control channel (runs, stop after batch,
// recycled water disabled) read from shared memory into the channel record,
// and the water correction of the order in production written back. The
// loop thread calls these once per tick; it alone uses the shared-memory map.
// An item that is missing or of the wrong kind never stops the loop: the
// channel is then not free, and the condition is logged once per change.
#pragma once

#include <string>
#include <utility>

#include "dunralib/plant/shm_map.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// Reads MEMSH_G_Operation (an integer item: `_operation`),
// MEMSH_G_Stop_After_Batch (a text item: `_stop_after_batch` true when its
// bytes are not empty, so "0" stops too) and MEMSH_MA_RecycledWater_disabled
// (non-empty text or non-zero number) into `channel`. A missing or
// non-integer operation item leaves `_operation` absent; a missing or
// non-text stop item sets `_stop_after_batch`; either way the channel is not
// free. A missing recycled-water item reads as false. `name` is the channel's
// name for the log. Never throws for the items' sake.
std::pair<ManagerState, ChannelControl> manager_check_channel_control_shared_memory(
    ManagerState state, const std::string& name, ChannelControl channel, const ShmMap& shm);

// The water correction of the first order of the queue in state "production"
// (its own, else the recipe's default, else 0), or 0.0 with none in
// production; written as a number to MEMSH_MA_Water_Correction. A missing or
// unwritable item is logged once per change, never thrown.
void manager_write_water_correction_to_shared_memory(const ManagerState& state, ShmMap& shm);

// The value written by the function above.
double water_correction_for_shared_memory(const ManagerState& state);

}  // namespace dunra
