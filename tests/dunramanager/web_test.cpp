// The manager's web routes without sockets (a request in, a response out)
// against a published state that the test swaps, and the web service's life
// cycle: a port that is taken, and a stop that comes before the server runs.
#include "dunramanager/web/web.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "dunralib/http/server.hpp"
#include "dunramanager/journal/journal.hpp"
#include "dunramanager/loop.hpp"
#include "dunramanager/msg_queue.hpp"
#include "dunramanager/published_state.hpp"
#include "dunramanager/state.hpp"
#include "log_capture.hpp"
#include "test_util.hpp"

namespace dunra::web_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::LogCapture;

// Builds a request the way the routes expect one: the target is split at its first '?' into path
// and query, and with no '?' the whole target is the path and the query stays empty. For example,
// "/static/style.css?v=1" gives path "/static/style.css" and query "v=1". Nothing is
// percent-decoded here, so a path such as "/static/%2e%2e/x" reaches the app still encoded, and
// decoding is left to the routes.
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
  // A string body is the text itself. A file body is read from disk, so static-file cases compare
  // the served content and not the path. Any other body kind becomes a marker that no case expects
  // as content.
  if (const auto* s = std::get_if<std::string>(&r.body)) return *s;
  if (const auto* f = std::get_if<HttpFileBody>(&r.body)) return testing::read_bytes(f->path);
  return "<chunks>";
}

std::string header_or_none(const HttpResponse& r, std::string_view name) {
  const auto h = r.header(name);
  return h ? std::string(*h) : "<none>";
}

// Each call makes a fresh state. Each id gets an order_params entry whose ffn is the id plus
// ".que", and is appended to the queue, so the queue order is the argument order. The pointer is
// to const because that is what publish takes.
std::shared_ptr<const ManagerState> state_with_orders(std::initializer_list<const char*> ids) {
  auto s = std::make_shared<ManagerState>(new_manager_state("dis", "man"));
  for (const char* id : ids) {
    s->order_params[id].ffn = std::string(id) + ".que";
    s->queue.push_back(id);
  }
  return s;
}

// Small stand-ins for the display computations: the queue display is the
// list of ids, the plant display counts them, the fill data echoes its input.
WebDisplay fake_display() {
  // The members are named with designated initializers, which must follow their declaration order
  // in WebDisplay.
  return WebDisplay{
      .queue_display =
          [](const ManagerState& s) {
            // The queue display is the ids in queue order, so the /orders and stream cases can
            // compare directly against the published queue.
            Value ids = Value::array();
            for (const auto& id : s.queue) ids.push_back(id);
            return ids;
          },
      .plant_display = [](const ManagerState& s) { return Value{{"n", s.queue.size()}}; },
      .fill_data =
          [](const ManagerState* state, const std::string& id, const Value* input) {
            // The id "boom" is the one way to make fill data fail, which lets a case check the 500
            // answer.
            if (id == "boom") throw std::runtime_error("fill data failed");
            // has_state records whether the route passed a state pointer. input echoes the body
            // map, or "none" when the route passed no map. The cases expect {} for an empty body,
            // which shows that the route always passes a map.
            return Value{{"id", id},
                         {"has_state", state != nullptr},
                         {"input", input ? *input : Value("none")}};
          },
  };
}

// Each case gets a fresh temporary folder, published state, queue and health record, with the app
// wired to all of them. Members are initialized in declaration order, and app_ is declared last
// because its initializer reads dir_, published_, queue_, captions_ and health_. If it were
// declared above any of them, it would copy empty pointers.
class WebAppTest : public ::testing::Test {
 protected:
  WebAppTest() {
    // The constructor body runs after app_ is built, so the files appear after the app exists. The
    // modification-time cases show that static URLs read the file's time when they are asked for,
    // not at construction.
    fs::create_directories(dir_ / "static");
    // The pages' own scripts, so that the real templates find every file
    // they name; the style sheet is the tests' own.
    for (const auto& e : fs::directory_iterator(fs::path(DUNRA_WEB_DIR) / "static"))
      if (e.path().filename() != "style.css") fs::copy(e.path(), dir_ / "static" / e.path().filename());
    // The style sheet is written here so that its body, and later its modification time, are known
    // to the cases.
    testing::write_bytes(dir_ / "static" / "style.css", "body{color:red}");
    // A file beside the static folder that no request may reach.
    testing::write_bytes(dir_ / "captions.json", "secret");
  }

