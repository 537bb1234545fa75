/*
 * Carries out an order's return and deletion, and the clean-ups of a loaded state, each taking the
 * state by value and returning the changed copy. A delete stages every notice it owes into one
 * outbox job and only then flags the order; the caller saves and publishes. reordered_queue runs
 * after every change of an order's state so that "ready" orders move ahead of waiting ones.
 */
#include "dunramanager/order_lifecycle.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>

#include "dunralib/formats/records.hpp"
#include "dunralib/runtime/crash_point.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunralib/runtime/prague_clock.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/channels/fake_evidence.hpp"
#include "dunramanager/outbox.hpp"

namespace dunra {
namespace {

namespace fs = std::filesystem;

// Flags are logged as "True"/"False".
const char* py_bool(bool b) {
  return b ? "True" : "False";
}

// Sorts its own copy, so the order's lists stay as recorded: {3,1,2} gives "1,2,3", an empty list
// gives "".
std::string joined(std::vector<std::int64_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(numbers[i]);
  }
  return out;
}

// The ".int" notice for the dispatch program: a copy of the working file with
// the "Interruption" section, staged complete, so the peer never sees it
// without the section. With the quirk, the zeroed evidence pairs follow.
void stage_interruption_notice(const ManagerState& state, const OrderParameters& o,
                               const std::string& id, double now, OutboxJob& job) {
  const fs::path notice = fs::path(state.settings.man_dis_dir) / (id + ".int");
  const fs::path tmp = staged_path(notice);
  spdlog::debug("copying {} to {}", o.ffn, tmp.string());
  Value section = Value::object();
  section["t"] = now;
  // An order without a batch count is reported as one batch.
  section["batch_count"] = o.batch_count.value_or(1);
  section["batches_sent"] = joined(o.batches_sent);
  section["batches_dosed"] = joined(o.batches_dosed);
  section["batches_completed"] = joined(o.batches_completed);
  // A failed copy or section write removes the half-written staged file, then rethrows so the
  // caller logs it and goes on with the delete.
  try {
    fs::copy_file(o.ffn, tmp, fs::copy_options::overwrite_existing);
    interruption_to_ini_f(section, tmp);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
  job.steps.push_back(publish_step(notice));
  // A failure here is only logged: the ".int" publish step is already in the job.
  if (state.settings.quirk_rvn_fake_evidence_files) {
    try {
      for (auto& step : stage_fake_evidence_files(state, id, o.batch_count.value_or(1), now))
        job.steps.push_back(std::move(step));
    } catch (...) {
      log_failure(LogLevel::kError, "fake evidence files for " + id + " failed",
                  std::current_exception());
    }
  }
}

}  // namespace

std::vector<std::string> reordered_queue(const std::vector<std::string>& queue,
                                         const Dict<OrderParameters>& orders) {
  // Outer optional absent: the id has no order; inner optional absent: the order is waiting.
  auto state_of =
      [&](const std::string& id) -> std::optional<std::optional<OrUnknown<OrderState>>> {
    const auto it = orders.find(id);
    if (it == orders.end()) return std::nullopt;
    return it->second.state;
  };
  auto is_ready = [&](const std::string& id) {
    const auto s = state_of(id);
    return s && *s == OrderState::kReady;
  };
  auto is_waiting = [&](const std::string& id) {
    const auto s = state_of(id);
    return s && !s->has_value();
  };
  std::vector<std::string> q = queue;
  // Repeats adjacent swaps until a pass changes nothing: [waiting, waiting, ready] becomes
  // [waiting, ready, waiting], then [ready, waiting, waiting]. Since is_waiting is false for
  // "production", "delete" and missing ids, no "ready" order swaps past them.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 1; i < q.size(); ++i) {
      if (is_ready(q[i]) && is_waiting(q[i - 1])) {
        std::swap(q[i], q[i - 1]);
        changed = true;
      }
    }
  }
  return q;
}

ManagerState manager_return_order(ManagerState state, const std::string& id) {
  spdlog::debug("will return {}", id);
  const auto it = state.order_params.find(id);
  // Waiting, "delete" and unknown-state orders fail both comparisons and are refused like a
  // missing id.
  if (it == state.order_params.end() ||
      (it->second.state != OrderState::kReady && it->second.state != OrderState::kProduction)) {
    spdlog::error("trying to return non-existent order {}", id);
    return state;
  }
  it->second.state.reset();
  // Reordering lets "ready" orders behind the returned one move ahead of it.
  state.queue = reordered_queue(state.queue, state.order_params);
  return state;
}

