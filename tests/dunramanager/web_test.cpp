// The manager's web routes without sockets (a request in, a response out)
// against a published state that the test swaps, and the web service's life
// cycle: a port that is taken, and a stop that comes before the server runs.
#include "dunramanager/web/web.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dunralib/http_server.hpp"
#include "dunramanager/msg_queue.hpp"
#include "dunramanager/published_state.hpp"
#include "dunramanager/state.hpp"
#include "log_capture.hpp"
#include "test_util.hpp"

namespace dunra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::LogCapture;

HttpRequest request(std::string method, std::string target) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  return r;
}

std::string body_text(const HttpResponse& r) {
  if (const auto* s = std::get_if<std::string>(&r.body)) return *s;
  if (const auto* f = std::get_if<HttpFileBody>(&r.body)) return testing::read_bytes(f->path);
  return "<chunks>";
}

std::string header_or_none(const HttpResponse& r, std::string_view name) {
  const auto h = r.header(name);
  return h ? std::string(*h) : "<none>";
}

std::shared_ptr<const ManagerState> state_with_orders(std::initializer_list<const char*> ids) {
  auto s = std::make_shared<ManagerState>(new_manager_state("dis", "man"));
  for (const char* id : ids) s->order_params[id].ffn = std::string(id) + ".que";
  return s;
}

class WebAppTest : public ::testing::Test {
 protected:
  WebAppTest() {
    fs::create_directories(dir_ / "static");
    testing::write_bytes(dir_ / "static" / "style.css", "body{color:red}");
    // A file beside the static folder that no request may reach.
    testing::write_bytes(dir_ / "captions.json", "secret");
  }

  // Every message the routes posted so far, oldest first.
  std::vector<QueueMessage> posted() {
    std::vector<QueueMessage> out;
    while (auto m = queue_->take()) out.push_back(std::move(*m));
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<PublishedState> published_ = std::make_shared<PublishedState>();
  std::shared_ptr<MsgQueue> queue_ = std::make_shared<MsgQueue>();
  const Value captions_ = Value::parse(
      R"({"produce": {"cs": "Vyrobit", "en": "Produce"},
          "not_placed": {"cs": "Materiál není umístěn", "en": "Material not placed"}})");
  WebApp app_{WebContext{.published = published_,
                         .queue = queue_,
                         .captions = std::make_shared<const Value>(captions_),
                         .static_folder = dir_ / "static"}};
};

TEST_F(WebAppTest, OrdersFollowThePublishedState) {
  const auto get = [&] { return app_.handle_request(request("GET", "/orders")); };

  HttpResponse r = get();
  EXPECT_EQ(r.status_code(), 200);
  EXPECT_EQ(body_text(r), "[]") << "before the first publication";
  EXPECT_EQ(header_or_none(r, "Content-Type"), "application/json");

  published_->publish(state_with_orders({}));
  EXPECT_EQ(Value::parse(body_text(get())), Value::array());

  // The map's order, not sorted.
  published_->publish(state_with_orders({"ord-b", "ord-a", "ord-č"}));
  EXPECT_EQ(Value::parse(body_text(get())), Value::parse(R"(["ord-b", "ord-a", "ord-č"])"));

  published_->publish(state_with_orders({"ord-a"}));
  EXPECT_EQ(Value::parse(body_text(get())), Value::parse(R"(["ord-a"])")) << "a newer publication";
}

TEST_F(WebAppTest, CaptionsAreServedUnchanged) {
  const HttpResponse r = app_.handle_request(request("GET", "/captions"));
  EXPECT_EQ(r.status_code(), 200);
  EXPECT_EQ(header_or_none(r, "Content-Type"), "application/json");
  const Value got = Value::parse(body_text(r));
  EXPECT_EQ(got, captions_);
  EXPECT_EQ(got.begin().key(), "produce") << "key order of the file";
  // UTF-8 as it is, not escaped.
  EXPECT_THAT(body_text(r), HasSubstr("Materiál"));
}

