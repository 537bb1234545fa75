// The HTTP request path without sockets: bytes are parsed as one request with
// the server's limits, turned into an HttpRequest as a connection does, and
// answered by a router with routes of every pattern kind and a static folder.
// The router must never throw, must answer every request with a status and
// the CORS header, and must never serve a file outside its static folder.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "dunralib/http/app.hpp"
#include "dunralib/http/parse.hpp"
#include "dunralib/http/server.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

using dunra::http_parse::kHeaderLimit;
using dunra::http_parse::kMaxRequestLine;
// The server's body limit as the manager's server runs it.
const std::uint64_t kBodyLimit = dunra::DunraWSGIRequestHandler{}.body_limit;

fs::path static_folder() {
  return dunra::fuzz::scratch_dir() / "site" / "static";
}

dunra::HttpResponse echo(const dunra::HttpRequest& request, const dunra::RouteParams& params) {
  std::string body = request.method + " " + request.path;
  for (const auto& [name, value] : params) {
    if (value == "boom") throw std::runtime_error("handler failure");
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

// The request as the connection hands it to the application, or nullopt when
// the connection would answer an error itself or wait for more bytes.
std::optional<dunra::HttpRequest> parse(std::string_view bytes) {
  const auto nl = bytes.substr(0, kMaxRequestLine + 1).find('\n');
  if (nl == std::string_view::npos || nl + 1 > kMaxRequestLine) return std::nullopt;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  parser.eager(true);
  boost::system::error_code ec;
  try {
    while (!bytes.empty() && !parser.is_done()) {
      const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
      if (ec) return std::nullopt;
      if (used == 0) return std::nullopt;
      bytes.remove_prefix(used);
    }
  } catch (const std::length_error&) {
    return std::nullopt;  // the server answers 431
  }
  if (!parser.is_done()) return std::nullopt;
  return dunra::http_parse::to_http_request(parser.release(), "::1");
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
  const auto request = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  const dunra::HttpResponse response = router.handle(*request);
  const int code = response.status_code();
  if (code < 100 || code > 599) dunra::fuzz::fail("answer without a status: " + response.status);
  if (response.header("Access-Control-Allow-Origin") != "*")
    dunra::fuzz::fail("answer without the CORS header");
  if (const auto* file = std::get_if<dunra::HttpFileBody>(&response.body)) {
    static const fs::path base = fs::canonical(static_folder());
    const fs::path served = fs::weakly_canonical(file->path);
    const fs::path rel = served.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
      dunra::fuzz::fail("served a file outside the static folder: " + served.string());
  }
  return 0;
}
