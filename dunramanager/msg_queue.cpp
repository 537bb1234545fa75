/*
 * A mutex-guarded FIFO of messages: other threads post, the loop thread takes them oldest first
 * and sleeps in wait_for until a post, a wake or the timeout.
 */
#include "dunramanager/msg_queue.hpp"



namespace dunra {

MsgQueue::MsgQueue() = default;
MsgQueue::~MsgQueue() = default;

void MsgQueue::post(Message m) {
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(m));
  }
  cv_.notify_one();
}

std::optional<Message> MsgQueue::take() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  Message m = std::move(items_.front());
  items_.pop_front();
  return m;
}

void MsgQueue::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [this] { return !items_.empty() || woken_; });
  // Clearing the flag lets one wake end just one wait; the next wait sleeps again.
  woken_ = false;
}

void MsgQueue::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_one();
}

bool MsgQueue::empty() const {
  std::lock_guard lock(mu_);
  return items_.empty();
}

}  // namespace dunra
