#include "dunramanager/web/web.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <nlohmann/json.hpp>

#include "dunralib/http_server.hpp"
#include "dunralib/json_text.hpp"
#include "dunramanager/gui_process.hpp"
#include "dunramanager/published_state.hpp"
#include "dunramanager/state.hpp"

namespace dunra {
namespace {

constexpr JsonStyle kCompact{.indent = -1};

// The order ids in the order of `order_params`; "[]" before the first
// publication, so that a client polling early sees an empty list, not an error.
std::string orders_json(const ManagerState* state) {
  Value ids = Value::array();
  if (state)
    for (const auto& [id, params] : state->order_params) ids.push_back(id);
  return to_json_text(ids, kCompact);
}

}  // namespace

WebApp::WebApp(const PublishedState& published, const Value& captions,
               std::filesystem::path static_folder)
    : static_folder_(std::move(static_folder)) {
  // The captions never change after start-up: render them once.
  auto captions_text = std::make_shared<const std::string>(to_json_text(captions, kCompact));
  router_.get("/favicon.ico",
              [](const HttpRequest&, const RouteParams&) { return text_response(""); });
  router_.get("/captions", [captions_text](const HttpRequest&, const RouteParams&) {
    return json_response(*captions_text);
  });
  router_.get("/orders", [&published](const HttpRequest&, const RouteParams&) {
    // Keep the snapshot for the whole answer: the loop thread may publish a
    // newer one meanwhile.
    const std::shared_ptr<const ManagerState> state = published.get();
    return json_response(orders_json(state.get()));
  });
  router_.static_files("/static", static_folder_);
}

std::string WebApp::static_url(std::string_view name) const {
  return dunra::static_url(static_folder_, name);
}

WebService::WebService(const Value& captions)
    : captions_(std::make_unique<const Value>(captions)) {}

WebService::~WebService() {
  stop();
}

void WebService::start(std::uint16_t port, const PublishedState& published) {
  auto app = std::make_shared<const WebApp>(published, *captions_, own_executable_dir() / "static");
  thread_ = std::thread([this, port, app] { serve(port, app); });
}

void WebService::serve(std::uint16_t port, std::shared_ptr<const WebApp> app) {
  std::unique_ptr<DunraWSGIServer> srv;
  try {
    srv = std::make_unique<DunraWSGIServer>("::", port, app->app());
  } catch (const std::exception& e) {
    // The manager must go on batching without its pages; the GUI shell keeps
    // retrying, so the log is where the operator's support finds the cause.
    spdlog::error("cannot start web on port {}, running without HTTP: {}", port, e.what());
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    srv_ = srv.get();
  }
  try {
    srv->serve_forever();
  } catch (const std::exception& e) {
    spdlog::error("web server failed: {}", e.what());
  }
  std::lock_guard lock(mu_);
  srv_ = nullptr;
}

void WebService::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (srv_) srv_->stop();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace dunra
