/*
 * Sending batch requests to the control program, and the bookkeeping around it.
 * manager_try_send_batch_requests walks the free channels and the queue, computing each order's
 * problems and warnings (memoised within a pass and, through OrderCheckCache, across passes), and
 * sends for the first candidate with neither problems nor a sent but undosed batch.
 * manager_send_next_batch_request builds the request and stages it under a name with a trailing
 * underscore. It commits the state with the batch marked sent, and only then renames the file into
 * place. At start-up, manager_recover_unpublished_batch_requests undoes that marking for staged
 * files left behind. State is passed by value and returned, so a failure leaves the caller's copy
 * as it was.
 */
#include "dunramanager/channels/send.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/number_format.hpp"
#include "dunralib/formats/records.hpp"
#include "dunralib/plant/file_exchange.hpp"
#include "dunralib/runtime/crash_point.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunralib/runtime/prague_clock.hpp"
#include "dunramanager/calc/batch_request.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/calc/capacity.hpp"
#include "dunramanager/calc/channel_selection.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/calc/water.hpp"
#include "dunramanager/channels/file_fixups.hpp"
#include "dunramanager/state_changes.hpp"
#include "dunramanager/state_json.hpp"

namespace dunra {
namespace {

namespace fs = std::filesystem;

// History entries older than this many seconds before now are ignored by calc_consistency_target.
constexpr double kConsistencyMaxAge = 31536000.0;  // 365 days

// The recipe's stored default `field`, or null.
Value send_recipe_default(const ManagerState& state, const OrderParameters& o, const char* field) {
  // A recipe without a Number has no stored defaults, so every default then reads null.
  const Value& number = (*o._recipe)["Number"];
  if (number.is_null()) return nullptr;
  return member(recipe_defaults(state, number), field);
}

// The order's water correction as it was set: its own (integer or number as
// stored), else the recipe's default, else the integer 0.
Value water_correction_value(const ManagerState& state, const OrderParameters& o) {
  if (o.water_correction) return o.water_correction->to_value();
  const Value def = send_recipe_default(state, o, "water_correction");
  if (def.is_number()) return def;
  return 0;
}

// Key into the consistency history; an empty result, from a missing Number or one of another kind,
// means no history is looked up.
std::string recipe_number_text(const OrderParameters& o) {
  const Value& n = (*o._recipe)["Number"];
  if (n.is_string()) return n.get<std::string>();
  if (n.is_number_integer()) return std::to_string(n.get<std::int64_t>());
  return {};
}

// Second key of the consistency history, with two decimals: 1.5 becomes "1.50".
std::string volume_text(double volume) { return fmt::format("{:.2f}", volume); }

// Python-like rendering for the debug lines the plant's engineers know.
std::string py_list(const std::optional<std::vector<std::string>>& names) {
  // {"A","B"} renders as ['A', 'B'], and an absent list as None.
  if (!names) return "None";
  std::string out = "[";
  for (std::size_t i = 0; i < names->size(); ++i)
    out += (i ? ", '" : "'") + (*names)[i] + "'";
  return out + "]";
}

// A ready order, or one in production with a known batch count and at least one sequence not yet
// sent.
bool is_candidate(const OrderParameters& o) {
  if (o.state == OrderState::kReady) return true;
  return o.state == OrderState::kProduction && o.batch_count &&
         !get_batches_not_sent(o.batch_count, o.batches_sent).empty();
}

// True when some sent sequence is not among the dosed ones; the sending loop then stops at this
// order and waits.
bool has_sent_undosed(const OrderParameters& o) {
  for (auto s : o.batches_sent)
    if (std::find(o.batches_dosed.begin(), o.batches_dosed.end(), s) == o.batches_dosed.end())
      return true;
  return false;
}

// The failure's own message, for the operator's problem line.
std::string failure_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The "Batch_Request" record in the key order the control program expects;
// absent values are written as empty text.
Value build_request(const ManagerState& state, const OrderParameters& o, std::int64_t sequence,
                    double volume, const Value& materials, const Value& more_data,
                    std::optional<double> target, double now) {
  // Date and Time come from the same instant as "t", which is floored to whole seconds.
  const PragueDateTime dt = prague_date_time(now);
  Value r = Value::object();
  r["Date"] = dt.date;
  r["Time"] = dt.time;
  r["Sequence"] = sequence;
  r["Batch_Moisture"] = send_recipe_default(state, o, "batch_moisture");
  r["Total"] = o.batch_count ? Value(*o.batch_count) : Value(nullptr);
  r["Volume"] = volume;
  // Written as 1 or 0, with an unset mode counting as 0.
  r["ContinuousMode"] = o.continuous_mode.value_or(false) ? 1 : 0;
  r["Batch_Volume_Limit"] = to_value(o.batch_volume_limit_override);
  r["Water_Correction"] = water_correction_value(state, o);
  r["Water_Temperature"] = to_value(o.water_temperature);
  r["Water_Temperature_Calculated"] = member(more_data, "water_final_temperature");
  r["materials"] = materials;
  r["t"] = static_cast<std::int64_t>(std::floor(now));
  r["Consistency_Target"] = target ? Value(*target) : Value(nullptr);
  return r;
}

}  // namespace

std::string batch_request_path(const std::string& path_to, const std::string& id,
                               std::int64_t sequence) {
  // The sequence is zero-padded to two digits: id "A7" with sequence 3 gives <path_to>/A7_03.brq.
  // The staged name adds "_", and recovery parses that form.
  return fmt::format("{}/{}_{:02}.brq", path_to, id, sequence);
}

std::optional<double> calc_consistency_target(const std::vector<ConsistencyPair>& history,
                                              double now) {
  std::vector<double> values;
  for (const auto& p : history) {
    // Zero or missing consistency readings are skipped, as are readings older than
    // kConsistencyMaxAge.
    if (!p.consistency || p.consistency->value() == 0.0) continue;
    if (p.time.value() < now - kConsistencyMaxAge) continue;
    values.push_back(p.consistency->value());
  }
  std::sort(values.begin(), values.end());
  // Fewer than three usable values give no target. Otherwise the lowest and highest are dropped
  // and the rest averaged: 4, 5, 7, 20 gives (5+7)/2 = 6.
  if (values.size() < 3) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 1; i + 1 < values.size(); ++i) sum += values[i];
  return sum / static_cast<double>(values.size() - 2);
}

