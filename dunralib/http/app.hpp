// The web application's plumbing on top of the HTTP server: a router from
// method and path pattern to handlers (404, 405 with Allow, HEAD for GET
// routes, CORS for any origin with preflight), static files from one folder
// that never serves anything outside it, and `static_url` for templates.
// A router is built on one thread, then frozen by app(); the app may be called
// on any number of threads at once. No sockets here: tests call handle().
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dunralib/http/types.hpp"

namespace dunra {

// Path parameters by name, percent-decoded.
using RouteParams = std::map<std::string, std::string, std::less<>>;
using RouteHandler = std::function<HttpResponse(const HttpRequest&, const RouteParams&)>;

class HttpRouter {
 public:
  // Adds a route. `pattern` is a path of "/"-separated segments; a segment
  // "{name}" takes one non-empty segment that holds no "/" once decoded (so
  // "a%2Fb" matches no "{name}"), "{name:uint}" one of decimal digits only
  // (no sign), and a last segment "{name:path}" the non-empty rest of the
  // path, slashes included. Everything else must match literally after
  // percent-decoding. Routes are tried in the order added. A GET route also
  // answers HEAD. Throws dunra::Error for a pattern it cannot read.
  HttpRouter& route(std::initializer_list<std::string_view> methods, std::string_view pattern,
                    RouteHandler handler);
  HttpRouter& get(std::string_view pattern, RouteHandler handler) {
    return route({"GET"}, pattern, std::move(handler));
  }
  HttpRouter& post(std::string_view pattern, RouteHandler handler) {
    return route({"POST"}, pattern, std::move(handler));
  }

  // Serves the files below `folder` as GET `prefix`/{path} (prefix like
  // "/static"). A request whose query has the argument "v" may be cached for
  // a year; others must be revalidated (ETag, 304). A path that would leave
  // the folder (a ".." segment, also encoded, an absolute path, a backslash, a
  // NUL, a symbolic link pointing out) or names no regular file is 404.
  HttpRouter& static_files(std::string_view prefix, std::filesystem::path folder);

  // Answers one request; never throws. A handler's exception is logged with
  // its trace and answered 500. Every answer carries
  // "Access-Control-Allow-Origin: *", and a byte-string body its
  // Content-Length (which the server's compression requires), except an
  // answer whose status has no body (304).
  HttpResponse handle(const HttpRequest& request) const;

  // The router as the server's application (a frozen copy of it).
  HttpApp app() const;

 private:
  struct Segment;
  struct Route;
  std::vector<std::shared_ptr<const Route>> routes_;
};

// "static/" + name + "?v=" + the file's modification time in whole seconds,
// a URL relative to the page's root. Throws dunra::Error when the file
// `folder`/`name` cannot be read.
std::string static_url(const std::filesystem::path& folder, std::string_view name);

// The file below `folder` that the request path `name` (already decoded)
// names, or nullopt when it is not a regular file inside the folder (see
// HttpRouter::static_files for what is refused).
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& folder,
                                                         std::string_view name);

// Media type by file extension (any case); "application/octet-stream" when unknown.
std::string content_type_for(const std::filesystem::path& file);

// 200 with the body and content type given.
HttpResponse text_response(std::string body, std::string content_type = "text/html; charset=utf-8");
// 200 "application/json" with `json_text` as the body.
HttpResponse json_response(std::string json_text);
// The status `code` with a short plain-text body.
HttpResponse error_response(int code);

}  // namespace dunra