  // Every message the routes posted so far, oldest first.
  std::vector<Message> posted() {
    // take() yields an empty optional once the queue is empty, which ends the loop. Each call
    // therefore returns only the messages posted since the previous call, and each case drains the
    // queue once to stay apart from the next.
    std::vector<Message> out;
    while (auto m = queue_->take()) out.push_back(std::move(*m));
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<PublishedState> published_ = std::make_shared<PublishedState>();
  std::shared_ptr<MsgQueue> queue_ = std::make_shared<MsgQueue>();
  // The captions are kept as a Value so that the served JSON can be compared with it, while the
  // app gets its own shared const copy. Sorted keys would put "not_placed" before "produce", so
  // the key-order check further on shows that Value keeps insertion order.
  const Value captions_ = Value::parse(
      R"({"produce": {"cs": "Vyrobit", "en": "Produce"},
          "not_placed": {"cs": "Materiál není umístěn", "en": "Material not placed"}})");
  // The health record is shared with the app, so a case can call tick() and stopped() and then
  // read the change back through /health.
  std::shared_ptr<LoopHealth> health_ = std::make_shared<LoopHealth>();
  WebApp app_{WebContext{.published = published_,
                         .queue = queue_,
                         .captions = std::make_shared<const Value>(captions_),
                         .health = health_,
                         .display = fake_display(),
                         .static_folder = dir_ / "static",
                         .templates_folder = fs::path(DUNRA_WEB_DIR) / "templates"}};
};

TEST_F(WebAppTest, OrdersFollowThePublishedState) {
  const auto get = [&] { return app_.handle_request(request("GET", "/orders")); };

  HttpResponse r = get();
  EXPECT_EQ(r.status_code(), 200);
  // Before any publication the route answers exactly "[]", not an error and not null.
  EXPECT_EQ(body_text(r), "[]") << "before the first publication";
  EXPECT_EQ(header_or_none(r, "Content-Type"), "application/json");

  published_->publish(state_with_orders({}));
  EXPECT_EQ(Value::parse(body_text(get())), Value::array());

  // The map's order, not sorted.
  published_->publish(state_with_orders({"ord-b", "ord-a", "ord-č"}));
  // Sorted, the list would start with "ord-a". The expected order is the publication order, and
  // the multi-byte "ord-č" comes through as the same UTF-8 bytes.
  EXPECT_EQ(Value::parse(body_text(get())), Value::parse(R"(["ord-b", "ord-a", "ord-č"])"));

  published_->publish(state_with_orders({"ord-a"}));
  // The route reads the newest publication on every request and holds no copy of an earlier one.
  EXPECT_EQ(Value::parse(body_text(get())), Value::parse(R"(["ord-a"])")) << "a newer publication";
}

TEST_F(WebAppTest, CaptionsAreServedUnchanged) {
  const HttpResponse r = app_.handle_request(request("GET", "/captions"));
  EXPECT_EQ(r.status_code(), 200);
  EXPECT_EQ(header_or_none(r, "Content-Type"), "application/json");
  const Value got = Value::parse(body_text(r));
  EXPECT_EQ(got, captions_);
  // "produce" is first in the captions text but would sort after "not_placed", so this check fails
  // if the route sorts keys on the way out.
  EXPECT_EQ(got.begin().key(), "produce") << "key order of the file";
  // UTF-8 as it is, not escaped.
  EXPECT_THAT(body_text(r), HasSubstr("Materiál"));
}

// The cases pin down the version token. A query parameter named v, even empty, without '=' or not
// first, earns the year-long cache, while "version=1" does not. The two traversal cases, raw and
// percent-encoded, both answer 404, so the fixture's captions.json beside the static folder is
// never served. An empty file name also answers 404.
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
      // 31536000 seconds is 365 × 86400, one year.
      EXPECT_THAT(cache, HasSubstr("max-age=31536000"));
    } else {
      // Without a token the response carries no max-age at all, not even a short one.
      EXPECT_THAT(cache, Not(HasSubstr("max-age")));
    }
    // Content and content type are checked only where the file is served. The style sheet gets
    // text/css with a UTF-8 charset.
    if (c.status == 200) {
      EXPECT_EQ(body_text(r), "body{color:red}");
      EXPECT_EQ(header_or_none(r, "Content-Type"), "text/css; charset=utf-8");
    }
  }
}

TEST_F(WebAppTest, StaticUrlCarriesTheWholeSecondsOfTheModificationTime) {
  const fs::path file = dir_ / "static" / "style.css";
  // In timespec pairs the first entry is the access time and the second the modification time.
  // Both are set to 99.9 s. A flags argument of 0 follows symbolic links.
  const struct timespec times[2] = {{99, 900000000}, {99, 900000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // 99.9 s gives "99", not "100", so the token is the whole seconds, truncated. The URL has no
  // leading slash, and the pages prefix it with "./" or "../".
  EXPECT_EQ(app_.static_url("style.css"), "static/style.css?v=99");
  // A missing file throws rather than yielding a URL without a token. The later case with gone.css
  // relies on this to get its 500.
  EXPECT_THROW(app_.static_url("missing.css"), std::exception);
}

// "/static" without a slash, "/orders/" with one, and "/order" all answer 404, so paths match
// exactly and not by prefix. A known path with a wrong method answers 405.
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
      {"GET", "/nothing", 404, nullptr},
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
    // Every answer, including 404 and 405, carries the "*" allow-origin header.
    EXPECT_EQ(header_or_none(r, "Access-Control-Allow-Origin"), "*");
    if (c.status == 405) {
      // A 405 answer names GET among the allowed methods.
      EXPECT_THAT(header_or_none(r, "Allow"), HasSubstr("GET"));
    }
  }
  // HEAD tells the length the GET answer would have.
  published_->publish(state_with_orders({"a"}));
  // One order is published first, so the GET body is the non-empty ["a"] of 5 bytes. HEAD must
  // report that same length while sending no body.
  EXPECT_EQ(header_or_none(app_.handle_request(request("HEAD", "/orders")), "Content-Length"),
            std::to_string(body_text(app_.handle_request(request("GET", "/orders"))).size()));
}

