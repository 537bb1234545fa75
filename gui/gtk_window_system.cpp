/*
 * Puts the shell on GTK 3 and WebKitGTK: it builds the main window and its web view, then on
 * demand a dialog window and view, and routes every widget signal through a captureless lambda
 * that gets `this` as user data and calls an on_* method. Most on_* methods turn what they see
 * into a ShellEvent and pass it to send(), which queues it under queue_mutex_ and schedules one
 * idle callback; dispatch() then drains the queue on the GTK loop into handle(). handle() also
 * rearms a one-shot timeout, so wake() reaches the Shell with no event when nothing happens. The
 * order of calls is create(), build_main_window(), build_main_view(), run(): build_main_view()
 * dereferences the w_ that build_main_window() makes.
 */
#include "gui/gtk_window_system.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <stdexcept>

#include "gui/pages.hpp"

namespace dunra::gui {

// Raw widget pointers owned by GTK; null means not built yet or already destroyed, and
// on_main_destroyed() and discard_dialog_window() reset them so the null checks below stay true.
struct GtkWindowSystem::Widgets {
  GtkWidget* main_window = nullptr;
  GtkWidget* main_view = nullptr;
  GtkWidget* dialog_window = nullptr;
  GtkWidget* dialog_view = nullptr;
};

namespace {

using Self = GtkWindowSystem;

// Built once as a function-local static; it posts through the same kMessageChannel name that
// build_main_view() registers its handler under.
const std::string& script_text() {
  static const std::string kScript =
      page_script("window.webkit.messageHandlers." + std::string(kMessageChannel) + ".postMessage");
  return kScript;
}

// A web view with the page script, no context menu and no developer tools
// (the inspector is the only browser shortcut WebKitGTK has of its own).
GtkWidget* new_web_view(WebKitUserContentManager* content) {
  // This takes over the caller's reference on `content` and drops it at the unref below, so
  // callers pass a freshly created manager and must not unref it themselves.
  WebKitUserScript* script =
      webkit_user_script_new(script_text().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);  // the view holds its own reference
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Returning TRUE from "context-menu" means handled, so no menu ever opens.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  return view;
}

// A view without a title yields "", so the title handlers always get a string.
std::string view_title(WebKitWebView* view) {
  const char* t = webkit_web_view_get_title(view);
  return t ? t : "";
}

}  // namespace

// GTK must be initialised before any widget exists; the private constructor makes this the only
// way in, and gtk_init_check() returns false instead of exiting when there is no display.
std::unique_ptr<GtkWindowSystem> GtkWindowSystem::create(GuiLog& log) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  return std::unique_ptr<GtkWindowSystem>(new GtkWindowSystem(log));
}

GtkWindowSystem::GtkWindowSystem(GuiLog& log) : log_(log) {}

// After this, send() from another thread returns without queueing, and a dispatch() that still
// runs finds running_ false and stops.
GtkWindowSystem::~GtkWindowSystem() {
  std::lock_guard lock(queue_mutex_);
  running_ = false;
}

std::string GtkWindowSystem::build_main_window() {
  w_ = std::make_unique<Widgets>();
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) throw std::runtime_error("cannot create the main window");
  w_->main_window = win;
  GtkWindow* window = GTK_WINDOW(win);
  gtk_window_set_title(window, "Rurazu");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  // The nearest X11 has to "always at the bottom of the z-order".
  gtk_window_set_keep_below(window, TRUE);
  gtk_window_set_default_size(window, kMainWidth, kMainHeight);
  gtk_window_move(window, kMainLeft, kMainTop);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Self*>(self)->on_main_destroyed();
                   }),
                   this);
  gtk_widget_show(win);
  gtk_window_present(window);
  // The logical size and position times the scale factor give physical pixels: 256x767 at 1024,0
  // with scale 2 reads "inner_size 512x1534 outer_position 2048,0".
  int width = 0, height = 0, left = 0, top = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &left, &top);
  const int scale = gtk_widget_get_scale_factor(win);
  return "inner_size " + std::to_string(width * scale) + "x" + std::to_string(height * scale) +
         " outer_position " + std::to_string(left * scale) + "," + std::to_string(top * scale);
}

