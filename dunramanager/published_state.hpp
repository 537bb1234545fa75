// The state as the web side sees it: an immutable copy that the loop thread
// publishes after every iteration that changed something a reader sees. Readers keep the copy
// they took for as long as they need it; it never changes under them.
// publish: loop thread (and the main thread before the loop starts);
// get and listen: any thread.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace dunra {

struct ManagerState;

class PublishedState {
 public:
  void publish(std::shared_ptr<const ManagerState> state) {
    std::vector<std::shared_ptr<const std::function<void()>>> wake;
    {
      std::lock_guard lock(mu_);
      state_ = std::move(state);
      std::erase_if(listeners_, [&](const auto& w) {
        auto f = w.lock();
        if (!f) return true;  // its handle was dropped
        wake.push_back(std::move(f));
        return false;
      });
    }
    // Outside the lock: a listener may read the state it is told about.
    for (const auto& f : wake) (*f)();
  }
  // The latest published state; null before the first publish.
  std::shared_ptr<const ManagerState> get() const {
    std::lock_guard lock(mu_);
    return state_;
  }

  // Calls `on_publish` on the publishing thread after every later publish,
  // until the returned handle is dropped (a call under way may still finish).
  // It must be quick and must not throw: it runs inside the loop's pass, so
  // it should only wake the thread that does the work.
  [[nodiscard]] std::shared_ptr<const void> listen(std::function<void()> on_publish) const {
    auto f = std::make_shared<const std::function<void()>>(std::move(on_publish));
    std::lock_guard lock(mu_);
    listeners_.push_back(f);
    return f;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const ManagerState> state_;
  mutable std::vector<std::weak_ptr<const std::function<void()>>> listeners_;
};

}  // namespace dunra
