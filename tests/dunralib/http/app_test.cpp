// The router and static files without sockets: a request in, a response out.
// The static folder of the fixture has neighbours outside it and symbolic
// links pointing in and out, so that every way out of the folder is tried.
#include "dunralib/http/app.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <filesystem>

#include "dunralib/formats/error.hpp"
#include "test_util.hpp"

namespace dunra::app_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Builds the request the way the server hands it over: path is the target up to the first '?', and
// query is everything after it. Without a '?' the path is the whole target and the query stays
// empty. Nothing is percent-decoded here, so escapes reach the router as sent.
HttpRequest request(std::string method, std::string target, HttpHeaders headers = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  r.headers = std::move(headers);
  return r;
}

// The body as the server would send it: from the file the route opened.
std::string body_text(const HttpResponse& r) {
  // A string body is returned as is. A file body the route already opened is read from that
  // descriptor, so the test sees the file the route actually opened even if the path is later
  // renamed; only without an open descriptor is the path read. Chunk sources are not drained and
  // give a placeholder.
  if (const auto* s = std::get_if<std::string>(&r.body)) return *s;
  if (const auto* f = std::get_if<HttpFileBody>(&r.body)) {
    if (!f->open) return testing::read_bytes(f->path);
    std::string out;
    char block[4096];
    // pread reads at an explicit offset from 0 and leaves the descriptor's own position alone; the
    // loop ends at the first read returning zero or less.
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(f->open->get(), block, sizeof block, at);
      if (n <= 0) return out;
      out.append(block, static_cast<std::size_t>(n));
      at += n;
    }
  }
  return "<chunks>";
}

class HttpRouterTest : public ::testing::Test {
 protected:
  // The layout gives each escape test its target: a nested file and a name with a space inside,
  // links leading out to a file and to the parent, links staying inside by relative and absolute
  // path, and a FIFO. secret.txt and static-other.txt sit beside the folder, to be reached only by
  // an escape.
  HttpRouterTest() {
    fs::create_directories(dir_ / "static" / "sub");
    testing::write_bytes(dir_ / "static" / "style.css", "body{}");
    testing::write_bytes(dir_ / "static" / "sub" / "app.js", "go()");
    testing::write_bytes(dir_ / "static" / "a b.svg", "<svg/>");
    testing::write_bytes(dir_ / "secret.txt", "secret");
    testing::write_bytes(dir_ / "static-other.txt", "neighbour");
    // Relative link targets resolve from the link's own folder, so these point at the sibling
    // secret.txt and at the temp dir above static.
    fs::create_symlink("../secret.txt", dir_ / "static" / "out.txt");
    fs::create_symlink("..", dir_ / "static" / "up");
    fs::create_symlink("style.css", dir_ / "static" / "in.css");
    fs::create_symlink(dir_ / "static" / "style.css", dir_ / "static" / "abs-in.css");
    ::mkfifo((dir_ / "static" / "pipe.css").c_str(), 0600);

    router_.get("/orders",
                [](const HttpRequest&, const RouteParams&) { return json_response("[]"); });
    router_.post("/orders/{id}/delete", [](const HttpRequest&, const RouteParams& p) {
      return text_response("delete " + p.at("id"));
    });
    // The cases below show what the uint segment admits: digits only, kept as sent with leading
    // zeros ("007"), while a sign or a trailing letter gives 404.
    router_.post("/orders/{id}/move_to/{index:uint}", [](const HttpRequest&, const RouteParams& p) {
      return text_response("move " + p.at("id") + " " + p.at("index"));
    });
    // One handler for two methods; the 405 case below shows HEAD and OPTIONS joining them in the
    // Allow list.
    router_.route({"GET", "QUERY"}, "/orders/{id}/get_fill_data",
                  [](const HttpRequest& r, const RouteParams& p) {
                    return json_response("{\"" + p.at("id") + "\":\"" + r.body + "\"}");
                  });
    router_.get("/boom", [](const HttpRequest&, const RouteParams&) -> HttpResponse {
      throw Error("template missing");
    });
    router_.static_files("/static", dir_ / "static");
  }

  HttpResponse handle(std::string method, std::string target, HttpHeaders headers = {}) {
    return router_.handle(request(std::move(method), std::move(target), std::move(headers)));
  }

  // Declared before router_, so the folder exists before static_files mounts it and is destroyed
  // only after the router that keeps it open.
  testing::TempDir dir_;
  HttpRouter router_;
};

