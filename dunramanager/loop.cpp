#include "dunramanager/loop.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>
#include <thread>
#include <type_traits>
#include <variant>

#include "dunralib/formats/json_text.hpp"
#include "dunralib/runtime/crash_point.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunramanager/actions.hpp"
#include "dunramanager/channels/evidence.hpp"
#include "dunramanager/channels/flags.hpp"
#include "dunramanager/intake.hpp"
#include "dunramanager/order_lifecycle.hpp"
#include "dunramanager/outbox.hpp"
#include "dunramanager/state_file.hpp"
#include "dunramanager/state_changes.hpp"
#include "dunramanager/world.hpp"

namespace dunra {
namespace {

// The longest the loop sleeps between two looks at `running`.
constexpr std::chrono::milliseconds kLongestWait{250};

// The books' commit point after a duty that left new outside steps (the
// outbox grew past `before` jobs): the state that records them is saved,
// then they are carried out. Jobs waiting for a retry alone cause no save.
void commit_new_jobs(ManagerState& state, std::size_t before, const OutboxSinks& sinks,
                     std::string_view kind) {
  if (state.outbox.size() > before) manager_commit(state, sinks, kind);
}

// ---- the tick's duties, in order ------------------------------------------
// Each duty takes the state and returns it. Duties whose capability is not
// built yet return the state unchanged; the comment names what fills them.

// Plant data: reloads structure, parameters and placements when they change
// and refreshes moistures, temperatures and densities. The timing is the
// tick's; the loading is manager_try_load_world's.
ManagerState duty_world_check(ManagerState state, double t, const ShmMap& shm) {
  // A wall clock set back (t before the last check) counts as due.
  if (state._t_last_check && t >= *state._t_last_check && t - *state._t_last_check <= 1.0)
    return state;
  state._t_last_check = t;
  return manager_try_load_world(std::move(state), shm);
}

// Takes in new orders and delete requests from dis_man_dir.
ManagerState duty_dispatch_directory(ManagerState state, double t) {
  const std::string dir = state.settings.dis_man_dir;
  return manager_check_dir_dispatch(std::move(state), t, dir);
}

// For each channel in order: its shared-memory flags, then its evidence files.
// Neither throws for a bad item, file or directory, so one channel cannot
// stop the others.
ManagerState duty_channels(ManagerState state, double t, ShmMap& shm, const OutboxSinks& sinks) {
  std::vector<std::string> names;
  for (const auto& [name, channel] : state.channels_control) names.push_back(name);
  for (const auto& name : names) {
    ChannelControl channel = state.channels_control.at(name);
    const std::size_t jobs = state.outbox.size();
    std::tie(state, channel) =
        manager_check_channel_control_shared_memory(std::move(state), name, std::move(channel), shm);
    std::tie(state, channel) =
        manager_check_channel_control(std::move(state), name, std::move(channel), t, sinks.journal);
    state.channels_control[name] = std::move(channel);
    commit_new_jobs(state, jobs, sinks, "evidence");
  }
  return state;
}

// A completed order is deleted without a dispatch notice (the dispatch
// program has every evidence already), which flags it "delete".
ManagerState finish_completed_order(ManagerState state, const std::string& id) {
  spdlog::info("{} is completed", id);
  return manager_delete_order(std::move(state), id, false, true).first;
}

// Flags every completed order "delete", then removes every order flagged
// "delete" from the queue and the order map, with its working file. Walks a
// copy of the queue, since it shrinks on the way.
ManagerState duty_queue_pass(ManagerState state) {
  const std::vector<std::string> ids = state.queue;
  for (const auto& id : ids) {
    auto it = state.order_params.find(id);
    if (it == state.order_params.end()) continue;
    if (order_batches_all_completed(it->second)) {
      state = finish_completed_order(std::move(state), id);
      it = state.order_params.find(id);
      if (it == state.order_params.end()) continue;
    }
    if (it->second.state != OrderState::kDelete) continue;
    spdlog::info("removing {}", id);
    const std::string ffn = it->second.ffn;
    drop_order(state, id);
    // A working file removed by hand is no reason to stop; one that cannot be
    // removed is retried by the outbox, logged once.
    if (!ffn.empty())
      state.outbox.push_back(OutboxJob{.kind = "removal", .what = id, .steps = {remove_step(ffn)}});
  }
  return state;
}

// Sends the next batch request on every free channel; sinks.save makes each
// sent batch durable before the control program can see it.
ManagerState duty_send_batch_requests(ManagerState state, double t, ShmMap& shm,
                                      const OutboxSinks& sinks, OrderCheckCache* checks) {
  return manager_try_send_batch_requests(std::move(state), shm, t, sinks, checks);
}

// Writes the water correction of the order in production to shared memory.
ManagerState duty_water_correction(ManagerState state, ShmMap& shm) {
  manager_write_water_correction_to_shared_memory(state, shm);
  return state;
}

}  // namespace

bool order_batches_all_completed(const OrderParameters& order) {
  if (!order.batch_count || order.batches_completed.empty()) return false;
  const std::set<std::int64_t> done(order.batches_completed.begin(), order.batches_completed.end());
  if (static_cast<std::int64_t>(done.size()) != *order.batch_count) return false;
  return *done.begin() == 1 && *done.rbegin() == *order.batch_count;
}

ManagerState manager_tick(ManagerState state, double t, ShmMap& shm, const OutboxSinks& sinks,
                          OrderCheckCache* checks) {
  // Steps a failed run left (a locked file, a copy that failed) come first.
  run_outbox(state, sinks);
  state = duty_world_check(std::move(state), t, shm);
  std::size_t jobs = state.outbox.size();
  state = duty_dispatch_directory(std::move(state), t);
  commit_new_jobs(state, jobs, sinks, "intake");
  state = duty_channels(std::move(state), t, shm, sinks);
  jobs = state.outbox.size();
  state = duty_queue_pass(std::move(state));
  commit_new_jobs(state, jobs, sinks, "removal");
  jobs = state.outbox.size();
  state = duty_send_batch_requests(std::move(state), t, shm, sinks, checks);
  commit_new_jobs(state, jobs, sinks, "send");
  state = duty_water_correction(std::move(state), shm);
  return state;
}

MessageHandler manager_message_handler(std::function<void()> quit_callback) {
  return [quit = std::move(quit_callback)](ManagerState s, const Message& m) {
    return std::visit(
        [&](const auto& message) {
          using T = std::decay_t<decltype(message)>;
          if constexpr (std::is_same_v<T, Quit>) {
            return manager_quit(std::move(s), quit);
          } else if constexpr (std::is_same_v<T, SetDefaultForRecipe>) {
            return set_default_for_recipe(std::move(s), message.recipe, message.field,
                                          message.value);
          } else {
            return carry_out(std::move(s), message);
          }
        },
        m);
  };
}

ManagerState manager_quit(ManagerState state, const std::function<void()>& quit_callback) {
  if (quit_callback) quit_callback();
  return state;
}

ManagerState msg(const MessageHandler& handler, ManagerState state, const Message& m) {
  spdlog::debug("msg: {} {}", message_name(m), log_json_text(message_args(m)));
  return handler(std::move(state), m);
}

ManagerState manager_do_msgs(const MessageHandler& handler, ManagerState state, MsgQueue& queue) {
  while (auto m = queue.take()) state = msg(handler, std::move(state), *m);
  return state;
}

void manager_run(ManagerState& state, ShmMap& shm, std::chrono::milliseconds interval,
                 const std::filesystem::path& state_file, LoopContext& ctx) {
  using Clock = std::chrono::steady_clock;
  spdlog::debug("entered main loop");
  try {
    // The interval is measured on the steady clock: a wall clock set back
    // must not hold the ticks up. The tick itself gets the wall-clock time.
    auto last_tick = Clock::now();
    // Readers share the published copy. A step works on the state itself
    // (no copy); when it fails, the state goes back to the last good copy
    // for the final save: the newer of the published state and the one the
    // file holds, since commits inside a tick save states that outside
    // programs have already acted on. `saved` is the state the file holds,
    // compared field by field with the state after each tick. A tick that
    // changed nothing a reader sees publishes nothing: copying the state
    // costs more than comparing it.
    std::shared_ptr<const ManagerState> published = std::make_shared<const ManagerState>(state);
    std::shared_ptr<const ManagerState> saved = published;
    std::shared_ptr<const ManagerState> last_good = published;
    ctx.published.publish(published);
    const auto publish = [&] {
      published = std::make_shared<const ManagerState>(state);
      ctx.published.publish(published);
      last_good = published;
    };
    const StateSaver save = [&](const ManagerState& durable) {
      manager_save_state(durable, state_file);
      saved = std::make_shared<const ManagerState>(durable);
      last_good = saved;
    };
    const OutboxSinks sinks{.save = save, .journal = ctx.journal};
    OrderCheckCache checks;  // the order checks of earlier ticks
    for (;;) {
      const double t = wall_clock_now();
      const auto now = Clock::now();
      const bool is_tick = now - last_tick >= interval;
      try {
        if (!ctx.queue.empty()) {
          const std::size_t jobs = state.outbox.size();
          state = manager_do_msgs(ctx.handler, std::move(state), ctx.queue);
          // An operator's delete: its notices go out once the state that
          // says so is saved.
          if (state.outbox.size() > jobs) manager_commit(state, sinks, "message");
          publish();
        }
        if (is_tick) {
          state = manager_tick(std::move(state), t, shm, sinks, &checks);
          const std::shared_ptr<const ManagerState> before = published;
          const bool public_same = same_saved_fields(state, *before);
          if (!public_same || !same_shown_private_fields(state, *before)) publish();
          // The file usually holds what was last published: one comparison
          // then tells both.
          const bool save_due = saved == before ? !public_same : !same_saved_fields(state, *saved);
          if (save_due) {
            crash_point("tick.save.before");
            manager_save_state(state, state_file);
            crash_point("tick.save.after");
            saved = published;
          }
          last_tick = now;
          ctx.health->tick(t);
        }
      } catch (...) {
        state = *last_good;
        throw;
      }
      if (!ctx.running.load()) break;
      // Asleep until the next tick is due; a message wakes the loop at once.
      // The cap bounds how late a stop that clears `running` without a wake
      // is noticed.
      const auto due = std::chrono::ceil<std::chrono::milliseconds>(
          last_tick + interval - Clock::now());
      ctx.queue.wait_for(std::clamp(due, std::chrono::milliseconds(1), kLongestWait));
    }
  } catch (...) {
    log_failure(LogLevel::kError, "unhandled exception", std::current_exception());
    ctx.health->stopped(wall_clock_now(), describe_exception(std::current_exception()));
    return;
  }
  ctx.health->stopped(wall_clock_now(), "");
  spdlog::debug("exited main loop, {}", ctx.queue.empty() ? "True" : "False");
}

}  // namespace dunra