std::pair<std::vector<std::string>, std::vector<std::string>> manager_get_problems_and_warnings(
    const ManagerState& state, const std::string& id, const ChannelControl& channel) {
  const OrderParameters& o = state.order_params.at(id);
  // In continuous mode the mixer volume plays no part in the batch volume limit.
  const auto mixer =
      o.continuous_mode.value_or(false) ? std::nullopt : get_mixer_volume(state.plant->structure());
  std::optional<double> override_limit;
  if (o.batch_volume_limit_override) override_limit = o.batch_volume_limit_override->value();
  const auto limit = calc_batch_volume_limit(o._recipe.record(), mixer, override_limit);
  const OrderBatchSettings order{.recycled_water_disabled = channel._recycled_water_disabled,
                                 .banned_waters = o.banned_waters};
  ProblemsAndWarnings pw = find_problems_and_warnings(
      plant_context(state), o, recipe_defaults(state, (*o._recipe)["Number"]), order, limit);
  return {std::move(pw.problems), std::move(pw.warnings)};
}

ManagerState manager_fill_problems_and_warnings(ManagerState state, const std::string& id,
                                                const ChannelControl& channel) {
  auto [problems, warnings] = manager_get_problems_and_warnings(state, id, channel);
  OrderParameters& o = state.order_params.at(id);
  o.problems = std::move(problems);
  o.warnings = std::move(warnings);
  return state;
}

ManagerState manager_start_production(ManagerState state, const std::string& id) {
  spdlog::debug("starting productions of {}", id);
  state.order_params.at(id).state = OrderState::kProduction;
  return state;
}

void send_production_start_file(ManagerState& state, const std::string& id) {
  const OrderParameters& o = state.order_params.at(id);
  const fs::path notice = fs::path(state.settings.man_dis_dir) / (id + ".std");
  spdlog::info("copying {} to {}", o.ffn, notice.string());
  // The copy of the order file to <id>.std is only queued as an outbox job; it goes out with a
  // later commit.
  state.outbox.push_back(
      OutboxJob{.kind = "send", .what = id, .steps = {stage_copy(o.ffn, notice)}});
}

