// The loop thread: it alone changes the manager state from the end of
// start-up to shutdown. Every 10 ms it carries out the posted messages, once
// an interval it runs the tick, saves the state file after a tick that
// changed a public field, and publishes a copy of the state for the web side.
// manager_run is the body of the loop thread; the other functions are called
// from it (and from tests).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dunralib/plant/shm_map.hpp"
#include "dunralib/runtime/prague_clock.hpp"
#include "dunramanager/channels/send.hpp"
#include "dunramanager/messages.hpp"
#include "dunramanager/msg_queue.hpp"
#include "dunramanager/outbox.hpp"
#include "dunramanager/published_state.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// Carries out one message on the state and returns the state. May throw;
// the loop then ends.
using MessageHandler = std::function<ManagerState(ManagerState, const Message&)>;

// The manager's handler: each message matched by its type to its action.
// Quit calls `quit_callback` (manager_quit).
MessageHandler manager_message_handler(std::function<void()> quit_callback);

// The handler of `quit`: calls the quit callback (which ends the main
// thread's wait) and returns the state unchanged.
ManagerState manager_quit(ManagerState state, const std::function<void()>& quit_callback);

// Logs "msg: <name> <args>" (debug) and carries the message out with
// `handler`. A failure of the handler is thrown to the caller.
ManagerState msg(const MessageHandler& handler, ManagerState state, const Message& m);

// Carries out every message in the queue, oldest first, each on the state the
// one before left. Throws what a handler throws; later messages stay queued.
ManagerState manager_do_msgs(const MessageHandler& handler, ManagerState state, MsgQueue& queue);

// One tick at wall-clock time `t` (seconds since the epoch), its duties in
// order: outside steps left from earlier ticks (retries), world check,
// dispatch directory, channels, queue pass, sending, water correction. A duty
// that took files in or removed orders is committed before the next runs
// (manager_commit: sinks.save writes the state file, then the outbox is
// carried out); the sending pass commits each sent batch before its request
// gets its final name. Without a save nothing is saved and the outbox is
// carried out all the same; the evidence's batch lines go to sinks.journal
// (none without). `checks`, when given, keeps the order checks of the
// sending pass from tick to tick (see OrderCheckCache). Throws what a duty
// throws.
ManagerState manager_tick(ManagerState state, double t, ShmMap& shm, const OutboxSinks& sinks = {},
                          OrderCheckCache* checks = nullptr);

// True when the order's batch count is set and every batch 1..count has been
// completed (and nothing else).
bool order_batches_all_completed(const OrderParameters& order);

// Whether the loop thread still runs, for the web side: a stopped loop behind
// a live page must show. Written by the loop thread, read by any thread.
class LoopHealth {
 public:
  struct Snapshot {
    bool running = true;
    std::optional<double> last_tick;  // wall-clock time of the last tick
    std::optional<double> failed_at;  // when an unhandled failure ended the loop
    std::string failure;              // its description
    // The last tick (or the start) on the steady clock: how long the loop has
    // not ticked, whatever the wall clock does meanwhile.
    std::chrono::steady_clock::time_point last_beat = std::chrono::steady_clock::now();
  };
  void tick(double t) {
    std::lock_guard lock(mu_);
    s_.last_tick = t;
    s_.last_beat = std::chrono::steady_clock::now();
  }
  // The loop has ended; `failure` is empty after a normal end.
  void stopped(double t, std::string failure) {
    std::lock_guard lock(mu_);
    s_.running = false;
    if (!failure.empty()) {
      s_.failed_at = t;
      s_.failure = std::move(failure);
    }
  }
  Snapshot get() const {
    std::lock_guard lock(mu_);
    return s_;
  }

 private:
  mutable std::mutex mu_;
  Snapshot s_;
};

class BatchJournal;

// What the loop thread shares with the others.
struct LoopContext {
  LoopContext(MsgQueue& q, const MessageHandler& h, PublishedState& p)
      : queue(q), handler(h), published(p) {}
  MsgQueue& queue;
  const MessageHandler& handler;
  PublishedState& published;
  // The run flag: set by the starter before the thread starts (so a stop
  // that comes first is never lost), cleared by the main thread at shutdown.
  std::atomic<bool> running{false};
  // Shared with the web routes, which may outlive the context.
  std::shared_ptr<LoopHealth> health = std::make_shared<LoopHealth>();
  // The batch journal the loop's outbox appends to, owned by the starter and
  // set before the thread starts; null keeps no journal.
  const BatchJournal* journal = nullptr;
};

// The body of the loop thread; `state` is the loop's state for the duration
// and holds the last good state when it returns. Logs "entered main loop",
// runs iterations until the run flag is cleared, and logs "exited main loop,
// True" (or "False" when messages are left). A failure that escapes a
// message, the tick or a save is logged at error level as "unhandled
// exception" and ends the loop; `state` then holds the last good state: the
// newer of the last published and the last saved one (a commit inside a
// tick saves a state the outside world has acted on). Either way ctx.health says the loop has
// stopped, with the failure's time and text after a failure.
void manager_run(ManagerState& state, ShmMap& shm, std::chrono::milliseconds interval,
                 const std::filesystem::path& state_file, LoopContext& ctx);

}  // namespace dunra
