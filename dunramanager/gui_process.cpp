/*
 * Starts the GUI shell as a child with posix_spawn and tracks it in GuiProcess, which holds its
 * pid and an exited_ flag set once the child is reaped. has_exited polls without blocking;
 * stop_gui sends SIGTERM, polls every 20 ms until a deadline, then sends SIGKILL and reaps; the
 * destructor kills and reaps a child still running.
 */
#include "dunramanager/gui_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "dunralib/formats/error.hpp"

// The parent's environment, passed on to the child unchanged.
extern char** environ;

namespace dunra {

GuiProcess::~GuiProcess() {
  if (has_exited()) return;
  ::kill(pid_, SIGKILL);
  // Retried while a signal interrupts the wait; the blocking wait reaps the killed child.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool GuiProcess::has_exited() {
  if (exited_) return true;
  int status = 0;
  // WNOHANG returns 0 while the child runs; exited_ stays set because a reaped pid cannot be
  // waited for again.
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // ECHILD: reaped elsewhere or never ours; either way it is not running.
  if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
  return exited_;
}

std::vector<std::string> gui_command(const std::filesystem::path& dir, int port, bool ipv4_only) {
  // The full path is argv[0] because posix_spawn, unlike posix_spawnp, does not search PATH.
  std::vector<std::string> cmd{(dir / kGuiExecutable).string(), "--port", std::to_string(port)};
  if (ipv4_only) cmd.push_back("--ipv4");
  return cmd;
}

std::filesystem::path own_executable_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

GuiProcess start_gui_from(const std::filesystem::path& dir, int port, bool ipv4_only) {
  const auto cmd = gui_command(dir, port, ipv4_only);
  std::string shown;
  for (const auto& a : cmd) shown += (shown.empty() ? "" : " ") + a;
  spdlog::debug("starting gui {}", shown);
  std::vector<char*> argv;
  // posix_spawn takes char* const[]; the strings stay owned by cmd, which outlives the call.
  for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec as its result, so a missing
  // executable is an error here rather than a child that dies at once.
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) throw Error("cannot start " + cmd[0] + ": " + std::strerror(rc));
  return GuiProcess(pid);
}

GuiProcess start_gui(int port, bool ipv4_only) {
  return start_gui_from(own_executable_dir(), port, ipv4_only);
}

void stop_gui(GuiProcess& gui, std::chrono::milliseconds timeout) {
  if (gui.has_exited()) return;
  spdlog::debug("terminating gui");
  ::kill(gui.pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (gui.has_exited()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline before killing.
  if (gui.has_exited()) return;
  spdlog::warn("gui did not exit in time, killing it");
  ::kill(gui.pid_, SIGKILL);
  while (::waitpid(gui.pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Marked because the waitpid above reaped the child, so later calls do not wait for it again.
  gui.exited_ = true;
}

}  // namespace dunra