TEST_F(HttpRouterTest, RoutesParametersAnd404And405) {
  // The 500 case logs its trace; keep the test output clean.
  auto old = spdlog::default_logger();
  spdlog::set_default_logger(spdlog::null_logger_mt("router-test-null"));
  struct Case {
    std::string method, target;
    int status;
    std::string body_or_allow;  // the body for 200, the Allow header for 405
  };
  // The cases show that any escape decoding to "/" in an id makes the route miss, while "%252F" is
  // decoded only once and arrives as the literal "%2F". Static files differ: "sub%2Fapp.js" still
  // names a file inside the folder and is served.
  const std::vector<Case> cases{
      {"GET", "/orders", 200, "[]"},
      {"GET", "/orders/", 404, ""},
      {"GET", "/nowhere", 404, ""},
      {"POST", "/orders/A%2012/delete", 200, "delete A 12"},
      // Decoded, then matched: an id holding "/" matches no route.
      {"POST", "/orders/A%2F12/delete", 404, ""},
      {"POST", "/orders/..%2F..%2Fcomm%2Fdis_man%2FX/delete", 404, ""},
      {"POST", "/orders/%2F/delete", 404, ""},
      {"POST", "/orders/A%2f12/move_to/1", 404, ""},
      {"POST", "/orders/A%252F12/delete", 200, "delete A%2F12"},
      {"GET", "/static/sub%2Fapp.js", 200, "go()"},
      {"POST", "/orders//delete", 404, ""},
      {"GET", "/orders/A1/delete", 405, "OPTIONS, POST"},
      {"PUT", "/orders", 405, "GET, HEAD, OPTIONS"},
      {"POST", "/orders/A1/move_to/007", 200, "move A1 007"},
      {"POST", "/orders/A1/move_to/-1", 404, ""},
      {"POST", "/orders/A1/move_to/+1", 404, ""},
      {"POST", "/orders/A1/move_to/1x", 404, ""},
      {"QUERY", "/orders/A1/get_fill_data", 200, "{\"A1\":\"\"}"},
      {"POST", "/orders/A1/get_fill_data", 405, "GET, HEAD, OPTIONS, QUERY"},
      {"GET", "/boom", 500, "500 Internal Server Error\n"},
  };
  // Every answer, 404 and 500 included, carries Access-Control-Allow-Origin "*". For 405 the Allow
  // list names the methods registered for the path plus OPTIONS, and HEAD only where GET exists,
  // in alphabetical order in every case here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const HttpResponse r = handle(c.method, c.target);
    EXPECT_EQ(r.status_code(), c.status);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    if (c.status == 405) {
      EXPECT_EQ(r.header("Allow"), c.body_or_allow);
    }
    // Content-Length must match the body for route answers and for the 500 page. That page is a
    // fixed text, not the thrown message.
    if (c.status == 200 || c.status == 500) {
      EXPECT_EQ(body_text(r), c.body_or_allow);
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body_or_allow.size()));
    }
  }
  spdlog::set_default_logger(old);
}

// HEAD is answered by the GET route of the same path, for handler routes and static files alike.
// It has the same status and Content-Type, the GET body's length, and an empty string body. A path
// with no GET route still gives 405.
TEST_F(HttpRouterTest, HeadAnswersGetRoutesWithTheirHeadersAndNoBody) {
  for (const std::string target : {"/orders", "/static/style.css"}) {
    SCOPED_TRACE(target);
    const HttpResponse get = handle("GET", target);
    const HttpResponse head = handle("HEAD", target);
    EXPECT_EQ(head.status_code(), 200);
    EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
    EXPECT_EQ(head.header("Content-Length"), std::to_string(body_text(get).size()));
    EXPECT_EQ(std::get<std::string>(head.body), "");
  }
  EXPECT_EQ(handle("HEAD", "/orders/A1/delete").status_code(), 405);
}

