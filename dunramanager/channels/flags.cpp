/*
 * Per-tick mapping between a channel's shared-memory items and its ChannelControl record, plus the
 * write-back of the water correction. Each flag read goes through read_item, which logs a missing
 * item once per change under a key of channel and item, and clears that key once the item is back.
 * A wrong kind is logged under a separate key, so the two conditions are reported and cleared
 * independently. A missing or wrong operation or stop item leaves the channel not free, while the
 * recycled-water item quietly defaults to false.
 */
#include "dunramanager/channels/flags.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "dunralib/runtime/logging.hpp"
#include "dunramanager/calc/water.hpp"
#include "dunramanager/channels/change_log.hpp"

namespace dunra {
namespace {

constexpr const char* kOperation = "MEMSH_G_Operation";
constexpr const char* kStopAfterBatch = "MEMSH_G_Stop_After_Batch";
constexpr const char* kRecycledWaterDisabled = "MEMSH_MA_RecycledWater_disabled";
constexpr const char* kWaterCorrection = "MEMSH_MA_Water_Correction";

// The item's value, or null (logged once per change under the channel's key)
// when the table has no such item.
Value read_item(const ShmMap& shm, const std::string& channel, const char* item) {
  const std::string key = fmt::format("shm {} {}", channel, item);
  if (!shm.contains(item)) {
    log_on_change(key, LogLevel::kError,
                  fmt::format("shared memory item {} missing, channel {} is not free", item,
                              channel));
    return nullptr;
  }
  clear_logged(key);
  return shm.read(item);
}

// Log key for wrong-kind reports; it is cleared only when the item is next read with the expected
// kind.
std::string kind_key(const std::string& channel, const char* item) {
  return fmt::format("shm kind {} {}", channel, item);
}

void wrong_flag_kind(const std::string& channel, const char* item, const Value& v) {
  log_on_change(kind_key(channel, item), LogLevel::kError,
                fmt::format("shared memory item {} holds {}, not the expected kind; channel {} "
                            "is not free",
                            item, v.dump(), channel));
}

}  // namespace

std::pair<ManagerState, ChannelControl> manager_check_channel_control_shared_memory(
    ManagerState state, const std::string& name, ChannelControl channel, const ShmMap& shm) {
  // Null here means the item is missing and was already logged by read_item, so only a present
  // item of another kind gets the kind report.
  const Value op = read_item(shm, name, kOperation);
  if (op.is_number_integer()) {
    clear_logged(kind_key(name, kOperation));
    channel._operation = op.get<std::int64_t>();
  } else {
    if (!op.is_null()) wrong_flag_kind(name, kOperation, op);
    channel._operation.reset();
  }

  const Value stop = read_item(shm, name, kStopAfterBatch);
  if (stop.is_string()) {
    clear_logged(kind_key(name, kStopAfterBatch));
    // Any byte makes the text non-empty in cp1250 as well, so the raw bytes
    // decide: "0" stops like "1".
    channel._stop_after_batch = !stop.get<std::string>().empty();
  } else {
    if (!stop.is_null()) wrong_flag_kind(name, kStopAfterBatch, stop);
    // A missing or wrong item fails toward stopping: true keeps the channel from counting as free.
    channel._stop_after_batch = true;
  }

  // Not a reason to hold the channel: without the item recycled water counts
  // as allowed, as on plants that have none.
  const Value rw = shm.get(kRecycledWaterDisabled, nullptr);
  // Text counts as set when it is non-empty, and a number when it is non-zero; 0.0, "" and any
  // other kind all mean recycled water is allowed.
  if (rw.is_string())
    channel._recycled_water_disabled = !rw.get<std::string>().empty();
  else if (rw.is_number())
    channel._recycled_water_disabled = rw.get<double>() != 0.0;
  else
    channel._recycled_water_disabled = false;
  return {std::move(state), std::move(channel)};
}

double water_correction_for_shared_memory(const ManagerState& state) {
  // Queue order decides: the first id that has parameters in state production supplies the value.
  // Ids without parameters are skipped, and a queue with no order in production gives 0.0.
  for (const auto& id : state.queue) {
    const auto it = state.order_params.find(id);
    if (it == state.order_params.end() || it->second.state != OrderState::kProduction) continue;
    return get_water_correction_op(state, it->second);
  }
  return 0.0;
}

void manager_write_water_correction_to_shared_memory(const ManagerState& state, ShmMap& shm) {
  const double value = water_correction_for_shared_memory(state);
  const std::string key = fmt::format("shm write {}", kWaterCorrection);
  // A failed write is logged once per change and swallowed, so the tick goes on; the next
  // successful write clears the logged state.
  try {
    shm.write(kWaterCorrection, Value(value));
    clear_logged(key);
  } catch (const std::exception& e) {
    log_on_change(key, LogLevel::kError,
                  fmt::format("cannot write {}: {}", kWaterCorrection, e.what()));
  }
}

}  // namespace dunra
