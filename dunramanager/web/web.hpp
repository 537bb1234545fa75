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
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "dunralib/http_app.hpp"
#include "dunralib/http_types.hpp"
#include "dunralib/value.hpp"

namespace dunra {

class DunraWSGIServer;
class MsgQueue;
class PublishedState;

// What the routes read and where they post. Built by the main thread before
// the web thread starts; the pointers are shared with every connection.
struct WebContext {
  std::shared_ptr<const PublishedState> published = {};  // required
  std::shared_ptr<MsgQueue> queue = {};                  // required
  std::shared_ptr<const Value> captions = {};  // served unchanged; null serves {}
  std::filesystem::path static_folder = {};  // /static/{path}; empty: beside the executable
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

 private:
  void add_action_routes();

  WebContext context_;
  HttpRouter router_;
};

// The JSON object a request carries: its body parsed, when the request says
// its content is JSON (application/json or application/...+json) and the
// body parses to a non-empty object; the empty object in every other case.
// Never throws for any input.
Value request_body_map(const HttpRequest& request);

// The web service's life cycle: one per process.
class WebService {
 public:
  explicit WebService(WebContext context);
  // Stops the server and joins the web thread.
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  // Starts the web thread, which serves the routes on host "::" (IPv6 and
  // IPv4) and `port` until stop(). Returns at once. A port that cannot be
  // bound is logged as an error on the web thread, which then ends; the
  // caller runs on without HTTP. Call at most once.
  void start(std::uint16_t port);

  // Stops the server and waits for the web thread to end; a no-op when it
  // was never started or has already ended. A stop before the server is
  // bound is not lost: the web thread then ends without serving. A stopped
  // service does not serve again.
  void stop();

 private:
  void serve(std::uint16_t port, std::shared_ptr<const WebApp> app);

  WebContext context_;
  std::thread thread_;
  std::mutex mu_;  // guards srv_ and stopping_ between the web thread and stop()
  DunraWSGIServer* srv_ = nullptr;
  bool stopping_ = false;
};

}  // namespace dunra
