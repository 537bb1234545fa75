// The manager's web service: the HTTP routes the operator pages and other
// programs use, and the web thread that serves them on every interface.
// Handlers never change the manager state; they read only the state that the
// loop thread last published and post operator actions to the loop thread's
// message queue. Everything a route reads is held by shared ownership, so a
// connection still open at shutdown never touches a destroyed object.
// WebApp is built on one thread and then called on any number of connection
// threads; WebService belongs to the thread that made it (the main thread),
// which alone calls start and stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "dunralib/http/app.hpp"
#include "dunralib/http/types.hpp"
#include "dunralib/formats/value.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/web/stream.hpp"

namespace dunra {

class DunraWSGIServer;
class LoopHealth;
class MsgQueue;
class PublishedState;

// What the routes read and where they post. Built by the main thread before
// the web thread starts; the pointers are shared with every connection.
struct WebContext {
  std::shared_ptr<const PublishedState> published = {};  // required
  std::shared_ptr<MsgQueue> queue = {};                  // required
  std::shared_ptr<const Value> captions = {};  // served unchanged; null serves {}
  // Null counts as a running loop. While the loop has stopped, the action
  // routes answer 503 instead of posting into a queue nobody reads.
  std::shared_ptr<const LoopHealth> health = {};
  WebDisplay display = {};                    // the stream, "/stream_single", fill data
  // Empty: those of the manager's data folder (data_dir.hpp).
  std::filesystem::path static_folder = {};     // /static/{path}
  std::filesystem::path templates_folder = {};  // the pages
  // Where the batch journal lies; empty: the journal routes answer no lines.
  std::filesystem::path journal_dir = {};
};

// The routes, apart from any socket: a request in, a response out.
class WebApp {
 public:
  explicit WebApp(WebContext context);

  // Answers one request; never throws (a failing route is answered 500 and
  // logged). Unknown paths are 404, a known path with another method 405.
  HttpResponse handle_request(const HttpRequest& request) const { return router_.handle(request); }

  // The same routes as the HTTP server's application.
  HttpApp app() const { return router_.app(); }

  // "static/" + name + "?v=" + the modification time of the static file
  // `name` in whole seconds, relative to the page root. Throws dunra::Error
  // when the file cannot be read.
  std::string static_url(std::string_view name) const;

  // The live stream behind "/stream"; the web service starts and stops its
  // diff thread.
  const std::shared_ptr<StreamHub>& stream() const { return hub_; }

 private:
  void add_page_routes();
  void add_action_routes();
  void add_data_routes();

  WebContext context_;
  std::shared_ptr<StreamHub> hub_;
  HttpRouter router_;
};

// The JSON object a request carries: its body parsed, when the request says
// its content is JSON (application/json or application/...+json) and the
// body parses (nesting at most kMaxNesting deep) to a non-empty object; the
// empty object in every other case. Never throws for any input.
Value request_body_map(const HttpRequest& request);

// How far back the journal routes look for an order's lines: the order's
// own date (less a day) when the queue still holds it, but never more than
// this many days.
inline constexpr int kJournalWindowDays = 31;

// The journal query of the order `id` at time `now`: its lines from the
// later of (now - kJournalWindowDays days) and (the order record's "t" less a
// day), to the day after now.
JournalQuery journal_window(const ManagerState* state, const std::string& id, double now);

// The web service's life cycle: one per process.
class WebService {
 public:
  explicit WebService(WebContext context);
  // Stops the server and joins the web thread.
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  // Starts the web thread, which starts the diff thread and serves the
  // routes on host "::" (IPv6 and IPv4) and `port` until stop(). Returns at
  // once. A port that cannot be bound is logged as an error on the web
  // thread, which then ends; the caller runs on without HTTP. Call at most once.
  void start(std::uint16_t port);

  // Stops the server and waits for the web thread to end, which first ends
  // the diff thread (every stream gets its end marker), then shuts down and
  // joins every connection: after stop() nothing of the web side runs. A
  // no-op when never started or already ended. A stop before the server is
  // bound is not lost. A stopped service does not serve again.
  void stop();

  // The port the server listens on once bound (for tests that start on
  // port 0); 0 before that and after the end.
  std::uint16_t port() const;

  // Whether the web thread got its port: absent until it has tried, then
  // true (it serves, or served until stop) or false (the port could not be
  // bound, or stop came first).
  std::optional<bool> bound() const;

 private:
  void serve(std::uint16_t port, std::shared_ptr<const WebApp> app);

  WebContext context_;
  std::thread thread_;
  mutable std::mutex mu_;  // guards srv_, stopping_ and bound_ between the web thread and stop()
  DunraWSGIServer* srv_ = nullptr;
  bool stopping_ = false;
  std::optional<bool> bound_;
};

}  // namespace dunra
