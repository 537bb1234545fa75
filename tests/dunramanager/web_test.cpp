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

  testing::TempDir dir_;
  PublishedState published_;
  const Value captions_ = Value::parse(
      R"({"produce": {"cs": "Vyrobit", "en": "Produce"},
          "not_placed": {"cs": "Materiál není umístěn", "en": "Material not placed"}})");
  WebApp app_{published_, captions_, dir_ / "static"};
};

TEST_F(WebAppTest, OrdersFollowThePublishedState) {
  const auto get = [&] { return app_.handle_request(request("GET", "/orders")); };

  HttpResponse r = get();
  EXPECT_EQ(r.status_code(), 200);
  EXPECT_EQ(body_text(r), "[]") << "before the first publication";
  EXPECT_EQ(header_or_none(r, "Content-Type"), "application/json");

  published_.publish(state_with_orders({}));
  EXPECT_EQ(Value::parse(body_text(get())), Value::array());

  // The map's order, not sorted.
  published_.publish(state_with_orders({"ord-b", "ord-a", "ord-č"}));
  EXPECT_EQ(Value::parse(body_text(get())), Value::parse(R"(["ord-b", "ord-a", "ord-č"])"));

  published_.publish(state_with_orders({"ord-a"}));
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
  published_.publish(state_with_orders({"a"}));
  EXPECT_EQ(header_or_none(app_.handle_request(request("HEAD", "/orders")), "Content-Length"),
            std::to_string(body_text(app_.handle_request(request("GET", "/orders"))).size()));
}

TEST(WebServiceTest, APortThatIsTakenIsLoggedAndTheServiceEnds) {
  LogCapture log;
  PublishedState published;
  DunraWSGIServer holder("::", 0, [](const HttpRequest&, std::ostream&) { return HttpResponse{}; });
  WebService web(Value::object());
  web.start(holder.port(), published);
  web.stop();  // returns only after the web thread has ended
  EXPECT_THAT(log.text(),
              HasSubstr("error: cannot start web on port " + std::to_string(holder.port())));
}

TEST(WebServiceTest, AStopRightAfterTheStartIsNotLost) {
  PublishedState published;
  for (int i = 0; i < 3; ++i) {
    WebService web(Value::object());
    const auto t0 = std::chrono::steady_clock::now();
    web.start(0, published);
    web.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace dunra
