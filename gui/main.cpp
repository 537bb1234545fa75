// dunramanager_gui: the manager's pages in a main window and an order dialog
// window. Parses, wires the shell's logic to the GTK back end, runs.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "dunralib/runtime/logging.hpp"
#include "gui/gtk_window_system.hpp"
#include "gui/gui_log.hpp"
#include "gui/options.hpp"
#include "gui/position_file.hpp"
#include "gui/shell.hpp"

int main(int argc, char** argv) {
  using namespace dunra::gui;
  const auto start = Clock::now();
  // The log exists before the command line is read, so the unknown arguments below can already be
  // written to it.
  GuiLog log(start, dunra::resolve_fixed_path(kLogFile));
  const Options options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  for (const auto& a : options.unknown) log.write("ignoring unknown argument " + a);
  log.write("starting");

  std::unique_ptr<GtkWindowSystem> windows;
  try {
    // The shell cannot run without a window system: a failure to create it ends the process with
    // status 1, reported only on standard error.
    windows = GtkWindowSystem::create(log);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  Shell::Config config;
  config.base_url = base_url(options);
  config.main_url = main_url(options);
  log.write("url " + config.main_url);
  try {
    // Each build step is timed on its own with the monotonic clock, and the times are logged in
    // whole milliseconds.
    auto t = Clock::now();
    const std::string placed = windows->build_main_window();
    log.write("main window built in " + std::to_string(ms_between(t, Clock::now())) + "ms, " +
              placed);
    t = Clock::now();
    windows->build_main_view(config.main_url);
    log.write("main webview built in " + std::to_string(ms_between(t, Clock::now())) + "ms");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  config.position_file = dunra::resolve_fixed_path(kPositionFile);
  // Read after the main view is built; a missing or unreadable file gives the default position 78,
  // 31.
  config.dialog_position = read_position_file(config.position_file);

  // The lambda holds log by reference; log is declared earlier in main and so outlives shell.
  Shell shell(
      *windows, [&log](std::string_view m) { log.write(m); }, config);
  // The back end's event loop feeds shell until it returns, and main then ends with status 0.
  windows->run(shell);
  return 0;
}
