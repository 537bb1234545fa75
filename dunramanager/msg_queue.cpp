#include "dunramanager/msg_queue.hpp"



namespace dunra {

MsgQueue::MsgQueue() = default;
MsgQueue::~MsgQueue() = default;

void MsgQueue::post(QueueMessage m) {
  std::lock_guard lock(mu_);
  items_.push_back(std::move(m));
}

void MsgQueue::post(std::string name, Value args) {
  post(QueueMessage{std::move(name), std::move(args)});
}

std::optional<QueueMessage> MsgQueue::take() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  QueueMessage m = std::move(items_.front());
  items_.pop_front();
  return m;
}

bool MsgQueue::empty() const {
  std::lock_guard lock(mu_);
  return items_.empty();
}

}  // namespace dunra
