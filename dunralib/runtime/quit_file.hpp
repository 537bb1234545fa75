// The quit file: any program (or the operator) ends the manager by creating
// an empty file "quit" in its working directory; the manager deletes it.
// A QuitFile is owned by the thread that made it; its checking thread only
// calls the callback, which must be safe to call from another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace dunra {

class QuitFile {
 public:
  explicit QuitFile(std::filesystem::path file) : file_(std::move(file)) {}
  ~QuitFile();  // stops checking first when it checks
  QuitFile(const QuitFile&) = delete;
  QuitFile& operator=(const QuitFile&) = delete;

  // Deletes the file and answers true when it exists as a regular file;
  // answers false otherwise. Throws std::filesystem::filesystem_error when it
  // exists and cannot be deleted.
  bool check_and_delete();

  // Starts a thread that, while checking is on, calls check_and_delete and,
  // when it answers true, `callback`; then sleeps `interval`. The callback is
  // called again each time the file appears anew. A failure inside the
  // thread is logged as "unhandled exception in thread quit_file" and ends
  // the checking. Throws dunra::Error "quit file checking thread already
  // running" when it checks already.
  void start_checking(std::function<void()> callback,
                      std::chrono::milliseconds interval = std::chrono::seconds(1));

  // Switches checking off, wakes the thread, waits for it to end and forgets
  // the callback and interval. Throws dunra::Error "no quit file checking
  // thread running" when it does not check.
  void stop_checking();

  bool checking() const { return thread_.joinable(); }

 private:
  void run();

  std::filesystem::path file_;
  std::function<void()> callback_;
  std::chrono::milliseconds interval_{0};
  std::mutex mu_;
  std::condition_variable wake_;
  bool on_ = false;
  std::thread thread_;
};

}  // namespace dunra
