// The HTTP request path without sockets: bytes are parsed as one request with
// the server's limits, turned into an HttpRequest as a connection does, and
// answered by a router with routes of every pattern kind and a static folder.
// The router must never throw, must answer every request with a status and
// the CORS header, must never give a one-segment parameter a "/", must send
// no length with a 304, and must never serve a file outside its static folder.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "dunralib/http/app.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;

fs::path static_folder() {
  return dunra::fuzz::scratch_dir() / "site" / "static";
}

dunra::HttpResponse echo(const dunra::HttpRequest& request, const dunra::RouteParams& params) {
  std::string body = request.method + " " + request.path;
  for (const auto& [name, value] : params) {
    if (value == "boom") throw std::runtime_error("handler failure");
    if (name != "rest" && value.find('/') != std::string::npos)
      dunra::fuzz::fail("a one-segment parameter holds a \"/\": " + value);
    body += " " + name + "=" + value;
  }
  return dunra::text_response(body, "text/plain; charset=utf-8");
}

dunra::HttpRouter make_router() {
  dunra::HttpRouter router;
  router.get("/", echo)
      .get("/orders/{id}", echo)
      .route({"GET", "POST"}, "/orders/{id}/batches/{n:uint}", echo)
      .post("/orders/{id}/action", echo)
      .route({"DELETE"}, "/orders/{id}", echo)
      .get("/files/{rest:path}", echo)
      .static_files("/static", static_folder());
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dunra::fuzz::quiet_logs();
  const fs::path site = dunra::fuzz::scratch_dir() / "site";
  fs::create_directories(static_folder() / "sub");
  dunra::fuzz::write_input(site / "secret.txt", "outside the static folder\n");
  dunra::fuzz::write_input(static_folder() / "app.css", "body{}\n");
  dunra::fuzz::write_input(static_folder() / "sub" / "page.html", "<p>page</p>\n");
  fs::create_symlink("../secret.txt", static_folder() / "out.txt");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const dunra::HttpRouter router = make_router();
  const auto request =
      dunra::fuzz::parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  const dunra::HttpResponse response = router.handle(*request);
  const int code = response.status_code();
  if (code < 100 || code > 599) dunra::fuzz::fail("answer without a status: " + response.status);
  if (response.header("Access-Control-Allow-Origin") != "*")
    dunra::fuzz::fail("answer without the CORS header");
  if (dunra::status_has_no_body(code) && response.header("Content-Length"))
    dunra::fuzz::fail("a length on an answer that has no body: " + response.status);
  if (const auto* file = std::get_if<dunra::HttpFileBody>(&response.body)) {
    static const fs::path base = fs::canonical(static_folder());
    const fs::path served = fs::weakly_canonical(file->path);
    const fs::path rel = served.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
      dunra::fuzz::fail("served a file outside the static folder: " + served.string());
  }
  return 0;
}
