// The messages other threads post to the loop thread, and the first-in,
// first-out queue that carries them. The queue is the only way from the web
// threads (or any other) to the state: any number of threads may post, only
// the loop thread takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dunralib/formats/value.hpp"

namespace dunra {

// A message name ("order_produce", "quit", ...) and its arguments as a JSON
// list, in the order the message table gives them.
struct QueueMessage {
  std::string name;
  Value args;  // a list; empty for "quit"
};

class MsgQueue {
 public:
  MsgQueue();
  ~MsgQueue();
  MsgQueue(const MsgQueue&) = delete;
  MsgQueue& operator=(const MsgQueue&) = delete;

  // Appends a message; never blocks for long, never fails but for memory.
  void post(QueueMessage m);
  void post(std::string name, Value args);

  // The oldest message, or nothing when the queue is empty. Loop thread only.
  std::optional<QueueMessage> take();

  bool empty() const;

  // Returns when a message is waiting, wake() was called since the last
  // return, or `timeout` has passed: the loop sleeps here between ticks and
  // still takes a message at once. Loop thread only.
  void wait_for(std::chrono::milliseconds timeout);

  // Ends the current or next wait_for at once (a stop).
  void wake();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<QueueMessage> items_;
  bool woken_ = false;
};

}  // namespace dunra