std::pair<ManagerState, bool> manager_delete_order(ManagerState state, const std::string& id,
                                                   bool from_outside, bool no_dispatch_notice,
                                                   std::optional<double> now) {
  spdlog::debug("will try to delete {} from_outside={} no_file={}", id, py_bool(from_outside),
                py_bool(no_dispatch_notice));
  const auto it = state.order_params.find(id);
  // The order must be both in the queue and in the map; either alone is refused.
  if (std::find(state.queue.begin(), state.queue.end(), id) == state.queue.end() ||
      it == state.order_params.end()) {
    spdlog::error("trying to delete non-existent order, doing nothing");
    return {std::move(state), false};
  }
  OrderParameters& o = it->second;
  // A second delete before the queue pass removed the order (a double tap, a
  // delete request repeated) has been answered already.
  if (o.state == OrderState::kDelete) {
    spdlog::info("{} is deleted already", id);
    return {std::move(state), true};
  }
  // Read before the state is changed below, since the dispatch notice also depends on it.
  const bool production = o.state == OrderState::kProduction;
  // The notices are staged here and go out once the state that says
  // "delete" is saved (the outbox).
  OutboxJob job{.kind = "delete", .what = id};
  if (production) {
    // Refused before anything is staged, so the returned state carries no job.
    if (from_outside) {
      spdlog::info("not deleting order in production by external command");
      return {std::move(state), false};
    }
    for (auto& [name, channel] : state.channels_control) {
      if (channel.producing_fn != id) continue;
      const fs::path target = fs::path(channel.path_to) / (id + ".int");
      spdlog::debug("copying {} to {}", o.ffn, target.string());
      // The channel is freed even when the notice cannot be written: the
      // order is gone either way, and a channel left busy would stop the plant.
      try {
        job.steps.push_back(stage_copy(o.ffn, target));
      } catch (...) {
        log_failure(LogLevel::kError, "interruption notice for channel " + name + " failed",
                    std::current_exception());
      }
      channel.producing_fn.reset();
    }
  }
  if (!no_dispatch_notice) {
    try {
      // Any sent batch, or being in production, makes the notice an interruption; otherwise the
      // plain ".ddm" copy of the working file is sent.
      if (!o.batches_sent.empty() || production) {
        stage_interruption_notice(state, o, id, now.value_or(wall_clock_now()), job);
      } else {
        const fs::path target = fs::path(state.settings.man_dis_dir) / (id + ".ddm");
        spdlog::info("copying {} to {}", o.ffn, target.string());
        job.steps.push_back(stage_copy(o.ffn, target));
      }
    } catch (...) {
      log_failure(LogLevel::kError, "dispatch notice for " + id + " failed",
                  std::current_exception());
    }
  }
  spdlog::info("setting delete flag on {}", id);
  // Flagged only after staging, so a notice failure does not stop the delete.
  o.state = OrderState::kDelete;
  state.queue = reordered_queue(state.queue, state.order_params);
  // A job without steps (every stage failed, or no notice owed) is not recorded.
  if (!job.steps.empty()) {
    state.outbox.push_back(std::move(job));
    crash_point("delete.stage.after");
  }
  return {std::move(state), true};
}

ManagerState manager_remove_orders_with_non_existent_files(ManagerState state) {
  std::vector<std::string> gone;
  // Ids are gathered first and dropped after the walk, since drop_order changes the map being
  // iterated.
  for (const auto& [id, o] : state.order_params) {
    std::error_code ec;
    // A status error makes is_regular_file false, so such an order is removed too; an empty ffn
    // never is.
    if (!o.ffn.empty() && !fs::is_regular_file(o.ffn, ec)) {
      spdlog::info("file {} does not exist anymore, removing", o.ffn);
      gone.push_back(id);
    }
  }
  for (const auto& id : gone) drop_order(state, id);
  return state;
}

ManagerState manager_remove_orders_with_no_more_batches_to_send(ManagerState state) {
  std::vector<std::string> done;
  for (const auto& [id, o] : state.order_params) {
    // Orders without a batch count stay; with count 3 and sent {1,2,3} get_batches_not_sent is
    // empty and the order goes.
    if (!o.batch_count || !get_batches_not_sent(o.batch_count, o.batches_sent).empty()) continue;
    spdlog::info("no more batches to send for {}, removing", id);
    std::error_code ec;
    // An error from exists counts as no file: no removal job is recorded.
    if (!o.ffn.empty() && fs::exists(o.ffn, ec)) {
      spdlog::info("removing {}", o.ffn);
      state.outbox.push_back(
          OutboxJob{.kind = "removal", .what = id, .steps = {remove_step(o.ffn)}});
    }
    done.push_back(id);
  }
  for (const auto& id : done) drop_order(state, id);
  return state;
}

ManagerState manager_reset_order_states(ManagerState state) {
  for (auto& [id, o] : state.order_params) {
    if (o.state == OrderState::kReady || o.state == OrderState::kProduction) {
      spdlog::info("reseting state of {}", id);
      o.state.reset();
    }
    // Example: sent {1,2,3}, dosed {1,2} puts 3 into batches_assumed_dosed and makes dosed
    // {1,2,3}.
    if (o.batches_dosed != o.batches_sent) {
      spdlog::info("setting batches_dosed to batches_sent for {}", id);
      // A batch in flight at the stop is dosed by the plant all the same:
      // its evidence, when it comes, still counts its weights.
      for (const auto s : o.batches_sent)
        if (std::find(o.batches_dosed.begin(), o.batches_dosed.end(), s) == o.batches_dosed.end())
          o.batches_assumed_dosed.push_back(s);
      o.batches_dosed = o.batches_sent;
    }
    // Problems are cleared on every order, not only on reset ones.
    o.problems.clear();
  }
  // Reordering runs once, after every order state was reset.
  if (!state.queue.empty()) state.queue = reordered_queue(state.queue, state.order_params);
  return state;
}

ManagerState manager_reset_channels(ManagerState state) {
  for (auto& [name, channel] : state.channels_control) {
    spdlog::info("reseting state of channel {}", name);
    // Channels are freed whatever order they held, since every "production" order was made waiting
    // above.
    channel.producing_fn.reset();
  }
  return state;
}

}  // namespace dunra