std::pair<ManagerState, ChannelControl> manager_send_next_batch_request(
    ManagerState state, const std::string& id, const std::string& channel_name,
    ChannelControl channel, const ShmMap& /*shm*/, double now, const OutboxSinks& sinks) {
  spdlog::debug("send_next_batch_request for {}", id);
  const OrderParameters& o = state.order_params.at(id);
  const auto unsent = get_batches_not_sent(o.batch_count, o.batches_sent);
  // With nothing left to send, the channel is still claimed for this order and no file is written.
  if (unsent.empty()) {
    spdlog::warn("no more batches to send, doing nothing and assuming channel is this order");
    channel.producing_fn = id;
    return {std::move(state), std::move(channel)};
  }
  // The first of the unsent sequences becomes this request's sequence.
  const std::int64_t sequence = *unsent.begin();
  // Only the last batch uses batch_volume_last, and only when it is set and non-zero. With 5
  // batches of 2.0 and a last of 1.2, sequence 5 sends 1.2 and the others send 2.0. Without a
  // batch volume, the volume is 0.0.
  const bool last_differs = o.batch_volume_last && o.batch_volume_last->value() != 0.0;
  const double volume = (o.batch_count && sequence == *o.batch_count && last_differs)
                            ? o.batch_volume_last->value()
                            : (o.batch_volume ? o.batch_volume->value() : 0.0);

  spdlog::debug("recycled_water_disabled is {}", channel._recycled_water_disabled ? "True" : "False");
  spdlog::debug("banned_waters is {}", py_list(o.banned_waters));

  const Value solids = send_recipe_default(state, o, "solids_correction");
  std::optional<double> target_temperature;
  if (o.water_temperature) target_temperature = o.water_temperature->value();
  const BatchInputs in = batch_inputs(
      plant_context(state), *o._recipe, volume,
      {.water_correction = get_water_correction_op(state, o),
       .solids_correction =
           solids.is_number() ? std::optional<double>(solids.get<double>()) : std::nullopt,
       .target_temperature = target_temperature,
       .recycled_water_disabled = channel._recycled_water_disabled,
       .banned_waters = o.banned_waters});
  // Materials come from the recipe at this volume; this order's per-material error correction is
  // then applied before they become the record.
  Batch batch = gen_next_batch_request_materials(in);
  const NumberMap correction =
      gen_next_batch_request_materials_cor(*o._recipe, o, o.batch_count, o.batch_correction);
  apply_material_error_correction(batch.records, correction);
  Value materials = to_value(batch.records);
  // Applied only when the setting is on, and after the error correction.
  if (state.settings.quirk_same_bin_but_different_delay)
    fix_same_bin_but_different_delay(materials, state.plant->structure());

  const std::string recipe_number = recipe_number_text(o);
  const std::string vtext = volume_text(volume);
  std::vector<ConsistencyPair> history;
  // History is looked up by recipe number, then by volume text; no match leaves it empty, which
  // gives no target.
  if (const auto r = state.consistency_history_by_recipe_and_volume.find(recipe_number);
      !recipe_number.empty() && r != state.consistency_history_by_recipe_and_volume.end())
    if (const auto h = r->second.find(vtext); h != r->second.end()) history = h->second;
  const auto target = calc_consistency_target(history, now);
  spdlog::debug("consistency target for recipe {} and volume {} is {}", recipe_number, vtext,
                target ? format_float(*target) : "None");

  const Value request =
      build_request(state, o, sequence, volume, materials, to_value(batch.water), target, now);

  // The control program takes only complete files under their final name:
  // the request is finished under P_ and renamed into place last, in the
  // same directory, so a P_ still there after a kill proves the plant never
  // saw it (the start-up then counts the batch as unsent again).
  const std::string final_path = batch_request_path(channel.path_to, id, sequence);
  const std::string tmp_path = final_path + "_";
  try {
    copy_safe(o.ffn, tmp_path);
    spdlog::info("writing batch request to {}", tmp_path);
    batch_request_to_ini_f(request, tmp_path);
    hack_fill_batch_request_keys(tmp_path);
  } catch (...) {
    remove_quietly(tmp_path);
    throw;
  }
  crash_point("send.stage.after");

  // The state before the batch is marked sent, kept to restore the books if the rename fails.
  const ManagerState before = state;
  {
    OrderParameters& op = state.order_params.at(id);
    op.batches_sent.push_back(sequence);
    // The applied correction is stored per sequence; recovery erases it together with the sent
    // mark.
    op.error_cor[sequence] = correction;
    op._consistency_target_str =
        target ? std::optional<std::string>(fmt::format("{:.1f}", *target)) : std::nullopt;
  }
  channel.producing_fn = id;
  // The batch counts as sent in the saved state before the control program
  // can see it; the commit also publishes what waits in the outbox (the
  // production start notice of this order).
  {
    // The commit runs on a copy that carries the updated channel. Only that copy's outbox is taken
    // back, so the returned state holds what the commit left in it.
    ManagerState durable = state;
    durable.channels_control[channel_name] = channel;
    try {
      manager_commit(durable, sinks, "send");
    } catch (...) {
      // A failed commit leaves the batch unsent in the saved state, so the staged file goes and
      // the caller's unchanged state stands.
      remove_quietly(tmp_path);
      throw;
    }
    state.outbox = std::move(durable.outbox);
  }
  spdlog::info("renaming {} to {}", tmp_path, final_path);
  crash_point("send.publish.before");
  std::error_code ec;
  fs::rename(tmp_path, final_path, ec);
  if (ec) {
    remove_quietly(tmp_path);
    // Unsent again in the books, which then match the plant's directory.
    ManagerState unsent = before;
    // The outbox is the one from after the commit, so jobs the commit already handled are not
    // restored.
    unsent.outbox = state.outbox;
    // Without a save sink nothing is rewritten on disk. The throw still reaches the caller, whose
    // own copy never had the batch marked sent.
    if (sinks.save) sinks.save(unsent);
    throw Error("cannot rename " + tmp_path + " to " + final_path + ": " + ec.message());
  }
  crash_point("send.publish.after");
  return {std::move(state), std::move(channel)};
}