void GtkWindowSystem::build_main_view(const std::string& url) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler has to be registered before its detailed "script-message-received::<channel>"
  // signal can fire for it.
  if (!webkit_user_content_manager_register_script_message_handler(
          content, std::string(kMessageChannel).c_str()))
    throw std::runtime_error("cannot register the page message channel");
  g_signal_connect(
      content, ("script-message-received::" + std::string(kMessageChannel)).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
        JSCValue* v = webkit_javascript_result_get_js_value(r);
        // Non-string values are dropped; the string is copied into a std::string before g_free()
        // releases it.
        if (!jsc_value_is_string(v)) return;  // not "loaded" either
        char* text = jsc_value_to_string(v);
        static_cast<Self*>(self)->on_main_message(text ? text : "");
        g_free(text);
      }),
      this);
  GtkWidget* view = new_web_view(content);
  if (!view) throw std::runtime_error("cannot create the main web view");
  w_->main_view = view;
  gtk_widget_set_size_request(view, kMainWidth, kMainHeight);
  // Only STARTED and FINISHED reach the Shell; REDIRECTED and COMMITTED are ignored.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     if (e == WEBKIT_LOAD_STARTED || e == WEBKIT_LOAD_FINISHED)
                       static_cast<Self*>(self)->on_main_load_changed(e == WEBKIT_LOAD_FINISHED);
                   }),
                   this);
  // No error page of the web view's own: the boot page takes its place at
  // the end of the failed load, and a second (error page) load would only
  // disturb the retry cycle.
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer self) {
                     static_cast<Self*>(self)->on_main_title(view_title(v));
                   }),
                   this);
  // Needs w_->main_window from build_main_window(); without it this would dereference a null w_.
  gtk_container_add(GTK_CONTAINER(w_->main_window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
}

// wake() arms the first timeout and gives the Shell one call with no event. gtk_main() blocks
// until on_main_destroyed() calls gtk_main_quit().
void GtkWindowSystem::run(Shell& shell) {
  shell_ = &shell;
  // The first wake-up starts the timer checks even before any event.
  wake();
  gtk_main();
  // Under the lock so that a send() racing with the end of the loop either lands before the clear
  // or sees running_ false and drops its event.
  std::lock_guard lock(queue_mutex_);
  running_ = false;
  queue_.clear();
}

// Safe from any thread. dispatch_pending_ coalesces the idle sources: three sends before the loop
// runs queue three events but add one idle callback, which drains all three and removes itself.
void GtkWindowSystem::send(ShellEvent event) {
  std::lock_guard lock(queue_mutex_);
  if (!running_) return;
  queue_.push_back(std::move(event));
  if (dispatch_pending_) return;
  dispatch_pending_ = true;
  g_idle_add(
      +[](gpointer self) -> gboolean {
        static_cast<Self*>(self)->dispatch();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Each event is popped under the lock and handled outside it, so Shell code may call send()
// without deadlocking on the non-recursive mutex. dispatch_pending_ is cleared in the same locked
// step that sees the queue empty, so a concurrent send() is either taken by this loop or schedules
// a new idle.
void GtkWindowSystem::dispatch() {
  for (;;) {
    std::optional<ShellEvent> event;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty() || !running_) {
        dispatch_pending_ = false;
        return;
      }
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    handle(event);
  }
}

// Reached from the timeout, which removes itself by returning G_SOURCE_REMOVE; zeroing the id
// first keeps handle() from removing an id that is already gone.
void GtkWindowSystem::wake() {
  wake_source_ = 0;
  handle(std::nullopt);
}

// Does nothing until run() has set shell_, so events sent earlier are popped and lost.
void GtkWindowSystem::handle(const std::optional<ShellEvent>& event) {
  if (!shell_) return;
  // Asked first, so the timer checks run at least every 100 ms whatever the
  // handler does.
  if (wake_source_) g_source_remove(wake_source_);
  // One-shot: every call to the Shell, with or without an event, pushes the next wake-up a full
  // kWakeInterval away.
  wake_source_ = g_timeout_add(
      static_cast<guint>(kWakeInterval.count()),
      +[](gpointer self) -> gboolean {
        static_cast<Self*>(self)->wake();
        return G_SOURCE_REMOVE;
      },
      this);
  shell_->handle(event, Clock::now());
}

void GtkWindowSystem::on_main_load_changed(bool finished) {
  // Counted from the log's start; ms_between() gives 0 if the clock reads earlier.
  const auto ms = ms_between(log_.start(), Clock::now());
  log_.write(std::string("main page load ") + (finished ? "finished " : "started ") +
             std::to_string(ms) + "ms after start");
  send({finished ? EventKind::kPageLoadFinished : EventKind::kPageLoadStarted, {}});
}

void GtkWindowSystem::on_main_message(const std::string& message) {
  // Messages event_from_message() does not recognise are dropped here.
  if (auto e = event_from_message(message)) send(std::move(*e));
}

void GtkWindowSystem::on_main_title(const std::string& title) {
  if (auto e = event_from_main_title(title)) send(std::move(*e));
}

// GTK has destroyed both widgets, so only the pointers are cleared; gtk_main_quit() ends run().
void GtkWindowSystem::on_main_destroyed() {
  w_->main_window = nullptr;
  w_->main_view = nullptr;
  gtk_main_quit();
}

// A Failure holds the reason text; std::nullopt means success.
Failure GtkWindowSystem::load_main(const std::string& url) {
  if (!w_ || !w_->main_view) return "no main web view";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(w_->main_view), url.c_str());
  return std::nullopt;
}

Failure GtkWindowSystem::show_main_html(const std::string& html) {
  if (!w_ || !w_->main_view) return "no main web view";
  // No base URI, so the HTML's relative links have nothing to resolve against.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(w_->main_view), html.c_str(), nullptr);
  return std::nullopt;
}

Failure GtkWindowSystem::build_dialog_window(const std::string& title, const DialogPosition& pos) {
  if (!w_ || !w_->main_window) return "no main window to own the dialog";
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) return "cannot create the dialog window";
  // Stored before move_dialog(), which does nothing while w_->dialog_window is null.
  w_->dialog_window = win;
  GtkWindow* window = GTK_WINDOW(win);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_transient_for(window, GTK_WINDOW(w_->main_window));
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_default_size(window, kDialogWidth, kDialogHeight);
  move_dialog(pos);
  // The window stays for the life of the shell: closing only hides it.
  g_signal_connect(win, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     // TRUE keeps GTK from destroying the window; the Shell decides what closing
                     // means.
                     static_cast<Self*>(self)->on_dialog_delete();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(win, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Self*>(self)->on_dialog_configure();
                     // FALSE lets GTK's own configure handling run as well.
                     return FALSE;
                   }),
                   this);
  gtk_widget_show(win);
  return std::nullopt;
}

