/*
 * Turns a loop health snapshot, the queue size and the web bind state into a one-line status, and
 * runs a thread that reports it to the service manager. The thread waits for the web bind and
 * sends READY=1 once. After that, each period it sends WATCHDOG=1 while the loop is alive, and
 * STATUS only when its text changed. stop() raises a flag under the mutex, wakes the thread, joins
 * it and then sends STOPPING=1.
 */
#include "dunramanager/service_notify.hpp"

#include <fmt/format.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace dunra {
namespace {

// The failure's first line, for a one-line STATUS.
std::string first_line(const std::string& text) {
  const auto end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

ServiceStatus service_status(const LoopHealth::Snapshot& loop,
                             std::chrono::steady_clock::time_point now, std::size_t queue_size,
                             std::optional<bool> web_bound,
                             std::chrono::steady_clock::duration hung_after) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  ServiceStatus s;
  const auto quiet = now - loop.last_beat;
  if (!loop.running) {
    s.text = loop.failure.empty() ? "loop stopped"
                                  : "loop stopped after a failure: " + first_line(loop.failure);
  } else if (quiet > hung_after) {
    s.text = fmt::format("loop not ticking for {} s", duration_cast<seconds>(quiet).count());
  } else {
    s.alive = true;
    s.text = "loop running";
  }
  // Only a queue of one takes the singular; an empty queue reads "0 orders".
  s.text += fmt::format("; {} order{} in the queue", queue_size, queue_size == 1 ? "" : "s");
  // An unknown bind state adds nothing here.
  if (web_bound == false) s.text += "; web not serving (see the log)";
  return s;
}

ServiceNotifier::ServiceNotifier(Sink sink, Timing timing, ServiceProbe probe)
    : sink_(std::move(sink)), timing_(timing), probe_(std::move(probe)) {}

ServiceNotifier ServiceNotifier::from_environment(ServiceProbe probe) {
  Timing timing;
  Sink sink;
  if (const char* socket = std::getenv("NOTIFY_SOCKET"); socket && *socket) {
    // sd_notify speaks the datagram protocol on NOTIFY_SOCKET; its failures
    // (the service manager gone) are nothing the manager could act on.
    sink = [](const std::string& text) { (void)sd_notify(0, text.c_str()); };
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
      timing.watchdog = true;
      // Half the watchdog interval in milliseconds, kept between 10 ms and the default period: a 3
      // s watchdog gives 3000000 / 2000 = 1500 ms, which is clamped to 1000 ms.
      timing.period = std::clamp(std::chrono::milliseconds(usec / 2000),
                                 std::chrono::milliseconds(10), timing.period);
    }
  }
  return ServiceNotifier(std::move(sink), timing, std::move(probe));
}

void ServiceNotifier::start() {
  if (!sink_ || thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void ServiceNotifier::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    // Set under the mutex, so sleep_for cannot check the flag and then start waiting after this
    // notify.
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  // Sent after the join, so it cannot interleave with the thread's last message.
  sink_("STOPPING=1\nSTATUS=stopping");
}

bool ServiceNotifier::sleep_for(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stop_; });
}

void ServiceNotifier::run() {
  using Clock = std::chrono::steady_clock;
  // Ready means serving: wait for the web thread's bind (a port that cannot
  // be bound is logged; the manager then runs without pages, and is ready
  // all the same).
  const auto give_up = Clock::now() + timing_.ready_wait;
  // An empty answer keeps polling every 10 ms; a held false (the bind failed) ends the wait just
  // as true does.
  while (!probe_.web_bound() && Clock::now() < give_up)
    if (!sleep_for(std::chrono::milliseconds(10))) return;

  std::string last_status;
  for (bool first = true;; first = false) {
    const ServiceStatus st = service_status(probe_.loop(), Clock::now(), probe_.queue_size(),
                                            probe_.web_bound(), timing_.hung_after);
    std::string text;
    // The first message also carries STATUS, since last_status starts empty and a status text is
    // never empty.
    if (first) text += "READY=1\n";
    if (st.alive && timing_.watchdog) text += "WATCHDOG=1\n";
    if (st.text != last_status) text += "STATUS=" + st.text + "\n";
    last_status = st.text;
    if (!text.empty()) {
      text.pop_back();
      sink_(text);
    }
    if (!sleep_for(timing_.period)) return;
  }
}

}  // namespace dunra
