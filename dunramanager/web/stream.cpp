#include "dunramanager/web/stream.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "dunralib/formats/json_text.hpp"
#include "dunralib/runtime/logging.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/published_state.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

bool SubscriberQueue::offer(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= kCapacity) return false;
    items_.emplace_back(std::move(line));
  }
  cv_.notify_one();
  return true;
}

bool SubscriberQueue::offer_end() {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= kCapacity) return false;
    items_.emplace_back(std::nullopt);
  }
  cv_.notify_one();
  return true;
}

void SubscriberQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<std::string> SubscriberQueue::pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (closed_) return std::nullopt;
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::optional<std::string> SubscriberQueue::pop_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return closed_ || !items_.empty(); })) return std::string();
  if (closed_) return std::nullopt;
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::size_t SubscriberQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

Value make_structure(const ManagerState* state, const WebDisplay& display) {
  Value s = Value::object();
  if (!state) return s;
  s["data"] = display.queue_display(*state);
  s["plant"] = display.plant_display(*state);
  return s;
}

std::string stream_json(const Value& structure) {
  return to_json_text(structure, JsonStyle{.indent = -1, .compact = true});
}

std::string make_sse_data_line(const Value& structure, double t) {
  Value with_t = structure.is_object() ? structure : Value::object();
  with_t.erase("t");  // so that "t" is the last key
  with_t["t"] = t;
  return "data: " + stream_json(with_t) + "\n\n";
}

// Unregisters its queue when the stream's source is destroyed, however the
// response ended (end marker, client gone, failure).
class StreamHub::Subscription {
 public:
  Subscription(std::shared_ptr<StreamHub> hub, std::shared_ptr<SubscriberQueue> q)
      : hub_(std::move(hub)), q_(std::move(q)) {}
  ~Subscription() { hub_->remove(q_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  SubscriberQueue& queue() { return *q_; }

 private:
  std::shared_ptr<StreamHub> hub_;
  std::shared_ptr<SubscriberQueue> q_;
};

StreamHub::StreamHub(std::shared_ptr<const PublishedState> published, WebDisplay display,
                     std::chrono::milliseconds period, std::chrono::milliseconds alive_check)
    : published_(std::move(published)),
      display_(std::move(display)),
      period_(period),
      alive_check_(alive_check) {}

StreamHub::~StreamHub() {
  stop();
}

Value StreamHub::structure() const {
  const std::shared_ptr<const ManagerState> state = published_->get();
  return make_structure(state.get(), display_);
}

HttpChunkSource StreamHub::event_stream() {
  auto q = std::make_shared<SubscriberQueue>();
  std::size_t count = 0;
  std::string first;
  {
    // The first line is built under the lock the diff thread takes to see
    // its streams: it either finds this stream together with what it was
    // sent first, or not at all, so the first change is never sent twice.
    std::lock_guard lock(subs_mu_);
    // A stream that starts after the stop gets its first line and ends.
    if (stopped_) q->close();
    subs_.push_back(q);
    count = subs_.size();
    try {
      Value first_structure = structure();
      first = make_sse_data_line(first_structure, wall_clock_now());
      if (count == 1) first_sent_ = std::move(first_structure);
    } catch (...) {
      subs_.pop_back();
      throw;
    }
  }
  spdlog::debug("added stream (currently: {})", count);
  auto sub = std::make_shared<Subscription>(shared_from_this(), q);
  return [sub, first = std::move(first), sent = false,
          alive_check = alive_check_]() mutable -> std::optional<std::string> {
    if (!sent) {
      sent = true;
      return std::move(first);
    }
    return sub->queue().pop_for(alive_check);
  };
}

void StreamHub::remove(const std::shared_ptr<SubscriberQueue>& q) {
  std::size_t count = 0;
  {
    std::lock_guard lock(subs_mu_);
    std::erase(subs_, q);
    count = subs_.size();
  }
  spdlog::debug("removed stream (currently {})", count);
}

std::size_t StreamHub::subscriber_count() const {
  std::lock_guard lock(subs_mu_);
  return subs_.size();
}

void StreamHub::start() {
  std::lock_guard lock(wake_->mu);
  if (thread_.joinable() || wake_->thr_run) return;
  wake_->thr_run = true;
  listening_ = published_->listen([w = wake_] {
    {
      std::lock_guard lock(w->mu);
      w->published = true;
    }
    w->cv.notify_one();
  });
  thread_ = std::thread([this] { thr(); });
}

void StreamHub::stop() {
  {
    std::lock_guard lock(wake_->mu);
    wake_->thr_run = false;
    listening_.reset();
  }
  wake_->cv.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::vector<std::shared_ptr<SubscriberQueue>> subs;
  {
    std::lock_guard lock(subs_mu_);
    stopped_ = true;
    subs = subs_;
  }
  // Without a diff thread nobody would ever feed these queues again.
  for (const auto& q : subs)
    if (!q->offer_end()) q->close();
}

void StreamHub::thr() {
  spdlog::debug("starting diff thread loop");
  std::optional<Value> previous;
  bool failing = false;
  std::unique_lock run_lock(wake_->mu);
  while (wake_->thr_run) {
    wake_->published = false;  // what follows reads the latest state
    run_lock.unlock();
    try {
      // Without a stream nobody would see the displays: building them ten
      // times a second would cost the panel PC for nothing. A stream gets the
      // whole structure when it starts; the first one after a quiet time
      // leaves what it got for the comparison here.
      bool listened = false;
      {
        std::lock_guard lock(subs_mu_);
        listened = !subs_.empty();
        if (first_sent_) previous = std::move(first_sent_);
        first_sent_.reset();
      }
      if (!listened) {
        previous.reset();
      } else if (Value s = structure(); !previous || *previous != s) {
        const std::string line = make_sse_data_line(s, wall_clock_now());
        std::vector<std::shared_ptr<SubscriberQueue>> subs;
        {
          std::lock_guard lock(subs_mu_);
          subs = subs_;
        }
        // Never waits: a full queue loses this line; the next one it gets
        // holds the whole structure again.
        for (const auto& q : subs) q->offer(line);
        previous = std::move(s);
      }
      failing = false;
    } catch (...) {
      // Logged once per run of failures, not ten times a second.
      if (!failing)
        log_failure(LogLevel::kError, "diff thread: cannot compute the display",
                    std::current_exception());
      failing = true;
    }
    run_lock.lock();
    // A publish that came while the display was computed wakes it at once:
    // publishes in between fold into one pass over the newest state.
    wake_->cv.wait_for(run_lock, period_, [&] { return !wake_->thr_run || wake_->published; });
  }
  run_lock.unlock();
  spdlog::debug("sending None to all queues");
  std::vector<std::shared_ptr<SubscriberQueue>> subs;
  {
    std::lock_guard lock(subs_mu_);
    subs = subs_;
  }
  for (const auto& q : subs)
    if (!q->offer_end()) q->close();
  spdlog::debug("stopped diff thread loop");
}

}  // namespace dunra