// Every action route: (method, path, body) -> (status, the one message
// posted, or none). Bodies are sent as JSON unless the case says otherwise.
TEST_F(WebAppTest, ActionRoutesPostTheirMessages) {
  // The cases cover the parsing of the path segments. manual_water_correction accepts a sign and
  // spaces around the number, for example "%2012%20" decodes to " 12 " and gives 12. Anything else
  // still answers 200 and posts nothing. move_to and process_order_dialog_result take only plain
  // digits, with leading zeros allowed ("007" gives 7), and every other value is a 404, so that
  // check happens while matching the route. The routes check methods before they post anything.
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
      // Decoded, then matched: an id holding "/" reaches neither the loop
      // nor a file name.
      {"POST", "/orders/a%2Fb/return", nullptr, "", 404, nullptr},
      {"POST", "/orders/..%2F..%2Fcomm%2Fdis_man%2FX/delete", nullptr, "", 404, nullptr},
      {"POST", "/orders/%2F/produce", nullptr, "", 404, nullptr},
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
    // The header is added only when the case names a content type, and the body is set in every
    // case. A JSON content type is what makes request_body_map read the body at all.
    if (c.content_type) r.headers.emplace_back("Content-Type", c.content_type);
    r.body = c.body;
    const HttpResponse resp = app_.handle_request(r);
    EXPECT_EQ(resp.status_code(), c.status);
    if (c.status == 200) {
      // A successful action answers an empty body, and its effect goes only into the queue.
      EXPECT_EQ(body_text(resp), "");
    }
    const auto got = posted();
    if (!c.posted) {
      // gtest evaluates the streamed text only when the expectation fails, so front() is reached
      // only when got is not empty.
      EXPECT_TRUE(got.empty()) << "posted " << message_name(got.front());
      continue;
    }
    // ASSERT ends the case when the count is wrong, so got[0] below is reached only when exactly
    // one message was posted.
    ASSERT_EQ(got.size(), 1u);
    const Value want = Value::parse(c.posted);
    EXPECT_EQ(message_name(got[0]), want[0].get<std::string>());
    EXPECT_EQ(message_args(got[0]), want[1]);
    // 3 and 3.0 must stay what they were: the loop tells integers from floats.
    EXPECT_EQ(message_args(got[0]).dump(), want[1].dump());
  }
}

// The value that failed to convert is logged in quotes (None when absent).
TEST_F(WebAppTest, ManualCorrectionThatIsNoNumberIsLogged) {
  // The logged value is quoted like a Python repr. It goes in single quotes ('abc'), in double
  // quotes when it holds an apostrophe ("it's"), and is None when the segment is empty or absent.
  // The request still answers 200 and is logged at debug level.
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
    // A fresh capture for each case, so each case's text holds only its own lines.
    LogCapture log;
    // A value that is not a number is logged and ignored, and the request still answers 200.
    EXPECT_EQ(app_.handle_request(request("POST", c.target)).status_code(), 200);
    EXPECT_THAT(log.text(), HasSubstr(c.line));
  }
}

// Only a JSON content type whose body parses to a non-empty object counts.
TEST(RequestBodyMapTest, OnlyANonEmptyJsonObjectCounts) {
  // The media type is matched without regard to case, parameters such as charset are ignored, and
  // any "+json" subtype counts. Every other case yields {}: another type, text that does not
  // parse, an empty body, a JSON value that is not an object, or an empty object.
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
    // The result is an object in every case, so callers can use it as a map without checking its
    // type.
    EXPECT_TRUE(got.is_object());
    EXPECT_EQ(got, Value::parse(c.want));
  }
}

// A body nested deeper than any value may is "not JSON": the loop thread
// gets the empty map (a deep one once killed it in its log line).
TEST_F(WebAppTest, DeeplyNestedBodiesPostTheEmptyMap) {
  // For depth d the body is an object holding d−1 nested arrays, so it is d levels deep in all.
  // For example, depth 3 gives {"display_mode": [[]]}, one object and two arrays.
  const auto nested = [](int depth) {
    return R"({"display_mode": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  struct Case {
    const char* target;
    int depth;
    const char* posted;  // the message, with the body's place as {}
    bool kept;
  };
  // The 25000-level bodies show that neither a missing order ("NOSUCH") nor a deep body changes
  // the answer. The message is still posted, with the empty map in the body's place. kMaxNesting
  // itself is the deepest body that is kept, and one more level falls back to {}.
  const Case cases[] = {
      {"/orders/NOSUCH/produce", 25000, R"(["order_produce", ["NOSUCH", {}]])", false},
      {"/orders/A12/process_order_dialog_result/1", 25000,
       R"(["process_order_dialog_result", ["A12", 1, {}]])", false},
      {"/orders/A12/produce", kMaxNesting + 1, R"(["order_produce", ["A12", {}]])", false},
      {"/orders/A12/produce", kMaxNesting, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.depth));
    HttpRequest r = request("POST", c.target);
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = nested(c.depth);
    // Every case answers 200, deep body or not.
    EXPECT_EQ(app_.handle_request(r).status_code(), 200);
    const auto got = posted();
    ASSERT_EQ(got.size(), 1u);
    if (c.kept) {
      // At exactly kMaxNesting the test's own Value::parse accepts the body, and the posted
      // argument must equal it.
      EXPECT_EQ(message_args(got[0])[1], Value::parse(r.body));
      continue;
    }
    const Value want = Value::parse(c.posted);
    EXPECT_EQ(message_name(got[0]), want[0].get<std::string>());
    EXPECT_EQ(message_args(got[0]), want[1]);
  }
}

