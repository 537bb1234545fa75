// The GUI shell as a child process: started from the manager's own directory
// at the end of start-up, watched by the main thread's wait, stopped first at
// shutdown. Main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dunra {

inline constexpr const char* kGuiExecutable = "dunramanager_gui";

class GuiProcess {
 public:
  explicit GuiProcess(pid_t pid) : pid_(pid) {}
  ~GuiProcess();  // kills and reaps a child still running: none is left behind
  GuiProcess(const GuiProcess&) = delete;
  GuiProcess& operator=(const GuiProcess&) = delete;
  GuiProcess(GuiProcess&& o) noexcept : pid_(o.pid_), exited_(o.exited_) { o.exited_ = true; }
  GuiProcess& operator=(GuiProcess&&) = delete;

  pid_t pid() const { return pid_; }
  // True once the child has ended (it is then reaped).
  bool has_exited();

 private:
  friend void stop_gui(GuiProcess& gui, std::chrono::milliseconds timeout);
  pid_t pid_;
  bool exited_ = false;
};

// The command: `dir`/dunramanager_gui --port <port> [--ipv4].
std::vector<std::string> gui_command(const std::filesystem::path& dir, int port, bool ipv4_only);

// Logs "starting gui <command>" (debug) and starts the GUI shell from the
// directory of the running executable with the manager's environment and
// standard streams; does not wait for it. Throws dunra::Error when the
// executable cannot be started (missing, not executable).
GuiProcess start_gui(int port, bool ipv4_only);
// The same from a chosen directory (tests).
GuiProcess start_gui_from(const std::filesystem::path& dir, int port, bool ipv4_only);

// Nothing when the child has exited. Otherwise logs "terminating gui"
// (debug), sends SIGTERM and waits up to `timeout`; a child still running
// then is killed with the warning "gui did not exit in time, killing it".
// Returns once the child is reaped.
void stop_gui(GuiProcess& gui, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The directory of the running executable.
std::filesystem::path own_executable_dir();

}  // namespace dunra
