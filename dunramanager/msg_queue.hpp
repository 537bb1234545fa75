// The first-in, first-out queue that carries the messages other threads post
// to the loop thread (messages.hpp). The queue is the only way from the web
// threads (or any other) to the state: any number of threads may post, only
// the loop thread takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "dunramanager/messages.hpp"

namespace dunra {

class MsgQueue {
 public:
  MsgQueue();
  ~MsgQueue();
  MsgQueue(const MsgQueue&) = delete;
  MsgQueue& operator=(const MsgQueue&) = delete;

  // Appends a message; never blocks for long, never fails but for memory.
  void post(Message m);

  // The oldest message, or nothing when the queue is empty. Loop thread only.
  std::optional<Message> take();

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
  std::deque<Message> items_;
  bool woken_ = false;
};

}  // namespace dunra
