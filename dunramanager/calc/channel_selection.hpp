// Which control channels may take a batch request now, and which the plant has
// paused, from each channel's record and the operating flags the tick last
// read from shared memory. The sending pass and the displays use these; they
// read only their argument and any thread may call them.
#pragma once

#include "dunramanager/dict.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// The channels, in their order, that have no `producing_fn`, whose
// `_operation` is 1 and whose `_stop_after_batch` is not true.
Dict<ChannelControl> get_free_channels(const Dict<ChannelControl>& channels);

// The channels, in their order, whose `_operation` is 0 or whose
// `_stop_after_batch` is true. A channel whose `_operation` is absent (its
// flags were never read) is neither free nor paused.
Dict<ChannelControl> get_paused_channels(const Dict<ChannelControl>& channels);

}  // namespace dunra
