#include "dunramanager/web/web.hpp"

#include <spdlog/spdlog.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/text.hpp"
#include "dunralib/http/server.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/command_line.hpp"
#include "dunramanager/data_dir.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/journal/report.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/msg_queue.hpp"
#include "dunramanager/published_state.hpp"
#include "dunramanager/state.hpp"
#include "dunramanager/web/report_routes.hpp"
#include "dunramanager/web/templates.hpp"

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

// Decimal digits with an optional sign, blanks around allowed; nullopt for
// anything else, including a number too large for 64 bits.
std::optional<std::int64_t> whole_number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-5"
  }
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

// The value in quotes, as the debug line of a failed conversion shows it;
// "None" when there is no value at all.
std::string quoted(const std::optional<std::string>& value) {
  if (!value) return "None";
  const bool double_quotes =
      value->find('\'') != std::string::npos && value->find('"') == std::string::npos;
  const char q = double_quotes ? '"' : '\'';
  std::string out(1, q);
  for (const char c : *value) {
    if (c == '\\' || c == q) out += '\\';
    out += c;
  }
  out += q;
  return out;
}

const std::string& param(const RouteParams& params, const char* name) {
  return params.find(name)->second;
}

// {index} and {res} are digits only (the router checks); a number too large
// for 64 bits names nothing either.
std::optional<std::int64_t> index_param(const RouteParams& params, const char* name) {
  return whole_number(param(params, name));
}

// JSON for a number that may be absent.
Value optional_number(const std::optional<double>& x) {
  return x ? Value(*x) : Value(nullptr);
}

// The file name part of a download: the order id with every character but
// letters, digits, "-", "_" and "." replaced, so it cannot break the header.
std::string safe_file_name(const std::string& id) {
  std::string out;
  for (const char c : id)
    out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
  return out.empty() ? std::string("order") : out;
}

}  // namespace

JournalQuery journal_window(const ManagerState* state, const std::string& id, double now) {
  constexpr double kDay = 86400.0;
  double from = now - kJournalWindowDays * kDay;
  if (state) {
    const auto it = state->order_params.find(id);
    if (it != state->order_params.end()) {
      const auto t = number_of((*it->second._order)["t"]);
      if (t && std::isfinite(*t) && *t - kDay > from && *t <= now) from = *t - kDay;
    }
  }
  return JournalQuery{.from = journal_date(from), .to = journal_date(now + kDay), .order_id = id};
}

Value request_body_map(const HttpRequest& request) {
  const auto type = request.header("Content-Type");
  if (!type) return Value::object();
  const std::string media = to_lower_ascii(std::string(trim(type->substr(0, type->find(';')))));
  const bool json = media == "application/json" ||
                    (media.starts_with("application/") && media.ends_with("+json"));
  if (!json) return Value::object();
  // Text that is not JSON, or nests deeper than any value may, and anything
  // but a non-empty object (an array, null, false, 0, "") count as no data,
  // so the loop thread only ever receives a map it can walk.
  std::optional<Value> parsed = try_parse_json(request.body);
  if (!parsed || !parsed->is_object()) return Value::object();
  return std::move(*parsed);
}

WebApp::WebApp(WebContext context)
    : context_(std::move(context)),
      hub_(std::make_shared<StreamHub>(context_.published, context_.display)) {
  // The captions never change after start-up: render them once.
  auto captions_text = std::make_shared<const std::string>(
      context_.captions ? to_json_text(*context_.captions, kCompact) : "{}");
  router_.get("/favicon.ico",
              [](const HttpRequest&, const RouteParams&) { return text_response(""); });
  router_.get("/captions", [captions_text](const HttpRequest&, const RouteParams&) {
    return json_response(*captions_text);
  });
  router_.get("/orders", [published = context_.published](const HttpRequest&, const RouteParams&) {
    // Keep the snapshot for the whole answer: the loop thread may publish a
    // newer one meanwhile.
    const std::shared_ptr<const ManagerState> state = published->get();
    return json_response(orders_json(state.get()));
  });
  add_page_routes();
  add_action_routes();
  add_data_routes();
  add_report_routes(router_, {.templates = context_.templates_folder,
                              .statics = context_.static_folder,
                              .journal_dir = context_.journal_dir});
  router_.static_files("/static", context_.static_folder);
}