// The four pages: real templates, the "content" element in the served
// document, static URLs relative to the page's depth, the dialog's title.
TEST_F(WebAppTest, PagesRenderWithRelativeStaticUrls) {
  // The modification time is set to 1700000000.5 s, so every page's style URL carries the token
  // 1700000000.
  const fs::path css = dir_ / "static" / "style.css";
  const struct timespec times[2] = {{1700000000, 500000000}, {1700000000, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, css.c_str(), times, 0), 0);
  struct Case {
    const char* target;
    const char* css_url;
    const char* title;  // nullptr: not checked
  };
  // The pages at the root ("/", "/300", "/400") prefix static URLs with "./". The dialog page is
  // one segment deeper, so it uses "../". The surrounding quotes make each match cover the whole
  // attribute value.
  const Case cases[] = {
      {"/", "\"./static/style.css?v=1700000000\"", nullptr},
      {"/300", "\"./static/style.css?v=1700000000\"", nullptr},
      {"/400", "\"./static/style.css?v=1700000000\"", nullptr},
      {"/order_dialog/A12", "\"../static/style.css?v=1700000000\"", "<title>A12</title>"},
      {"/order_dialog/A%2012", "\"../static/style.css?v=1700000000\"", "<title>A 12</title>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResponse r = app_.handle_request(request("GET", c.target));
    ASSERT_EQ(r.status_code(), 200);
    EXPECT_EQ(header_or_none(r, "Content-Type"), "text/html; charset=utf-8");
    const std::string html = body_text(r);
    EXPECT_THAT(html, HasSubstr("id=\"content\""));
    EXPECT_THAT(html, HasSubstr(c.css_url));
    // A leftover "{{" would mean a template tag that was not rendered.
    EXPECT_THAT(html, Not(HasSubstr("{{")));
    if (c.title) {
      // The title shows the decoded id, so "A%2012" shows as "A 12".
      EXPECT_THAT(html, HasSubstr(c.title));
    }
  }
}

// An order id is text from outside: it never reaches the page unescaped.
TEST_F(WebAppTest, OrderIdIsEscapedInTheDialogPage) {
  // The id decodes to <script>x"'&<b>.
  const std::string html =
      body_text(app_.handle_request(request("GET", "/order_dialog/%3Cscript%3Ex%22%27%26%3Cb%3E")));
  EXPECT_THAT(html, Not(HasSubstr("<script>x")));
  // Angle brackets and the double quote come out as entities, so the id cannot open a tag or close
  // an attribute.
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;x&quot;"));
}

// This folder holds only index.html, and that template names gone.css, which does not exist. Both
// pages fail while rendering, and the answer is 500 with an error line naming the method and path.
TEST_F(WebAppTest, MissingTemplateOrStaticFileIs500AndLogged) {
  testing::TempDir other;
  fs::create_directories(other / "templates");
  fs::create_directories(other / "static");
  testing::write_bytes(other / "templates" / "index.html",
                       "<p id=\"content\">{{#static_url}}gone.css{{/static_url}}</p>");
  // Captions, health and display are left out and keep their defaults. These pages fail before any
  // of them matters.
  WebApp app(WebContext{.published = published_,
                        .queue = queue_,
                        .static_folder = other / "static",
                        .templates_folder = other / "templates"});
  for (const char* target : {"/", "/300"}) {
    SCOPED_TRACE(target);
    LogCapture log;
    EXPECT_EQ(app.handle_request(request("GET", target)).status_code(), 500);
    EXPECT_THAT(log.text(), HasSubstr(std::string("error: request failed: GET ") + target));
  }
}

// GET and QUERY both reach fill data, and either one may carry a JSON body, which becomes the
// input map. POST answers 405. A body that is not JSON gives the empty map. has_state is true
// because A12 is published before the cases run.
TEST_F(WebAppTest, FillDataByGetOrQueryWithTheBodyMap) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    const char* content_type;
    const char* body;
    int status;
    const char* want;  // nullptr: not checked
  };
  const Case cases[] = {
      {"GET without body", "GET", "/orders/A12/get_fill_data", nullptr, "", 200,
       R"({"id": "A12", "has_state": true, "input": {}})"},
      {"QUERY with body", "QUERY", "/orders/A12/get_fill_data", "application/json",
       R"({"water_correction": 3})", 200,
       R"({"id": "A12", "has_state": true, "input": {"water_correction": 3}})"},
      {"GET with body", "GET", "/orders/A12/get_fill_data", "application/json",
       R"({"display_mode": "batch"})", 200,
       R"({"id": "A12", "has_state": true, "input": {"display_mode": "batch"}})"},
      {"body not JSON", "QUERY", "/orders/A12/get_fill_data", "text/plain", "x", 200,
       R"({"id": "A12", "has_state": true, "input": {}})"},
      {"id decoded", "GET", "/orders/A%2012/get_fill_data", nullptr, "", 200,
       R"({"id": "A 12", "has_state": true, "input": {}})"},
      {"failure", "GET", "/orders/boom/get_fill_data", nullptr, "", 500, nullptr},
      {"POST", "POST", "/orders/A12/get_fill_data", nullptr, "", 405, nullptr},
  };
  published_->publish(state_with_orders({"A12"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r = request(c.method, c.target);
    if (c.content_type) r.headers.emplace_back("Content-Type", c.content_type);
    r.body = c.body;
    const HttpResponse resp = app_.handle_request(r);
    EXPECT_EQ(resp.status_code(), c.status);
    if (c.want) {
      EXPECT_EQ(header_or_none(resp, "Content-Type"), "application/json");
      EXPECT_EQ(Value::parse(body_text(resp)), Value::parse(c.want));
    }
  }
  // Fill data only reads, and no case posts a message.
  EXPECT_TRUE(posted().empty()) << "fill data changes nothing";
}

// Before any publication the answer is "{}". After it, the answer is compact JSON with data first
// and plant second, where plant's n is the fake count of 2. It is served with the HTML content
// type.
TEST_F(WebAppTest, StreamSingleIsTheCompactStructure) {
  const auto get = [&] { return app_.handle_request(request("GET", "/stream_single")); };
  EXPECT_EQ(body_text(get()), "{}") << "before the first publication";
  published_->publish(state_with_orders({"A1", "Bč"}));
  const HttpResponse r = get();
  EXPECT_EQ(body_text(r), R"({"data":["A1","Bč"],"plant":{"n":2}})");
  EXPECT_EQ(header_or_none(r, "Content-Type"), "text/html; charset=utf-8");
}

// The time is written last, as a number. An existing "t" is removed and written again at the end,
// so it is never doubled. A NaN, which has no JSON form, becomes the string "nan". The closing
// blank line "\n\n" ends one server-sent event.
TEST(SseDataLine, CompactUtf8WithTheTimeLast) {
  struct Case {
    const char* name;
    Value structure;
    const char* want;
  };
  const Case cases[] = {
      {"empty", Value::object(), "data: {\"t\":12.5}\n\n"},
      {"order kept, t last", Value::parse(R"({"data": [{"b": 1, "a": "č"}], "plant": {}})"),
       "data: {\"data\":[{\"b\":1,\"a\":\"č\"}],\"plant\":{},\"t\":12.5}\n\n"},
      {"old t replaced", Value::parse(R"({"t": 1, "x": null})"),
       "data: {\"x\":null,\"t\":12.5}\n\n"},
      {"no JSON form", Value{{"x", std::nan("")}}, "data: {\"x\":\"nan\",\"t\":12.5}\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make_sse_data_line(c.structure, 12.5), c.want);
  }
}

TEST_F(WebAppTest, HealthAndActionsOnceTheLoopHasStopped) {
  const auto health = [&] {
    return Value::parse(body_text(app_.handle_request(request("GET", "/health"))));
  };
  // Before any tick or failure, the loop reads "running", failure and last_tick are null, and
  // version and time are present.
  Value h = health();
  EXPECT_EQ(h["loop"], "running");
  EXPECT_TRUE(h["failure"].is_null());
  EXPECT_TRUE(h["last_tick"].is_null());
  EXPECT_FALSE(h["version"].get<std::string>().empty());
  EXPECT_TRUE(h["time"].is_number());
  health_->tick(1000.5);
  EXPECT_EQ(health()["last_tick"], 1000.5);

  // Once the loop is marked stopped, /health reports the time and text of the failure.
  health_->stopped(1001.0, "boom in a handler");
  h = health();
  EXPECT_EQ(h["loop"], "stopped");
  EXPECT_EQ(h["failed_at"], 1001.0);
  EXPECT_EQ(h["failure"], "boom in a handler");
  // Every action answers 503 with a body that names the stop, and none of them posts, because
  // nothing would take the message.
  for (const char* target : {"/orders/A/produce", "/orders/A/delete", "/orders/A/move_to/1",
                             "/orders/A/manual_water_correction/5"}) {
    SCOPED_TRACE(target);
    const HttpResponse r = app_.handle_request(request("POST", target));
    EXPECT_EQ(r.status_code(), 503);
    EXPECT_THAT(body_text(r), HasSubstr("stopped"));
  }
  EXPECT_TRUE(posted().empty());
  // Reading goes on from the last published state.
  EXPECT_EQ(app_.handle_request(request("GET", "/orders")).status_code(), 200);
}

// A stream subscriber without sockets: the first line at once, then only
// changes; a subscriber that does not read keeps the oldest 10 lines and
// loses the rest, then gets the newest again.
// The displays cost the loop's machine: without a stream the diff thread
// builds none, and with one it builds them again.
TEST(StreamHubTest, NoDisplaysAreBuiltWithoutAStream) {
  // The wrapper counts the calls to queue_display and then hands each call to the fake. The
  // counter is atomic because the diff thread calls it.
  auto published = std::make_shared<PublishedState>();
  published->publish(state_with_orders({"A"}));
  auto built = std::make_shared<std::atomic<int>>(0);
  WebDisplay display = fake_display();
  display.queue_display = [built, inner = display.queue_display](const ManagerState& s) {
    ++*built;
    return inner(s);
  };
  // A 5 ms diff period, so each 60 ms wait covers roughly a dozen passes.
  auto hub = std::make_shared<StreamHub>(published, display, 5ms);
  hub->start();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(built->load(), 0) << "about ten passes without a stream";
  {
    // The source lives only in this block. Destroying it at the end of the block ends the
    // subscription.
    HttpChunkSource source = hub->event_stream();
    ASSERT_TRUE(source());
    std::this_thread::sleep_for(60ms);
    // The count covers the first line, built by event_stream itself, and at least two passes of
    // the diff thread.
    EXPECT_GT(built->load(), 2) << "the first line and the diff thread's passes";
  }
  const int after = built->load();
  std::this_thread::sleep_for(60ms);
  // One more build is allowed for a pass that was already running when the stream left.
  EXPECT_LE(built->load(), after + 1) << "the stream has left";
  hub->stop();
}

TEST(StreamHubTest, SubscriberQueueDropsLinesBeyondTenAndCatchesUp) {
  auto published = std::make_shared<PublishedState>();
  published->publish(state_with_orders({"A"}));
  auto hub = std::make_shared<StreamHub>(published, fake_display(), 5ms);
  HttpChunkSource source = hub->event_stream();
  // The subscriber is counted as soon as event_stream returns, even before start().
  EXPECT_EQ(hub->subscriber_count(), 1u);
  // The first line comes before start(), so event_stream builds it itself and does not wait for
  // the diff thread.
  const auto first = source();
  ASSERT_TRUE(first);
  EXPECT_THAT(*first, HasSubstr(R"("data":["A"])"));
  // The diff thread compares with what the stream got first, so it repeats
  // nothing: the next line is the first change.
  hub->start();
  std::this_thread::sleep_for(50ms);
  const auto data_of = [](const std::optional<std::string>& line) {
    // substr(6) skips "data: " (6 characters). An ended stream, a nullopt, becomes "end".
    return line ? Value::parse(line->substr(6))["data"] : Value("end");
  };
  // 15 changes while the subscriber does not read.
  std::vector<std::string> ids;
  for (int i = 0; i < 15; ++i) {
    const std::string id = "o" + std::to_string(i);
    auto s = std::make_shared<ManagerState>(new_manager_state("d", "m"));
    s->queue = {id};
    published->publish(s);
    ids.push_back(id);
    // 60 ms is about twelve 5 ms passes, so each publication is seen as its own change before the
    // next one replaces it.
    std::this_thread::sleep_for(60ms);  // many diff passes: no change is missed
  }
  // The ten oldest changes are queued, the five newer ones were dropped.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Only o0 to o9 are queued. o10 to o14 arrived while the queue held ten lines and were
    // dropped.
    EXPECT_EQ(data_of(source()), Value::array({ids[static_cast<std::size_t>(i)]}));
  }
  // Reading again, it gets the newest line with the next change.
  auto s = std::make_shared<ManagerState>(new_manager_state("d", "m"));
  s->queue = {"newest"};
  published->publish(s);
  // Once the subscriber has read its queue, new changes reach it again.
  EXPECT_EQ(data_of(source()), Value::parse(R"(["newest"])"));
  hub->stop();
  // After stop, the source yields nullopt, the end marker.
  EXPECT_EQ(data_of(source()), Value("end"));
  source = nullptr;
  // Releasing the source removes the subscriber, and the count drops to 0.
  EXPECT_EQ(hub->subscriber_count(), 0u);
}

// With nothing to send, a stream yields an empty chunk every alive check (the
// server's moment to see whether its client left), and the next line after.
TEST(StreamHubTest, AQuietStreamYieldsEmptyChunksUntilTheNextLine) {
  auto published = std::make_shared<PublishedState>();
  published->publish(state_with_orders({"A"}));
  // A 5 ms diff period and a 50 ms alive check.
  auto hub = std::make_shared<StreamHub>(published, fake_display(), 5ms, 50ms);
  HttpChunkSource source = hub->event_stream();
  ASSERT_TRUE(source());  // the first line
  const auto t0 = std::chrono::steady_clock::now();
  const auto quiet = source();  // no diff thread yet: nothing comes
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, "");
  // 40 ms rather than 50 ms allows for timer slack. The empty chunk must come no sooner than about
  // one alive check.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 40ms);
  hub->start();
  published->publish(state_with_orders({"A", "B"}));  // the next line
  std::string line;
  // Empty chunks can come before the line, so reading goes on while the line is empty, up to 40
  // reads.
  for (int i = 0; i < 40 && line.empty(); ++i) {
    const auto next = source();
    ASSERT_TRUE(next) << "no end before the stop";
    line = *next;
  }
  EXPECT_THAT(line, HasSubstr(R"("data":["A","B"])"));
  hub->stop();
  EXPECT_FALSE(source()) << "the end marker";
}

