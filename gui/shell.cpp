/*
 * Keeps the shell's state between events. handle applies one event and then always runs
 * timer_checks, so plain wake-ups also move the retry timers forward. The main page cycle runs
 * from load start, through the page's "loaded" message, to load finished: a finish without
 * "loaded" sets retry_at_ and puts in the boot page once, and timer_checks reloads later or
 * restarts a load that has stalled. The dialog window is built on its first request and then only
 * retitled, moved, reloaded, shown and hidden, never destroyed. record_, guarded by record_mutex_,
 * tells the title, load and move callbacks which order is open.
 */
#include "gui/shell.hpp"

#include "gui/gui_log.hpp"
#include "gui/options.hpp"
#include "gui/pages.hpp"

namespace dunra::gui {
namespace {

long long whole_seconds(Clock::time_point from, Clock::time_point to) {
  // duration_cast truncates, so 1.999 s counts as 1.
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

std::optional<ShellEvent> event_from_message(std::string_view message) {
  // Only the exact message counts; every other message gives no event.
  if (message == kLoadedMessage) return ShellEvent{EventKind::kPageLoaded, {}};
  return std::nullopt;
}

std::optional<ShellEvent> event_from_main_title(std::string_view title) {
  if (auto id = order_id_from_title(title)) return ShellEvent{EventKind::kOpenOrderDialog, *id};
  return std::nullopt;
}

Shell::Shell(WindowSystem& windows, LogFn log, Config config)
    : windows_(windows),
      log_(std::move(log)),
      config_(std::move(config)),
      dialog_position_(config_.dialog_position) {}

void Shell::handle(const std::optional<ShellEvent>& event, Clock::time_point now) {
  if (event) {
    switch (event->kind) {
      case EventKind::kPageLoadStarted:
        // A new load clears any earlier "loaded", so the finish event judges this page alone.
        loaded_ = false;
        load_started_at_ = now;
        break;
      case EventKind::kPageLoadFinished:
        on_load_finished(now);
        break;
      case EventKind::kPageLoaded:
        loaded_ = true;
        break;
      case EventKind::kOpenOrderDialog:
        open_dialog(event->order_id, now);
        break;
      case EventKind::kCloseOrderDialog:
        // A close for a dialog never built is ignored.
        if (has_dialog_) {
          const auto [id, ms] = hide_and_blank(now);
          log_("closing order dialog for " + id + ", open for " + std::to_string(ms) + "ms");
          save_position();
        }
        break;
    }
  }
  timer_checks(now);
}

void Shell::on_load_finished(Clock::time_point now) {
  // The load is over either way, so the 15-second stall check stops.
  load_started_at_.reset();
  if (loaded_) return;
  // timer_checks reloads once more than one whole second has passed: a finish at t is reloaded by
  // the check at t + 2.0 s, not by the one at t + 1.9 s.
  retry_at_ = now;
  // Once per failed attempt: the boot page's own load also ends without
  // "loaded" and must not put it in again.
  if (boot_page_shown_) return;
  boot_page_shown_ = true;
  if (auto f = windows_.show_main_html(boot_page())) log_("failed to show the boot page: " + *f);
}

void Shell::timer_checks(Clock::time_point now) {
  // More than 14 whole seconds means the load has run for at least 15 s.
  if (load_started_at_ && whole_seconds(*load_started_at_, now) > 14) {
    log_("load took too long, retrying");
    load_started_at_ = now;
    // Putting retry_at_ two seconds back makes the check below see 2 > 1 in this same call and
    // reload at once, while load_started_at_ restarts the stall timer.
    retry_at_ = now - std::chrono::seconds(2);
  }
  if (retry_at_ && whole_seconds(*retry_at_, now) > 1) {
    retry_at_.reset();
    if (!loaded_) {
      log_("load failed, retrying " + config_.main_url);
      // Cleared so that, if this attempt fails too, its finish puts the boot page in again.
      boot_page_shown_ = false;
      if (auto f = windows_.load_main(config_.main_url))
        log_("failed to load " + config_.main_url + ": " + *f);
    }
  }
}

void Shell::open_dialog(const std::string& id, Clock::time_point now) {
  const std::string title = std::string(kDialogTitlePrefix) + id;
  const std::string url = dialog_url(config_.base_url, id);
  // The build and reuse timings are real durations; `now` is the request time.
  const auto t0 = Clock::now();
  // First request: build the window, then the web view inside it.
  if (!has_dialog_) {
    log_("opening order dialog for " + id);
    if (auto f = windows_.build_dialog_window(title, dialog_position_)) {
      log_("failed to open order dialog: " + *f);
      return;
    }
    log_("dialog window built in " + std::to_string(ms_between(t0, Clock::now())) + "ms");
    {
      std::lock_guard lock(record_mutex_);
      // The record is set before the view is built, so the callbacks from the view's first load
      // already see an open record with this id.
      record_ = DialogRecord{id, now, true};
    }
    const auto t1 = Clock::now();
    if (auto f = windows_.build_dialog_view(url)) {
      log_("failed to open order dialog: " + *f);
      // has_dialog_ stays false and the record is closed, so the next request tries a full build
      // again.
      windows_.discard_dialog_window();
      std::lock_guard lock(record_mutex_);
      record_.open = false;
      return;
    }
    log_("dialog webview built in " + std::to_string(ms_between(t1, Clock::now())) + "ms");
    has_dialog_ = true;
    return;
  }
  {
    std::lock_guard lock(record_mutex_);
    // One order at a time: the queue page asks again once this one closes.
    if (record_.open) return;
    log_("opening order dialog for " + id);
    record_ = DialogRecord{id, now, true};
  }
  windows_.set_dialog_title(title);
  // The window comes back where the operator last left it while open.
  windows_.move_dialog(dialog_position_);
  // A load failure is only logged; the dialog is still shown.
  if (auto f = windows_.load_dialog(url)) log_("failed to load " + url + ": " + *f);
  windows_.show_dialog();
  log_("dialog reused in " + std::to_string(ms_between(t0, Clock::now())) + "ms");
}

std::pair<std::string, long long> Shell::hide_and_blank(Clock::time_point now) {
  std::pair<std::string, long long> taken;
  {
    std::lock_guard lock(record_mutex_);
    // The record is closed first, under the lock, so title, load and move callbacks during the
    // hide or the about:blank load are ignored.
    record_.open = false;
    taken = {record_.order_id, ms_between(record_.requested_at, now)};
  }
  windows_.hide_dialog();
  // So the old order does not flash up when the window is shown again.
  if (auto f = windows_.load_dialog("about:blank")) log_("failed to blank the order dialog: " + *f);
  return taken;
}

std::optional<ShellEvent> Shell::dialog_title_changed(std::string_view title) {
  std::lock_guard lock(record_mutex_);
  if (!record_.open) return std::nullopt;
  // Example: with order "1" shown, the title "1" is its own id and no result, while "3" closes the
  // dialog.
  if (!is_dialog_result_title(title, record_.order_id)) return std::nullopt;
  // The event is returned, not acted on; the hiding and saving happen in handle.
  return ShellEvent{EventKind::kCloseOrderDialog, {}};
}

void Shell::dialog_page_load(bool finished, Clock::time_point now) {
  long long ms;
  {
    std::lock_guard lock(record_mutex_);
    if (!record_.open) return;
    ms = ms_between(record_.requested_at, now);
  }
  log_(std::string("dialog page load ") + (finished ? "finished" : "started") + " " +
       std::to_string(ms) + "ms after the request");
}

void Shell::dialog_moved(const DialogPosition& pos) {
  {
    std::lock_guard lock(record_mutex_);
    // Moves while the record is closed, such as those around hiding, leave the remembered position
    // alone.
    if (!record_.open) return;
  }
  dialog_position_ = pos;
}

void Shell::dialog_close_requested(Clock::time_point now) {
  // A close request before any dialog was built is ignored.
  if (!has_dialog_) return;
  const auto [id, ms] = hide_and_blank(now);
  log_("order dialog closed by the operator after " + std::to_string(ms) + "ms");
  save_position();
}

void Shell::save_position() {
  // A failed save is only logged; the position in memory is still used for the next open.
  if (auto f = write_position_file(config_.position_file, dialog_position_))
    log_("failed to save order dialog position: " + *f);
}

DialogRecord Shell::dialog_record() const {
  // Returns a copy taken under the lock, so the caller never reads record_ while a callback
  // changes it.
  std::lock_guard lock(record_mutex_);
  return record_;
}

}  // namespace dunra::gui
