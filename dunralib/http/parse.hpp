// How the HTTP server reads a request: the limits it parses with and the
// conversion of a parsed message into the HttpRequest that the routes see.
// The server's connections and the request-path fuzz target share it, so the
// target exercises what a connection does. It includes Boost.Beast: keep it
// out of widely included headers. Pure; any thread.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "dunralib/http/types.hpp"

namespace dunra::http_parse {

// A request line of more bytes than this, its line feed included, is answered 414.
inline constexpr std::size_t kMaxRequestLine = 65536;
// Request line and header fields together; beyond it 431. Well above the
// request line so that a long line is answered 414, not 431.
inline constexpr std::uint32_t kHeaderLimit = kMaxRequestLine + 1024 * 1024;

// The request as the routes see it: method, target split into path and
// query at the first "?", headers in order, body, HTTP version and the
// client's address.
inline HttpRequest to_http_request(
    boost::beast::http::request<boost::beast::http::string_body>&& message,
    std::string client_address) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.query = request.target.substr(q + 1);
  for (const auto& field : message)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  request.client_address = std::move(client_address);
  request.version = static_cast<int>(message.version());
  return request;
}

}  // namespace dunra::http_parse