// A publish wakes the diff thread: with a poll of an hour every change still
// comes as the next line, and after the stop a publish reaches nothing.
TEST(StreamHubTest, APublishWakesTheDiffThread) {
  auto published = std::make_shared<PublishedState>();
  published->publish(state_with_orders({"A"}));
  // The stream's alive check (5 s) is far longer than any wake should take:
  // a missed wake shows as an empty chunk instead of the line.
  auto hub = std::make_shared<StreamHub>(published, fake_display(), 1h, 5s);
  hub->start();
  HttpChunkSource source = hub->event_stream();
  ASSERT_TRUE(source());  // the first line
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string id = "o" + std::to_string(i);
    auto s = std::make_shared<ManagerState>(new_manager_state("d", "m"));
    s->queue = {id};
    published->publish(s);
    const auto line = source();
    ASSERT_TRUE(line);
    // Each publication must come out as the very next chunk, holding its own id.
    EXPECT_THAT(*line, HasSubstr(R"("data":[")" + id + "\"]"));
  }
  hub->stop();
  EXPECT_FALSE(source()) << "the end marker";
  source = nullptr;
  hub.reset();
  // After the hub is destroyed, publish still works, and the published state holds the new queue.
  published->publish(state_with_orders({"B"}));  // no listener left to call
  EXPECT_EQ(published->get()->queue, std::vector<std::string>{"B"});
}

