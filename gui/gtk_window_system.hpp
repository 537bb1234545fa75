// The GTK 3 + WebKitGTK back end of the shell: the main window "Rurazu" with
// its web view, the order dialog window, and the event loop that hands the
// web views' events to the Shell on the UI thread. Owned by main; everything
// but send() runs on the UI thread (the thread that called create()).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "gui/gui_log.hpp"
#include "gui/shell.hpp"
#include "gui/window_system.hpp"

namespace dunra::gui {

// Main window settings, in logical pixels.
inline constexpr int kMainLeft = 1024;
inline constexpr int kMainTop = 0;
inline constexpr int kMainWidth = 256;
inline constexpr int kMainHeight = 767;
inline constexpr int kDialogWidth = 1152;
inline constexpr int kDialogHeight = 648;

class GtkWindowSystem final : public WindowSystem {
 public:
  // Opens the display. Throws std::runtime_error when there is none.
  static std::unique_ptr<GtkWindowSystem> create(GuiLog& log);
  ~GtkWindowSystem() override;

  // Builds the main window and shows it; returns the text for the log line
  // "inner_size WxH outer_position X,Y" (physical pixels). Throws
  // std::runtime_error on failure.
  std::string build_main_window();
  // Fills the main window with its web view, which starts loading `url`.
  // Throws std::runtime_error on failure.
  void build_main_view(const std::string& url);

  // Runs the event loop until the main window is closed; events go to `shell`.
  void run(Shell& shell);

  // Thread-safe: queues an event for the event loop (dropped once it ended).
  void send(ShellEvent event);

  Failure load_main(const std::string& url) override;
  Failure show_main_html(const std::string& html) override;
  Failure build_dialog_window(const std::string& title, const DialogPosition& pos) override;
  Failure build_dialog_view(const std::string& url) override;
  void discard_dialog_window() override;
  void set_dialog_title(const std::string& title) override;
  void move_dialog(const DialogPosition& pos) override;
  Failure load_dialog(const std::string& url) override;
  void show_dialog() override;
  void hide_dialog() override;

  // Signal trampolines reach these; public only for them.
  void on_main_load_changed(bool finished);
  void on_main_message(const std::string& message);
  void on_main_title(const std::string& title);
  void on_dialog_load_changed(bool finished);
  void on_dialog_title(const std::string& title);
  void on_dialog_configure();
  void on_dialog_delete();
  void on_main_destroyed();
  void dispatch();
  void wake();

 private:
  explicit GtkWindowSystem(GuiLog& log);
  void handle(const std::optional<ShellEvent>& event);

  struct Widgets;
  GuiLog& log_;
  std::unique_ptr<Widgets> w_;
  Shell* shell_ = nullptr;
  unsigned wake_source_ = 0;

  std::mutex queue_mutex_;
  std::deque<ShellEvent> queue_;
  bool running_ = true;
  bool dispatch_pending_ = false;
};

}  // namespace dunra::gui