TEST_F(WebAppTest, StaticFilesAndTheVersionToken) {
  struct Case {
    const char* target;
    int status;
    bool cached_for_a_year;
  };
  const Case cases[] = {
      {"/static/style.css?v=1700000000", 200, true},
      {"/static/style.css?v=", 200, true},
      {"/static/style.css?x=1&v", 200, true},
      {"/static/style.css", 200, false},
      {"/static/style.css?version=1", 200, false},
      {"/static/missing.css?v=1", 404, false},
      {"/static/../captions.json", 404, false},
      {"/static/%2e%2e/captions.json", 404, false},
      {"/static/", 404, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResponse r = app_.handle_request(request("GET", c.target));
    EXPECT_EQ(r.status_code(), c.status);
    const std::string cache = header_or_none(r, "Cache-Control");
    if (c.cached_for_a_year) {
      EXPECT_THAT(cache, HasSubstr("max-age=31536000"));
    } else {
      EXPECT_THAT(cache, Not(HasSubstr("max-age")));
    }
    if (c.status == 200) {
      EXPECT_EQ(body_text(r), "body{color:red}");
      EXPECT_EQ(header_or_none(r, "Content-Type"), "text/css; charset=utf-8");
    }
  }
}

TEST_F(WebAppTest, StaticUrlCarriesTheWholeSecondsOfTheModificationTime) {
  const fs::path file = dir_ / "static" / "style.css";
  const struct timespec times[2] = {{99, 900000000}, {99, 900000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(app_.static_url("style.css"), "static/style.css?v=99");
  EXPECT_THROW(app_.static_url("missing.css"), std::exception);
}

TEST_F(WebAppTest, MethodsAndUnknownPaths) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;  // nullptr: not checked
  };
  const Case cases[] = {
      {"GET", "/favicon.ico", 200, ""},
      {"HEAD", "/orders", 200, ""},
      {"HEAD", "/captions", 200, ""},
      {"HEAD", "/static/style.css", 200, ""},
      {"GET", "/", 404, nullptr},
      {"GET", "/order", 404, nullptr},
      {"GET", "/orders/", 404, nullptr},
      {"GET", "/orders/x", 404, nullptr},
      {"GET", "/static", 404, nullptr},
      {"POST", "/orders", 405, nullptr},
      {"DELETE", "/captions", 405, nullptr},
      {"PUT", "/static/style.css", 405, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const HttpResponse r = app_.handle_request(request(c.method, c.target));
    EXPECT_EQ(r.status_code(), c.status);
    if (c.body) {
      EXPECT_EQ(body_text(r), c.body);
    }
    EXPECT_EQ(header_or_none(r, "Access-Control-Allow-Origin"), "*");
    if (c.status == 405) {
      EXPECT_THAT(header_or_none(r, "Allow"), HasSubstr("GET"));
    }
  }
  // HEAD tells the length the GET answer would have.
  published_->publish(state_with_orders({"a"}));
  EXPECT_EQ(header_or_none(app_.handle_request(request("HEAD", "/orders")), "Content-Length"),
            std::to_string(body_text(app_.handle_request(request("GET", "/orders"))).size()));
}

// Every action route: (method, path, body) -> (status, the one message
// posted, or none). Bodies are sent as JSON unless the case says otherwise.
TEST_F(WebAppTest, ActionRoutesPostTheirMessages) {
  struct Case {
    const char* method;
    const char* target;
    const char* content_type;  // nullptr: no Content-Type header
    const char* body;
    int status;
    const char* posted;  // the message as ["name", args], or nullptr for none
  };
  const char* kJson = "application/json";
  const Case cases[] = {
      {"POST", "/orders/A12/dec_water_correction", nullptr, "", 200,
       R"(["dec_water_correction", ["A12"]])"},
      {"POST", "/orders/A12/inc_water_correction", nullptr, "", 200,
       R"(["inc_water_correction", ["A12"]])"},
      {"POST", "/orders/A12/dec_ten_water_correction", nullptr, "", 200,
       R"(["dec_ten_water_correction", ["A12"]])"},
      {"POST", "/orders/A12/inc_ten_water_correction", nullptr, "", 200,
       R"(["inc_ten_water_correction", ["A12"]])"},
      {"POST", "/orders/A12/manual_water_correction/-5", nullptr, "", 200,
       R"(["set_water_correction", ["A12", -5]])"},
      {"POST", "/orders/A12/manual_water_correction/%2012%20", nullptr, "", 200,
       R"(["set_water_correction", ["A12", 12]])"},
      {"POST", "/orders/A12/manual_water_correction/+3", nullptr, "", 200,
       R"(["set_water_correction", ["A12", 3]])"},
      {"POST", "/orders/A12/manual_water_correction/abc", nullptr, "", 200, nullptr},
      {"POST", "/orders/A12/manual_water_correction/1.5", nullptr, "", 200, nullptr},
      {"POST", "/orders/A12/manual_water_correction/+-1", nullptr, "", 200, nullptr},
      {"POST", "/orders/A12/manual_water_correction/99999999999999999999", nullptr, "", 200,
       nullptr},
      {"POST", "/orders/A12/manual_water_correction", nullptr, "", 200, nullptr},
      {"POST", "/orders/A12/manual_water_correction/", nullptr, "", 200, nullptr},
      {"POST", "/orders/A12/move_to/3", nullptr, "", 200, R"(["order_queue_move_to", ["A12", 3]])"},
      {"POST", "/orders/A12/move_to/007", nullptr, "", 200,
       R"(["order_queue_move_to", ["A12", 7]])"},
      {"POST", "/orders/A12/move_to/-1", nullptr, "", 404, nullptr},
      {"POST", "/orders/A12/move_to/+1", nullptr, "", 404, nullptr},
      {"POST", "/orders/A12/move_to/1x", nullptr, "", 404, nullptr},
      {"POST", "/orders/A12/move_to/99999999999999999999", nullptr, "", 404, nullptr},
      {"POST", "/orders/A12/process_order_dialog_result/1", kJson, R"({"batch_count": 3})", 200,
       R"(["process_order_dialog_result", ["A12", 1, {"batch_count": 3}]])"},
      {"POST", "/orders/A12/process_order_dialog_result/7", kJson, R"({"water_correction": 2})",
       200, R"(["process_order_dialog_result", ["A12", 7, {"water_correction": 2}]])"},
      {"POST", "/orders/A12/process_order_dialog_result/4", nullptr, "", 200,
       R"(["process_order_dialog_result", ["A12", 4, {}]])"},
      {"POST", "/orders/A12/process_order_dialog_result/-1", kJson, "{}", 404, nullptr},
      {"POST", "/orders/A12/produce", nullptr, "", 200, R"(["order_produce", ["A12", {}]])"},
      {"POST", "/orders/A12/produce", kJson, R"({"batch_count": 2, "batch_volume": 3.0})", 200,
       R"(["order_produce", ["A12", {"batch_count": 2, "batch_volume": 3.0}]])"},
      {"POST", "/orders/A12/return", nullptr, "", 200, R"(["order_return", ["A12"]])"},
      {"POST", "/orders/A12/delete", nullptr, "", 200, R"(["order_delete", ["A12"]])"},
      // The id is one segment, percent-decoded.
      {"POST", "/orders/A%2012%C4%8D/delete", nullptr, "", 200, R"(["order_delete", ["A 12č"]])"},
      {"POST", "/orders/a%2Fb/return", nullptr, "", 200, R"(["order_return", ["a/b"]])"},
      {"POST", "/orders//return", nullptr, "", 404, nullptr},
      {"POST", "/orders/a/b/return", nullptr, "", 404, nullptr},
      {"GET", "/orders/A12/produce", nullptr, "", 405, nullptr},
      {"GET", "/orders/A12/delete", nullptr, "", 405, nullptr},
      {"PUT", "/orders/A12/move_to/1", nullptr, "", 405, nullptr},
      {"POST", "/orders/A12/unknown_action", nullptr, "", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpRequest r = request(c.method, c.target);
    if (c.content_type) r.headers.emplace_back("Content-Type", c.content_type);
    r.body = c.body;
    const HttpResponse resp = app_.handle_request(r);
    EXPECT_EQ(resp.status_code(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(body_text(resp), "");
    }
    const auto got = posted();
    if (!c.posted) {
      EXPECT_TRUE(got.empty()) << "posted " << got.front().name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    const Value want = Value::parse(c.posted);
    EXPECT_EQ(got[0].name, want[0].get<std::string>());
    EXPECT_EQ(got[0].args, want[1]);
    // 3 and 3.0 must stay what they were: the loop tells integers from floats.
    EXPECT_EQ(got[0].args.dump(), want[1].dump());
  }
}

// The value that failed to convert is logged in quotes (None when absent).
TEST_F(WebAppTest, ManualCorrectionThatIsNoNumberIsLogged) {
  struct Case {
    const char* target;
    const char* line;
  };
  const Case cases[] = {
      {"/orders/A/manual_water_correction/abc", "debug: failed to convert 'abc' to int, ignoring"},
      {"/orders/A/manual_water_correction/it's", R"(debug: failed to convert "it's" to int)"},
      {"/orders/A/manual_water_correction/", "debug: failed to convert None to int, ignoring"},
      {"/orders/A/manual_water_correction", "debug: failed to convert None to int, ignoring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    LogCapture log;
    EXPECT_EQ(app_.handle_request(request("POST", c.target)).status_code(), 200);
    EXPECT_THAT(log.text(), HasSubstr(c.line));
  }
}

// Only a JSON content type whose body parses to a non-empty object counts.
TEST(RequestBodyMapTest, OnlyANonEmptyJsonObjectCounts) {
  struct Case {
    const char* name;
    const char* content_type;  // nullptr: none
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"object", "application/json", R"({"a": 1})", R"({"a": 1})"},
      {"with charset", "application/json; charset=utf-8", R"({"a": 1})", R"({"a": 1})"},
      {"type in capitals", "Application/JSON", R"({"a": 1})", R"({"a": 1})"},
      {"+json suffix", "application/merge-patch+json", R"({"a": 1})", R"({"a": 1})"},
      {"nested values kept", "application/json", R"({"b": [1, {"c": null}]})",
       R"({"b": [1, {"c": null}]})"},
      {"no content type", nullptr, R"({"a": 1})", "{}"},
      {"text/plain", "text/plain", R"({"a": 1})", "{}"},
      {"form", "application/x-www-form-urlencoded", "a=1", "{}"},
      {"not JSON", "application/json", "a=1", "{}"},
      {"cut short", "application/json", R"({"a": )", "{}"},
      {"empty body", "application/json", "", "{}"},
      {"array", "application/json", "[1, 2]", "{}"},
      {"null", "application/json", "null", "{}"},
      {"false", "application/json", "false", "{}"},
      {"zero", "application/json", "0", "{}"},
      {"string", "application/json", R"("x")", "{}"},
      {"empty object", "application/json", "{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r;
    r.method = "POST";
    if (c.content_type) r.headers.emplace_back("Content-Type", c.content_type);
    r.body = c.body;
    const Value got = request_body_map(r);
    EXPECT_TRUE(got.is_object());
    EXPECT_EQ(got, Value::parse(c.want));
  }
}

WebContext minimal_context() {
  return WebContext{.published = std::make_shared<PublishedState>(),
                    .queue = std::make_shared<MsgQueue>()};
}

TEST(WebServiceTest, APortThatIsTakenIsLoggedAndTheServiceEnds) {
  LogCapture log;
  DunraWSGIServer holder("::", 0, [](const HttpRequest&, std::ostream&) { return HttpResponse{}; });
  WebService web(minimal_context());
  web.start(holder.port());
  web.stop();  // returns only after the web thread has ended
  EXPECT_THAT(log.text(),
              HasSubstr("error: cannot start web on port " + std::to_string(holder.port())));
}

TEST(WebServiceTest, AStopRightAfterTheStartIsNotLost) {
  for (int i = 0; i < 3; ++i) {
    WebService web(minimal_context());
    const auto t0 = std::chrono::steady_clock::now();
    web.start(0);
    web.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace dunra