TEST_F(HttpRouterTest, CorsPreflightForAnyOrigin) {
  // A preflight gets 200 with an empty body. Allow-Methods repeats the path's Allow list and
  // Allow-Headers echoes the requested headers. An unknown path is 404 here as for any method.
  const HttpResponse pre = handle("OPTIONS", "/orders/A1/delete",
                                  {{"Origin", "http://elsewhere:8000"},
                                   {"Access-Control-Request-Method", "POST"},
                                   {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(pre.status_code(), 200);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "OPTIONS, POST");
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "content-type");
  EXPECT_EQ(body_text(pre), "");
  EXPECT_EQ(handle("OPTIONS", "/nowhere").status_code(), 404);
  EXPECT_EQ(
      handle("GET", "/orders", {{"Origin", "http://x"}}).header("Access-Control-Allow-Origin"),
      "*");
}

TEST_F(HttpRouterTest, StaticCacheLifetimeOnlyWithV) {
  struct Case {
    std::string target, cache;
  };
  // The long lifetime depends only on a query key named exactly v, with or without a value and
  // anywhere in the query. A key vv, or v only as a value, leaves no-cache.
  const std::vector<Case> cases{
      {"/static/style.css?v=1700000000", "public, max-age=31536000"},
      {"/static/style.css?v=", "public, max-age=31536000"},
      {"/static/style.css?a=1&v", "public, max-age=31536000"},
      {"/static/style.css", "no-cache"},
      {"/static/style.css?vv=1", "no-cache"},
      {"/static/sub/app.js?x=v", "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResponse r = handle("GET", c.target);
    ASSERT_EQ(r.status_code(), 200);
    EXPECT_EQ(r.header("Cache-Control"), c.cache);
  }
  const HttpResponse css = handle("GET", "/static/style.css");
  EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.header("Content-Length"), "6");
  EXPECT_EQ(body_text(css), "body{}");
  EXPECT_EQ(handle("GET", "/static/a%20b.svg").header("Content-Type"), "image/svg+xml");
  // Revalidation without "v": the same ETag is answered 304 with no body.
  const auto etag = std::string(*css.header("ETag"));
  const HttpResponse again = handle("GET", "/static/style.css", {{"If-None-Match", etag}});
  EXPECT_EQ(again.status_code(), 304);
  EXPECT_EQ(body_text(again), "");
  // HTTP allows a 304 no length but the full answer's: none at all here.
  EXPECT_FALSE(again.header("Content-Length"));
  const HttpResponse head = handle("HEAD", "/static/style.css", {{"If-None-Match", etag}});
  EXPECT_EQ(head.status_code(), 304);
  EXPECT_FALSE(head.header("Content-Length"));
}

TEST_F(HttpRouterTest, StaticPathsNeverLeaveTheFolder) {
  // Each target tries another way out: literal and encoded dot-dot, backslashes, a doubled or
  // encoded leading slash, a sibling whose name starts with "static", links leading out, an
  // encoded NUL, and entries that are not regular files. Every one must be a plain 404.
  const std::vector<std::string> escapes{
      "/static/../secret.txt",
      "/static/%2e%2e/secret.txt",
      "/static/%2E%2E%2Fsecret.txt",
      "/static/sub/../../secret.txt",
      "/static/sub/%2e%2e/%2e%2e/secret.txt",
      "/static/..%5Csecret.txt",
      "/static/%5C..%5Csecret.txt",
      "/static//etc/passwd",
      "/static/%2Fetc%2Fpasswd",
      "/static/../static-other.txt",
      "/static/out.txt",           // a link to a file outside
      "/static/up/secret.txt",     // a link to the folder above
      "/static/style.css%00.png",  // NUL
      "/static/sub",               // a directory
      "/static/pipe.css",          // a FIFO (opening it must not wait for a writer)
      "/static/",
      "/static/missing.css",
  };
  for (const auto& target : escapes) {
    SCOPED_TRACE(target);
    const HttpResponse r = handle("GET", target);
    EXPECT_EQ(r.status_code(), 404);
    EXPECT_THAT(body_text(r), ::testing::Not(HasSubstr("secret")));
  }
  // What stays inside is served, links included (also an absolute one).
  for (const std::string target :
       {"/static/in.css", "/static/abs-in.css", "/static/sub/./app.js", "/static/%73tyle.css"}) {
    SCOPED_TRACE(target);
    const HttpResponse r = handle("GET", target);
    EXPECT_EQ(r.status_code(), 200);
    EXPECT_THAT(body_text(r), ::testing::AnyOf("body{}", "go()"));
  }
}

// The router keeps the folder open between requests: a folder put in its
// place under the same name is the one served from then on.
TEST_F(HttpRouterTest, AReplacedStaticFolderIsServed) {
  EXPECT_EQ(body_text(handle("GET", "/static/style.css")), "body{}");
  fs::rename(dir_ / "static", dir_ / "static-old");
  fs::create_directories(dir_ / "static");
  testing::write_bytes(dir_ / "static" / "style.css", "new{}");
  EXPECT_EQ(body_text(handle("GET", "/static/style.css")), "new{}");
  // sub exists only in the renamed folder, so 404 shows the old folder is no longer read.
  EXPECT_EQ(handle("GET", "/static/sub/app.js").status_code(), 404);
}

// Both times are set to 99 s plus 0.9 s. static_url keeps the whole seconds only, so the stamp is
// 99 and not a rounded 100. A missing file throws Error instead of giving a URL.
TEST(StaticUrl, CarriesTheWholeSecondsOfTheModificationTime) {
  testing::TempDir dir;
  testing::write_bytes(dir / "site.css", "x");
  const timespec times[2] = {{99, 900000000}, {99, 900000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "site.css").c_str(), times, 0), 0);
  EXPECT_EQ(static_url(dir.path(), "site.css"), "static/site.css?v=99");
  EXPECT_THROW(static_url(dir.path(), "missing.css"), Error);
}

}  // namespace
}  // namespace dunra::app_test