// ---------------------------------------------------------------------------
// The live stream over a real socket.

// A client socket with reads bounded in time.
class StreamClient {
 public:
  // The client connects to the IPv6 loopback and sends a /stream request at once. connected() is
  // true only when the connection succeeds and send() takes the whole request in one call.
  explicit StreamClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const std::string req = "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n";
    if (connected_) connected_ = ::send(fd_, req.data(), req.size(), 0) == ssize_t(req.size());
  }
  ~StreamClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Reads until `limit` passes or the server closes; returns what came.
  // `closed` tells whether the server closed.
  std::string read_for(std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return got;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
      char buf[8192];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        return got;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads until `needle` has come `count` times in all; the time it took.
  std::optional<std::chrono::milliseconds> wait_for(const std::string& needle, std::size_t count,
                                                    std::chrono::milliseconds limit) {
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < limit) {
      text += read_for(10ms);
      std::size_t n = 0;
      for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
      if (n >= count)
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - t0);
      if (closed) return std::nullopt;
    }
    return std::nullopt;
  }
  std::string text;
  bool closed = false;

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class WebStreamTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port. start() returns before the server has bound, so
  // port() is polled for up to 5 s until it is no longer 0.
  void SetUp() override {
    published_->publish(state_with_orders({"A"}));
    web_.start(0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (web_.port() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_NE(web_.port(), 0);
  }
  std::shared_ptr<PublishedState> published_ = std::make_shared<PublishedState>();
  // The folders do not exist, because the stream route reads neither templates nor static files.
  WebService web_{WebContext{.published = published_,
                             .queue = std::make_shared<MsgQueue>(),
                             .display = fake_display(),
                             .static_folder = "static-unused",
                             .templates_folder = "templates-unused"}};
};

TEST_F(WebStreamTest, FirstLineAtOnceThenOnlyChanges) {
  StreamClient c(web_.port());
  ASSERT_TRUE(c.connected());
  // The headers end in "\r\n\r\n", which holds no two adjacent '\n'. The first "\n\n" is therefore
  // the end of the first event line.
  ASSERT_TRUE(c.wait_for("\n\n", 1, 2s)) << "headers and the first line";
  EXPECT_THAT(c.text, HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(c.text, HasSubstr("Connection: close"));
  EXPECT_THAT(c.text, HasSubstr("data: {\"data\":[\"A\"],\"plant\":{\"n\":1},\"t\":"));
  // Nothing more while nothing changes.
  c.text += c.read_for(400ms);
  // A second "data: " after the first would be a line sent without a change.
  EXPECT_EQ(c.text.find("data: ", c.text.find("data: ") + 1), std::string::npos) << c.text;
  // A change arrives as one line within about the diff thread's period.
  published_->publish(state_with_orders({"A", "B"}));
  // Two occurrences in all: text still holds the first line, so the second one is the change.
  const auto took = c.wait_for("data: ", 2, 2s);
  ASSERT_TRUE(took);
  EXPECT_LT(*took, 250ms);
  EXPECT_THAT(c.text, HasSubstr("data: {\"data\":[\"A\",\"B\"],\"plant\":{\"n\":2},\"t\":"));
  c.text += c.read_for(300ms);
  std::size_t lines = 0;
  for (auto at = c.text.find("data: "); at != std::string::npos; at = c.text.find("data: ", at + 1))
    ++lines;
  // Exactly two lines after a further 300 ms, which means the change was not sent twice.
  EXPECT_EQ(lines, 2u) << "one line per change";
}

TEST_F(WebStreamTest, StopWithAConnectedClientEndsItsStreamSoon) {
  StreamClient c(web_.port());
  ASSERT_TRUE(c.wait_for("data: ", 1, 2s));
  // A second client that never reads. stop() must not wait on it.
  StreamClient stalled(web_.port());  // never reads
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  web_.stop();
  // stop() returns within 1 s even with two clients connected.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  c.read_for(1s);
  // The reading client sees the connection closed, not just a stream that has gone quiet.
  EXPECT_TRUE(c.closed) << "the stream ends with the connection";
}

// Only the published state and the queue are set. These are enough for the service life-cycle
// cases.
WebContext minimal_context() {
  return WebContext{.published = std::make_shared<PublishedState>(),
                    .queue = std::make_shared<MsgQueue>()};
}

TEST(WebServiceTest, APortThatIsTakenIsLoggedAndTheServiceEnds) {
  LogCapture log;
  // The holder binds a system-chosen port on "::" and keeps it, so the service's start on that
  // same port must fail.
  DunraWSGIServer holder("::", 0, [](const HttpRequest&, std::ostream&) { return HttpResponse{}; });
  WebService web(minimal_context());
  web.start(holder.port());
  // The failure ends the web thread by itself, and stop() still returns.
  web.stop();  // returns only after the web thread has ended
  EXPECT_THAT(log.text(),
              HasSubstr("error: cannot start web on port " + std::to_string(holder.port())));
}

TEST(WebServiceTest, AStopRightAfterTheStartIsNotLost) {
  // A stop that comes before the server is running must still end it, in each of three rounds,
  // within 3 s.
  for (int i = 0; i < 3; ++i) {
    WebService web(minimal_context());
    const auto t0 = std::chrono::steady_clock::now();
    web.start(0);
    web.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace dunra::web_test

namespace dunra::web_test {
namespace {

// The order's journal as JSON and CSV: only its own lines, within the window
// of days the route looks at, and a download name that cannot break the header.
TEST_F(WebAppTest, JournalRoutesServeTheOrdersLines) {
  // The journal is written with default tolerances into a log folder the fixture's app knows
  // nothing about.
  const fs::path log_dir = dir_ / "log";
  const BatchJournal journal(log_dir, default_batch_tolerances());
  const double now = wall_clock_now();
  const auto line = [](double t, const char* id, int seq) {
    return Value{{"kind", "dosed"}, {"date", journal_date(t)}, {"order_id", id}, {"sequence", seq},
                 {"recipe_name", "C 25/30, XC2"},
                 {"materials", Value::array({Value{{"key", "Cement1"}, {"requested", 300.0},
                                                   {"dosed", 310.0}, {"verdict", "out"}}})}};
  };
  // 40 days × 86400 s puts this line outside the route's window, so only sequence 2 of A1 is
  // served.
  journal.append(line(now - 40 * 86400.0, "A1", 1));  // outside the window
  journal.append(line(now, "A1", 2));
  journal.append(line(now, "B2", 1));
  // An id holding a double quote, which the download name must not pass through as it is.
  journal.append(line(now, "we\"ird", 1));
  WebApp app{WebContext{.published = published_,
                        .queue = queue_,
                        .display = fake_display(),
                        .static_folder = dir_ / "static",
                        .templates_folder = fs::path(DUNRA_WEB_DIR) / "templates",
                        .journal_dir = log_dir}};

  const HttpResponse r = app.handle_request(request("GET", "/orders/A1/journal"));
  ASSERT_EQ(r.status_code(), 200);
  const Value lines = Value::parse(body_text(r));
  ASSERT_EQ(lines.size(), 1u) << lines.dump();
  // B2 and we"ird are left out, so the route keeps only this order's lines.
  EXPECT_EQ(lines[0]["sequence"], 2);

  const HttpResponse csv = app.handle_request(request("GET", "/orders/A1/journal/csv"));
  EXPECT_THAT(header_or_none(csv, "Content-Type"), HasSubstr("text/csv"));
  EXPECT_EQ(header_or_none(csv, "Content-Disposition"), "attachment; filename=\"A1-journal.csv\"");
  const std::string text = body_text(csv);
  // The recipe name holds a comma, so the CSV quotes it.
  EXPECT_THAT(text, HasSubstr("\"C 25/30, XC2\""));
  // Two newlines: the header row and A1's one row within the window.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;  // header and one row

  const HttpResponse odd = app.handle_request(request("GET", "/orders/we%22ird/journal/csv"));
  // The quote is replaced by word characters, so it cannot end the filename parameter early.
  EXPECT_THAT(header_or_none(odd, "Content-Disposition"),
              ::testing::MatchesRegex("attachment; filename=\"we_[A-Za-z0-9_]*ird-journal\\.csv\""));

  // Without a journal directory there is nothing to serve, and no failure.
  EXPECT_EQ(body_text(app_.handle_request(request("GET", "/orders/A1/journal"))), "[]");
}

}  // namespace
}  // namespace dunra::web_test
