/*
 * Polls for a quit file on a background thread, deleting it and calling the stored callback each
 * time it is found. start_checking stores the callback and interval before it launches run.
 * stop_checking clears on_ under the mutex, wakes the thread and joins it. The destructor stops a
 * running check, so the thread never outlives the object.
 */
#include "dunralib/runtime/quit_file.hpp"

#include "dunralib/formats/error.hpp"
#include "dunralib/runtime/logging.hpp"

namespace dunra {

QuitFile::~QuitFile() {
  if (checking()) stop_checking();
}

bool QuitFile::check_and_delete() {
  std::error_code ec;
  // The error_code form does not throw, so a missing path, a directory or an unreadable path all
  // answer false; remove below has no error_code and throws when deletion fails.
  if (!std::filesystem::is_regular_file(file_, ec)) return false;
  std::filesystem::remove(file_);
  return true;
}

void QuitFile::start_checking(std::function<void()> callback, std::chrono::milliseconds interval) {
  if (checking()) throw Error("quit file checking thread already running");
  callback_ = std::move(callback);
  interval_ = interval;
  // on_ is set before the thread starts, so run's first test sees it true.
  on_ = true;
  thread_ = std::thread([this] { run(); });
}

void QuitFile::stop_checking() {
  if (!checking()) throw Error("no quit file checking thread running");
  {
    std::lock_guard lock(mu_);
    on_ = false;
  }
  wake_.notify_all();
  thread_.join();
  // Cleared only after the join, so the thread can no longer be calling it.
  callback_ = nullptr;
  interval_ = std::chrono::milliseconds(0);
}

void QuitFile::run() {
  try {
    std::unique_lock lock(mu_);
    while (on_) {
      // The lock is released during the file check and the callback, so stop_checking can take it
      // and switch checking off meanwhile.
      lock.unlock();
      if (check_and_delete() && callback_) callback_();
      lock.lock();
      // Waking on stop keeps shutdown from waiting out a whole interval.
      wake_.wait_for(lock, interval_, [this] { return !on_; });
    }
  } catch (...) {
    log_failure(LogLevel::kCritical, "unhandled exception in thread quit_file",
                std::current_exception());
  }
}

}  // namespace dunra
