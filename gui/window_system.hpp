// The one interface between the shell's logic (shell.hpp) and a window
// toolkit with its web view: the few operations the shell asks of the main
// web view and of the order dialog window. The GTK/WebKitGTK back end
// implements it (gtk_window_system.hpp); the tests use a recording fake.
// All calls come from the UI thread.
#pragma once

#include <optional>
#include <string>

#include "gui/position_file.hpp"

namespace dunra::gui {

// A failure described as text; nothing when the operation succeeded.
using Failure = std::optional<std::string>;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Main web view: navigate to a URL, or put in a self-contained HTML page.
  virtual Failure load_main(const std::string& url) = 0;
  virtual Failure show_main_html(const std::string& html) = 0;

  // Order dialog. build_dialog_window makes the window (title, inner size
  // 1152 x 648 logical pixels, at `pos`, owned by the main window, visible);
  // build_dialog_view fills it with a web view loading `url`. When the view
  // cannot be built the shell calls discard_dialog_window.
  virtual Failure build_dialog_window(const std::string& title, const DialogPosition& pos) = 0;
  virtual Failure build_dialog_view(const std::string& url) = 0;
  virtual void discard_dialog_window() = 0;

  virtual void set_dialog_title(const std::string& title) = 0;
  // Moves without activating, resizing or restacking the window.
  virtual void move_dialog(const DialogPosition& pos) = 0;
  virtual Failure load_dialog(const std::string& url) = 0;
  virtual void show_dialog() = 0;
  virtual void hide_dialog() = 0;
};

}  // namespace dunra::gui
