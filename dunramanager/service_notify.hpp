// Tells the service manager (systemd, when it started the manager as a
// Type=notify service) that the manager serves (READY=1), what it is doing
// (STATUS: the loop's condition and the queue's size), and, while the loop
// is alive and ticking, that it is well (WATCHDOG=1): a loop that stopped
// after a failure or hangs stops the keep-alives, so the service manager
// restarts the service instead of leaving a dead manager behind live pages.
// The notifier runs a thread of its own and only reads what the loop and
// the web side publish. Made, started and stopped by the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dunramanager/loop.hpp"

namespace dunra {

// The loop counts as hung when it has not ticked for this long (it ticks
// every second; a slow tick on a busy disk takes a few).
inline constexpr std::chrono::seconds kLoopHungAfter{10};

// What the notifier reports: whether the loop is alive and ticking, and the
// one-line STATUS text.
struct ServiceStatus {
  bool alive = false;
  std::string text;
};

// The status at steady time `now`. Alive: the loop runs and its last tick
// (or start) is at most `hung_after` old. `web_bound` is the web thread's
// answer (absent: not yet known). For example, a running loop that ticked
// 1 s ago with 3 orders queued: {true, "loop running; 3 orders in the queue"};
// one stopped by a failure "disk full":
// {false, "loop stopped after a failure: disk full; 3 orders in the queue"}.
ServiceStatus service_status(const LoopHealth::Snapshot& loop,
                             std::chrono::steady_clock::time_point now, std::size_t queue_size,
                             std::optional<bool> web_bound,
                             std::chrono::steady_clock::duration hung_after = kLoopHungAfter);

// Where the notifier looks. Each is called on the notifier's thread.
struct ServiceProbe {
  std::function<LoopHealth::Snapshot()> loop;
  std::function<std::size_t()> queue_size;
  std::function<std::optional<bool>()> web_bound;
};

class ServiceNotifier {
 public:
  // Sends one notification (lines "KEY=value"); failures are the sink's to
  // swallow: a service manager that went away must not stop the manager.
  using Sink = std::function<void(const std::string&)>;
  struct Timing {
    // How often the status is looked at (and a keep-alive sent).
    std::chrono::milliseconds period{1000};
    // Whether keep-alives are wanted (the service has a watchdog).
    bool watchdog = false;
    // READY=1 waits at most this long for the web thread to bind its port.
    std::chrono::milliseconds ready_wait{10000};
    std::chrono::steady_clock::duration hung_after = kLoopHungAfter;
  };

  // Sends nothing and starts no thread when `sink` is empty.
  ServiceNotifier(Sink sink, Timing timing, ServiceProbe probe);
  // From the environment: NOTIFY_SOCKET unset means no sink (nothing is ever
  // sent); a watchdog (WATCHDOG_USEC, for this process) means keep-alives
  // at half its interval, at most a second apart.
  static ServiceNotifier from_environment(ServiceProbe probe);
  ~ServiceNotifier() { stop(); }
  ServiceNotifier(ServiceNotifier&&) = delete;
  ServiceNotifier& operator=(ServiceNotifier&&) = delete;

  bool enabled() const { return static_cast<bool>(sink_); }

  // Starts the thread: once the web thread has bound its port (or failed
  // to, or `ready_wait` has passed) it sends READY=1 with the status, then
  // every period the status when it changed and WATCHDOG=1 while the loop
  // is alive. Call at most once.
  void start();

  // Sends STOPPING=1 and ends the thread; a no-op when not started or
  // already stopped.
  void stop();

 private:
  void run();
  // Waits up to `d`; false when stop() was called meanwhile.
  bool sleep_for(std::chrono::steady_clock::duration d);

  Sink sink_;
  Timing timing_;
  ServiceProbe probe_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

}  // namespace dunra
