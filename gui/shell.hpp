// The shell's logic, apart from any toolkit: the events the web views send,
// the main page's load-and-retry cycle with its two timer checks, and the
// order dialog (its record, opening, reuse, hiding, position tracking and
// saving). It drives the windows only through WindowSystem. One Shell per
// process, owned by main; every method runs on the UI thread. The dialog
// record is guarded by its own lock because other back ends call the dialog
// web view's callbacks from elsewhere.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gui/position_file.hpp"
#include "gui/window_system.hpp"

namespace dunra::gui {

using Clock = std::chrono::steady_clock;

// The event loop runs its timer checks at least this often.
inline constexpr std::chrono::milliseconds kWakeInterval{100};
inline constexpr std::string_view kDialogTitlePrefix = "Objednávka ";

enum class EventKind {
  kPageLoadStarted,
  kPageLoadFinished,
  kPageLoaded,
  kOpenOrderDialog,  // with the order id
  kCloseOrderDialog,
};

struct ShellEvent {
  EventKind kind;
  std::string order_id;  // kOpenOrderDialog only
};

// What a main page message sends: "loaded" exactly gives kPageLoaded.
std::optional<ShellEvent> event_from_message(std::string_view message);
// What a main page title sends: "orders/ID" gives kOpenOrderDialog with ID.
std::optional<ShellEvent> event_from_main_title(std::string_view title);

// The dialog's shared record; see Shell.
struct DialogRecord {
  std::string order_id;
  Clock::time_point requested_at{};
  bool open = false;
};

class Shell {
 public:
  struct Config {
    std::string base_url;            // "http://host:port"
    std::string main_url;            // base URL + "/300"
    DialogPosition dialog_position;  // as read from the position file
    std::filesystem::path position_file;
  };
  using LogFn = std::function<void(std::string_view)>;

  Shell(WindowSystem& windows, LogFn log, Config config);

  // The event loop's handler: handles the event (none for a plain wake-up),
  // then runs the two timer checks at `now`.
  void handle(const std::optional<ShellEvent>& event, Clock::time_point now);

  // Dialog web view title callback: kCloseOrderDialog when the title is a
  // result digit while the record is open (and not the order's own id).
  std::optional<ShellEvent> dialog_title_changed(std::string_view title);
  // Dialog web view load callback: logs the load while the record is open.
  void dialog_page_load(bool finished, Clock::time_point now);
  // The dialog window moved to `pos` (logical pixels): kept while open.
  void dialog_moved(const DialogPosition& pos);
  // The operator asked to close the dialog window: hide, blank, log, save.
  void dialog_close_requested(Clock::time_point now);

  // For the tests and the back end's diagnostics.
  bool loaded() const { return loaded_; }
  bool boot_page_shown() const { return boot_page_shown_; }
  std::optional<Clock::time_point> load_started_at() const { return load_started_at_; }
  std::optional<Clock::time_point> retry_at() const { return retry_at_; }
  bool has_dialog() const { return has_dialog_; }
  DialogRecord dialog_record() const;
  DialogPosition dialog_position() const { return dialog_position_; }

 private:
  void on_load_finished(Clock::time_point now);
  void timer_checks(Clock::time_point now);
  void open_dialog(const std::string& id, Clock::time_point now);
  // Marks the record closed, hides and blanks; gives the id and the time open.
  std::pair<std::string, long long> hide_and_blank(Clock::time_point now);
  void save_position();

  WindowSystem& windows_;
  LogFn log_;
  const Config config_;

  bool loaded_ = false;
  bool boot_page_shown_ = false;
  std::optional<Clock::time_point> load_started_at_;
  std::optional<Clock::time_point> retry_at_;

  bool has_dialog_ = false;
  mutable std::mutex record_mutex_;
  DialogRecord record_;
  DialogPosition dialog_position_;
};

}  // namespace dunra::gui