ManagerState manager_recover_unpublished_batch_requests(ManagerState state,
                                                        const std::vector<std::string>& to_dirs) {
  // Directories are de-duplicated and empty ones skipped, so a directory shared by channels is
  // scanned once.
  std::vector<std::string> dirs;
  for (const auto& d : to_dirs)
    if (!d.empty() && std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
  for (const auto& dir : dirs) {
    std::vector<std::string> names;
    try {
      names = list_regular_files(dir);
    } catch (const std::exception& e) {
      spdlog::error("cannot list channel directory {}: {}", dir, e.what());
      // An unlistable directory is logged and skipped, and the other directories are still
      // scanned.
      continue;
    }
    for (const auto& name : names) {
      constexpr std::string_view kExt = ".brq_";
      if (!name.ends_with(kExt)) continue;
      // "A7_03.brq_" gives stem "A7_03", order id "A7" and sequence 3. The split is at the last
      // underscore, so an id may itself contain underscores.
      const std::string stem = name.substr(0, name.size() - kExt.size());
      const auto sep = stem.rfind('_');
      std::int64_t sequence = 0;
      const char* digits = stem.data() + (sep == std::string::npos ? 0 : sep + 1);
      const auto [end, ec] = std::from_chars(digits, stem.data() + stem.size(), sequence);
      const std::string path = dir + "/" + name;
      // Only a well-formed name of a known order whose sequence is marked sent changes the books;
      // every ".brq_" file is removed below either way.
      if (sep != std::string::npos && ec == std::errc() && end == stem.data() + stem.size()) {
        const auto it = state.order_params.find(stem.substr(0, sep));
        if (it != state.order_params.end()) {
          OrderParameters& o = it->second;
          if (std::find(o.batches_sent.begin(), o.batches_sent.end(), sequence) !=
              o.batches_sent.end()) {
            spdlog::warn(
                "batch request {} never reached the control program, batch {} of {} "
                "counts as not sent again",
                path, sequence, it->first);
            // The sent mark and the stored error correction are dropped together, so the next send
            // repeats this batch.
            std::erase(o.batches_sent, sequence);
            o.error_cor.erase(sequence);
          }
        }
      }
      std::error_code rm;
      fs::remove(path, rm);
      if (rm)
        spdlog::error("cannot remove unfinished batch request {}: {}", path, rm.message());
      else
        spdlog::info("removed unfinished batch request {}", path);
    }
  }
  return state;
}

void OrderCheckCache::begin_pass(const ManagerState& state) {
  // On the first pass, or when same_check_world reports a change, all entries are dropped.
  // Otherwise only the entries of orders that no longer exist go.
  if (!world_ || !same_check_world(state, *world_)) {
    world_ = check_world_of(state);
    entries_.clear();
    return;
  }
  std::erase_if(entries_,
                [&](const auto& e) { return !state.order_params.contains(e.first.first); });
}

const OrderCheckCache::Result& OrderCheckCache::get(const ManagerState& state,
                                                    const std::string& id, bool recycled,
                                                    const std::function<Result()>& compute) {
  const OrderParameters& order = state.order_params.at(id);
  auto key = std::make_pair(id, recycled);
  // Entries are keyed by order id and recycled-water flag; a hit also needs same_check_inputs to
  // accept the stored inputs.
  if (const auto it = entries_.find(key);
      it != entries_.end() && same_check_inputs(order, it->second.inputs))
    return it->second.result;
  // The order as it stands becomes the inputs compared next time, with its problems and warnings
  // lists emptied.
  Entry entry{order, compute()};
  entry.inputs.problems.clear();
  entry.inputs.warnings.clear();
  return entries_.insert_or_assign(std::move(key), std::move(entry)).first->second.result;
}

ManagerState manager_try_send_batch_requests(ManagerState state, const ShmMap& shm, double now,
                                             const OutboxSinks& sinks, OrderCheckCache* cache) {
  // Channels are taken in the free dictionary's order, and each gets at most one request per call.
  const Dict<ChannelControl> free = get_free_channels(state.channels_control);
  if (cache && !free.empty()) cache->begin_pass(state);
  // An order's problems depend on the channel only through its recycled-water
  // flag, and nothing they read changes during the pass: a second free
  // channel reuses what the first computed (the checks are the bulk of a
  // tick with a long queue).
  std::map<std::pair<std::string, bool>,
           std::pair<std::vector<std::string>, std::vector<std::string>>>
      checked;
  for (const auto& [name, free_channel] : free) {
    std::string current;  // the order being looked at, for the failure's line
    try {
      // A copy of the queue is iterated, because state is reassigned inside the loop.
      const std::vector<std::string> queue = state.queue;
      for (const auto& id : queue) {
        if (!state.order_params.contains(id)) continue;
        current = id;
        const auto key = std::make_pair(id, free_channel._recycled_water_disabled);
        auto found = checked.find(key);
        if (found == checked.end()) {
          // Captured by name: clang 14 cannot capture a structured binding.
          const auto compute = [&, &channel = free_channel] {
            return manager_get_problems_and_warnings(state, id, channel);
          };
          found =
              checked.emplace(key, cache ? cache->get(state, id, key.second, compute) : compute())
                  .first;
        }
        OrderParameters& o = state.order_params.at(id);
        o.problems = found->second.first;
        o.warnings = found->second.second;
        // Problems are stored on every order reached, not only candidates. The first candidate
        // decides the outcome: it is sent, or, when it has problems or an undosed sent batch, the
        // scan stops here for this channel and later orders wait behind it.
        if (!is_candidate(o)) continue;
        if (has_sent_undosed(o) || !o.problems.empty()) break;
        if (o.state == OrderState::kReady) {
          // The notice is staged now and goes out with the commit that
          // records the first batch. The order stays "production" even when
          // the request then fails, so the dispatch program gets one notice.
          ManagerState started = manager_start_production(state, id);
          send_production_start_file(started, id);
          state = std::move(started);
        }
        // A copy goes in: a failure part way must leave the state as it was.
        auto [sent, channel] = manager_send_next_batch_request(
            state, id, name, state.channels_control.at(name), shm, now, sinks);
        // The returned channel record, with producing_fn set to this order, replaces the stored
        // one.
        sent.channels_control[name] = std::move(channel);
        state = std::move(sent);
        break;
      }
    } catch (...) {
      // A failure is logged, and when an order was being looked at it gets
      // "{batch_request_failed}: <message>" among its problems. The next channel then continues
      // from the state as last assigned.
      log_failure(LogLevel::kError,
                  "sending on channel " + name + (current.empty() ? "" : " for order " + current) +
                      " failed",
                  std::current_exception());
      if (!current.empty() && state.order_params.contains(current))
        state.order_params.at(current).problems.push_back("{batch_request_failed}: " +
                                                          failure_text(std::current_exception()));
    }
  }
  return state;
}

}  // namespace dunra
