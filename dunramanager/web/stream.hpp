// The live stream of the queue and plant display: the subscriber queues of
// "/stream" and the diff thread that offers every change of the display to
// all of them. One StreamHub per web service, shared (by shared_ptr) between
// the routes, whose connection threads add and remove subscribers, and the
// web thread, which starts and stops the diff thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dunralib/formats/value.hpp"
#include "dunralib/http/types.hpp"

namespace dunra {

struct ManagerState;
class PublishedState;

// The display and fill data computations, handed in so that the web side
// can be tested with small fakes. Each may throw; a route answers that 500.
struct WebDisplay {
  // The queue display list of a state.
  std::function<Value(const ManagerState&)> queue_display;
  // The plant display map of a state.
  std::function<Value(const ManagerState&)> plant_display;
  // The order dialog's data: (state or null, order id, the request's JSON
  // object, empty when it sent none).
  std::function<Value(const ManagerState*, const std::string&, const Value*)> fill_data;
};

// One subscriber's first-in first-out queue of at most kCapacity items: a
// ready-made stream line, or the end marker. Any thread may offer; only the
// subscriber's connection thread pops.
class SubscriberQueue {
 public:
  static constexpr std::size_t kCapacity = 10;

  // Appends without waiting; false (the line is dropped) when full or closed.
  bool offer(std::string line);
  // Appends the end marker without waiting; false when full or closed.
  bool offer_end();
  // Ends the subscription at once: a waiting or later pop returns nullopt,
  // whatever is still queued.
  void close();
  // Waits without a time limit for the next item: a line, or nullopt for
  // the end marker or a closed queue.
  std::optional<std::string> pop();
  // Like pop(), but waits at most `limit`: an empty string when nothing came.
  std::optional<std::string> pop_for(std::chrono::milliseconds limit);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::optional<std::string>> items_;
  bool closed_ = false;
};

// The display structure of a state: {} for none, else {"data": the queue
// display, "plant": the plant display}. Throws what the display throws.
Value make_structure(const ManagerState* state, const WebDisplay& display);

// Compact UTF-8 JSON of a structure: no blanks, non-ASCII characters as they
// are, a number without a JSON form as a string. Never throws for a Value
// holding valid UTF-8.
std::string stream_json(const Value& structure);

// "data: " + the structure with "t" (seconds since the epoch) appended as
// its last key + "\n\n": one server-sent event.
std::string make_sse_data_line(const Value& structure, double t);

// The diff thread computes the display again when the loop publishes a new
// state, so an action reaches the streams within a few milliseconds, and at
// least every `period` besides.
class StreamHub : public std::enable_shared_from_this<StreamHub> {
 public:
  StreamHub(std::shared_ptr<const PublishedState> published, WebDisplay display,
            std::chrono::milliseconds period = std::chrono::milliseconds(100),
            std::chrono::milliseconds alive_check = std::chrono::seconds(1));
  ~StreamHub();  // stops the diff thread
  StreamHub(const StreamHub&) = delete;
  StreamHub& operator=(const StreamHub&) = delete;

  // The display structure of the latest published state.
  Value structure() const;

  // One live-stream subscription (on the subscriber's connection thread):
  // registers a subscriber queue, then computes the first line, so that no
  // change falls between the two. The source yields that line, then each
  // line the diff thread offers, and ends at the end marker; destroying it
  // removes the subscriber. Throws what the display throws (the subscriber
  // is then removed again). After stop() the source ends after its first line.
  // While no line comes, the source yields an empty chunk every `alive_check`,
  // so that the server notices a client that has left a quiet stream.
  HttpChunkSource event_stream();

  // Starts the diff thread and has every publish of a new state wake it; a
  // second call does nothing.
  void start();
  // Clears the run flag and joins the diff thread, which hands the end
  // marker to every subscriber; a subscriber whose queue is full is closed
  // instead, so that no connection thread waits for ever. Idempotent.
  void stop();

  std::size_t subscriber_count() const;

 private:
  class Subscription;
  void thr();
  void remove(const std::shared_ptr<SubscriberQueue>& q);

  std::shared_ptr<const PublishedState> published_;
  WebDisplay display_;
  std::chrono::milliseconds period_;
  std::chrono::milliseconds alive_check_;

  mutable std::mutex subs_mu_;  // guards subs_, stopped_ and first_sent_
  std::vector<std::shared_ptr<SubscriberQueue>> subs_;
  bool stopped_ = false;
  // What the first stream after a time without any got as its first line:
  // the diff thread, idle meanwhile, compares the next structure with it.
  std::optional<Value> first_sent_;

  // The diff thread's sleep, shared with the publish listener, which may
  // still be running when the hub is gone.
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool thr_run = false;
    bool published = false;  // a new state since the diff thread last looked
  };
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  std::shared_ptr<const void> listening_;  // while set, a publish wakes the diff thread
  std::thread thread_;
};

}  // namespace dunra
