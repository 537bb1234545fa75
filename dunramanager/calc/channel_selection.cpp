/*
 * Filters channel records into those free to take a batch request and those the plant has paused,
 * copying each match.
 */
#include "dunramanager/calc/channel_selection.hpp"

namespace dunra {

Dict<ChannelControl> get_free_channels(const Dict<ChannelControl>& channels) {
  Dict<ChannelControl> out;
  for (const auto& [name, ch] : channels)
    if (!ch.producing_fn && ch._operation == 1 && ch._stop_after_batch != true) out[name] = ch;
  return out;
}

Dict<ChannelControl> get_paused_channels(const Dict<ChannelControl>& channels) {
  Dict<ChannelControl> out;
  for (const auto& [name, ch] : channels)
    if (ch._operation && (*ch._operation == 0 || ch._stop_after_batch == true)) out[name] = ch;
  return out;
}

}  // namespace dunra
