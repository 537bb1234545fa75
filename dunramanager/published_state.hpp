// The state as the web side sees it: an immutable copy that the loop thread
// publishes after every iteration that changed something a reader sees. Readers keep the copy
// they took for as long as they need it; it never changes under them.
// publish: loop thread (and the main thread before the loop starts);
// get: any thread.
#pragma once

#include <memory>
#include <mutex>

namespace dunra {

struct ManagerState;

class PublishedState {
 public:
  void publish(std::shared_ptr<const ManagerState> state) {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
  }
  // The latest published state; null before the first publish.
  std::shared_ptr<const ManagerState> get() const {
    std::lock_guard lock(mu_);
    return state_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const ManagerState> state_;
};

}  // namespace dunra