void WebApp::add_page_routes() {
  const auto page = [templates = context_.templates_folder, statics = context_.static_folder](
                        const std::string& name, std::map<std::string, std::string> vars = {}) {
    return text_response(render_template(templates, statics, name, vars));
  };
  for (const auto& [path, name] : {std::pair{"/", "index.html"}, std::pair{"/300", "index300.html"},
                                   std::pair{"/400", "index400.html"}}) {
    // A structured binding cannot be captured by every compiler the fuzz build uses.
    router_.get(path, [page, file = std::string(name)](const HttpRequest&, const RouteParams&) {
      return page(file);
    });
  }
  // The id reaches the page only through the template's escaping.
  router_.get("/order_dialog/{id}", [page](const HttpRequest&, const RouteParams& p) {
    return page("order_dialog.html", {{"id_", param(p, "id")}});
  });
}

void WebApp::add_data_routes() {
  const auto published = context_.published;
  const auto hub = hub_;
  router_.route({"GET", "QUERY"}, "/orders/{id}/get_fill_data",
                [published, fill = context_.display.fill_data](const HttpRequest& r,
                                                               const RouteParams& p) {
                  if (!fill) throw Error("fill data is not available");
                  const std::shared_ptr<const ManagerState> state = published->get();
                  const Value input = request_body_map(r);
                  return json_response(to_json_text(fill(state.get(), param(p, "id"), &input),
                                                    kCompact));
                });
  router_.get("/stream", [hub](const HttpRequest&, const RouteParams&) {
    HttpResponse r;
    // No length: the server closes the connection when the stream ends, and
    // text/event-stream is never compressed without one.
    r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    r.body = hub->event_stream();
    return r;
  });
  router_.get("/stream_single", [hub](const HttpRequest&, const RouteParams&) {
    return text_response(stream_json(hub->structure()));
  });
  // The order's batch journal for the quality staff, and for the order dialog.
  const auto journal = [published, dir = context_.journal_dir](const std::string& id) {
    if (dir.empty()) return std::vector<Value>{};
    const std::shared_ptr<const ManagerState> state = published->get();
    return read_journal(dir, journal_window(state.get(), id, wall_clock_now()));
  };
  router_.get("/orders/{id}/journal", [journal](const HttpRequest&, const RouteParams& p) {
    Value lines = Value::array();
    for (auto& l : journal(param(p, "id"))) lines.push_back(std::move(l));
    return json_response(to_json_text(lines, kCompact));
  });
  router_.get("/orders/{id}/journal/csv", [journal](const HttpRequest&, const RouteParams& p) {
    const std::string& id = param(p, "id");
    HttpResponse r = text_response(journal_csv(journal(id)), "text/csv; charset=utf-8");
    r.set_header("Content-Disposition",
                 "attachment; filename=\"" + safe_file_name(id) + "-journal.csv\"");
    return r;
  });
  router_.get("/health", [health = context_.health](const HttpRequest&, const RouteParams&) {
    const LoopHealth::Snapshot h = health ? health->get() : LoopHealth::Snapshot{};
    Value v = Value::object();
    v["loop"] = h.running ? "running" : "stopped";
    v["failed_at"] = optional_number(h.failed_at);
    v["failure"] = h.failed_at ? Value(h.failure) : Value(nullptr);
    v["last_tick"] = optional_number(h.last_tick);
    v["time"] = wall_clock_now();
    v["version"] = kManagerVersion;
    return json_response(to_json_text(v, kCompact));
  });
}