Failure GtkWindowSystem::build_dialog_view(const std::string& url) {
  if (!w_ || !w_->dialog_window) return "no dialog window";
  // No message handler: the page script's "loaded" goes nowhere here.
  GtkWidget* view = new_web_view(webkit_user_content_manager_new());
  if (!view) return "cannot create the dialog web view";
  w_->dialog_view = view;
  gtk_widget_set_size_request(view, kDialogWidth, kDialogHeight);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     if (e == WEBKIT_LOAD_STARTED || e == WEBKIT_LOAD_FINISHED)
                       static_cast<Self*>(self)->on_dialog_load_changed(e == WEBKIT_LOAD_FINISHED);
                   }),
                   this);
  g_signal_connect(view, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer self) {
                     static_cast<Self*>(self)->on_dialog_title(view_title(v));
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(w_->dialog_window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  return std::nullopt;
}

// Destroying the window destroys the web view inside it too, hence both pointers are cleared; a
// later build_dialog_window() makes a new one.
void GtkWindowSystem::discard_dialog_window() {
  if (!w_ || !w_->dialog_window) return;
  gtk_widget_destroy(w_->dialog_window);
  w_->dialog_window = nullptr;
  w_->dialog_view = nullptr;
}

void GtkWindowSystem::set_dialog_title(const std::string& title) {
  if (w_ && w_->dialog_window) gtk_window_set_title(GTK_WINDOW(w_->dialog_window), title.c_str());
}

void GtkWindowSystem::move_dialog(const DialogPosition& pos) {
  // GTK 3 places windows in logical pixels; it scales to the device itself.
  if (w_ && w_->dialog_window)
    gtk_window_move(GTK_WINDOW(w_->dialog_window), static_cast<int>(std::lround(pos.left)),
                    static_cast<int>(std::lround(pos.top)));
}

Failure GtkWindowSystem::load_dialog(const std::string& url) {
  if (!w_ || !w_->dialog_view) return "no dialog web view";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(w_->dialog_view), url.c_str());
  return std::nullopt;
}

void GtkWindowSystem::show_dialog() {
  if (w_ && w_->dialog_window) gtk_widget_show(w_->dialog_window);
}

void GtkWindowSystem::hide_dialog() {
  if (w_ && w_->dialog_window) gtk_widget_hide(w_->dialog_window);
}

void GtkWindowSystem::on_dialog_load_changed(bool finished) {
  // Called directly on the UI thread, not queued through send().
  if (shell_) shell_->dialog_page_load(finished, Clock::now());
}

void GtkWindowSystem::on_dialog_title(const std::string& title) {
  if (!shell_) return;
  // The Shell decides whether the title is an event; if so it is queued, not handled inside this
  // signal.
  if (auto e = shell_->dialog_title_changed(title)) send(std::move(*e));
}

void GtkWindowSystem::on_dialog_configure() {
  // Moves of a hidden dialog are not reported; the position is in logical pixels.
  if (!shell_ || !w_->dialog_window || !gtk_widget_get_visible(w_->dialog_window)) return;
  int left = 0, top = 0;
  gtk_window_get_position(GTK_WINDOW(w_->dialog_window), &left, &top);
  shell_->dialog_moved({static_cast<double>(left), static_cast<double>(top)});
}

void GtkWindowSystem::on_dialog_delete() {
  if (shell_) shell_->dialog_close_requested(Clock::now());
}

}  // namespace dunra::gui