void WebApp::add_action_routes() {
  const auto queue = context_.queue;
  // Each posts one message and answers at once, without waiting for the loop
  // thread to carry it out. A loop that has stopped reads no more messages:
  // saying so beats an answer that claims success.
  const auto post = [queue, health = context_.health](Message m) {
    if (health && !health->get().running) {
      HttpResponse r = text_response("the manager's loop has stopped; the action was not taken\n",
                                     "text/plain; charset=utf-8");
      r.status = http_status_text(503);
      return r;
    }
    queue->post(std::move(m));
    return text_response("");
  };
  for (const WaterStep step : kWaterSteps) {
    router_.post("/orders/{id}/" + std::string(water_step_name(step)),
                 [post, step](const HttpRequest&, const RouteParams& p) {
                   return post(WaterCorrectionStep{.id = param(p, "id"), .step = step});
                 });
  }

  const auto manual = [post](const RouteParams& p) {
    std::optional<std::string> value;
    if (const auto it = p.find("v"); it != p.end()) value = it->second;
    const auto n = value ? whole_number(*value) : std::nullopt;
    if (!n) {
      spdlog::debug("failed to convert {} to int, ignoring", quoted(value));
      return text_response("");
    }
    return post(SetWaterCorrection{.id = param(p, "id"), .value = *n});
  };
  for (const char* pattern :
       {"/orders/{id}/manual_water_correction", "/orders/{id}/manual_water_correction/",
        "/orders/{id}/manual_water_correction/{v}"}) {
    router_.post(pattern, [manual](const HttpRequest&, const RouteParams& p) { return manual(p); });
  }

  router_.post("/orders/{id}/move_to/{index:uint}",
               [post](const HttpRequest&, const RouteParams& p) {
                 const auto index = index_param(p, "index");
                 if (!index) return error_response(404);
                 return post(OrderMoveTo{.id = param(p, "id"), .index = *index});
               });
  router_.post("/orders/{id}/process_order_dialog_result/{res:uint}",
               [post](const HttpRequest& r, const RouteParams& p) {
                 const auto res = index_param(p, "res");
                 if (!res) return error_response(404);
                 return post(OrderDialogResult{
                     .id = param(p, "id"), .result = *res, .values = request_body_map(r)});
               });
  router_.post("/orders/{id}/produce", [post](const HttpRequest& r, const RouteParams& p) {
    return post(OrderProduce{.id = param(p, "id"), .fill = request_body_map(r)});
  });
  router_.post("/orders/{id}/return", [post](const HttpRequest&, const RouteParams& p) {
    return post(OrderReturn{.id = param(p, "id")});
  });
  router_.post("/orders/{id}/delete", [post](const HttpRequest&, const RouteParams& p) {
    return post(OrderDelete{.id = param(p, "id")});
  });
}

std::string WebApp::static_url(std::string_view name) const {
  return dunra::static_url(context_.static_folder, name);
}

WebService::WebService(WebContext context) : context_(std::move(context)) {}

WebService::~WebService() {
  stop();
}

void WebService::start(std::uint16_t port) {
  WebContext context = context_;
  if (context.static_folder.empty() || context.templates_folder.empty()) {
    const std::filesystem::path data = manager_data_dir();
    if (context.static_folder.empty()) context.static_folder = data / "static";
    if (context.templates_folder.empty()) context.templates_folder = data / "templates";
  }
  auto app = std::make_shared<const WebApp>(std::move(context));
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
    std::lock_guard lock(mu_);
    bound_ = false;
    return;
  }
  {
    std::lock_guard lock(mu_);
    bound_ = !stopping_;
    if (stopping_) return;
    srv_ = srv.get();
  }
  app->stream()->start();
  try {
    srv->serve_forever();
  } catch (const std::exception& e) {
    spdlog::error("web server failed: {}", e.what());
  }
  {
    std::lock_guard lock(mu_);
    srv_ = nullptr;
  }
  // The order matters: the streams end only when the diff thread hands them
  // their end marker, and their connections can be joined only after that.
  app->stream()->stop();
  srv->close_connections();
}

std::uint16_t WebService::port() const {
  std::lock_guard lock(mu_);
  return srv_ ? srv_->port() : 0;
}

std::optional<bool> WebService::bound() const {
  std::lock_guard lock(mu_);
  return bound_;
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
