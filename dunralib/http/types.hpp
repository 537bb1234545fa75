// The request and response as the web application sees them, apart from the
// socket code (http_server.hpp) so that routes and their tests need no sockets.
// Plain values: a request is built by the connection thread that received it
// and handed to the application on that thread; a response belongs to whoever
// holds it. Any thread may use these types; nothing here is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dunra {

// Header fields in the order they came or will be sent; names compare
// case-insensitively, and a name may repeat.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header `name` (any case), or nullopt.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET", "QUERY"
  std::string target;  // the request target as sent, e.g. "/static/a%20b.css?v=1"
  std::string path;    // the target's path part, still percent-encoded
  std::string query;   // the text after the first "?", without it; empty when none
  HttpHeaders headers;
  std::string body;            // the whole request body (empty when none)
  std::string client_address;  // the peer as the socket reports it, e.g. "::ffff:127.0.0.1"
  int version = 11;            // 10 for HTTP/1.0, 11 for HTTP/1.1

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

// An open file descriptor, closed with the last owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A body sent from a file on disk. Without `open` the file is opened by its
// path when the response is written; a file that cannot be opened then is
// answered 500 (nothing has been sent yet). With it, the file that the route
// opened (and checked) is sent from its start, and `path` only names it.
struct HttpFileBody {
  std::filesystem::path path;
  std::shared_ptr<const FileDescriptor> open = {};
};

// A body produced piece by piece, e.g. a live event stream: each call returns
// the next chunk, nullopt at the end. It is called on the connection's thread,
// never again after the end or after a write to the client failed, and it is
// destroyed on that thread as soon as the response is over, whatever the
// reason; so a source that must unregister itself does so in its destructor.
// Its length is unknown, so unless the application sets Content-Length the
// connection closes after the body. An empty chunk writes nothing: once the
// headers are out, the server takes it to look whether the client has closed
// its side, and then ends the response; so a source that may wait long for
// its next piece returns one now and then, or a departed client would hold
// its connection thread until the next piece.
using HttpChunkSource = std::function<std::optional<std::string>()>;

using HttpBody = std::variant<std::string, HttpFileBody, HttpChunkSource>;

struct HttpResponse {
  std::string status = "200 OK";  // the code, a blank and the reason
  HttpHeaders headers;
  HttpBody body;

  // The leading number of `status`; 0 when it has none.
  int status_code() const;
  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
  // Replaces every header `name` by one with `value` (appended at the end).
  void set_header(std::string_view name, std::string value);
  void add_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  void remove_header(std::string_view name);
};

// The application: called once per request on the connection's thread, so it
// must be safe to call on several threads at once. `errors` is the error
// stream of the server (standard error, or the log when the process has none).
// An exception it throws is reported there and answered 500.
using HttpApp = std::function<HttpResponse(const HttpRequest& request, std::ostream& errors)>;

// "404 Not Found" for 404, and so on; "<code> Unknown" for codes it does not know.
std::string http_status_text(int code);

// Whether an answer of this status never has a body (1xx, 204, 304). HTTP
// allows such an answer no Content-Length (a 304 only the full answer's), and
// its end needs no closed connection to mark it.
bool status_has_no_body(int code);

// Case-insensitive ASCII comparison, as header names need.
bool iequals(std::string_view a, std::string_view b);

// Percent-decoding of a path segment or query part; a "%" not followed by two
// hex digits stays as it is. May produce any byte, NUL included.
std::string percent_decode(std::string_view text);

// Whether the query text (without "?") has an argument named `name`, with any
// value or none ("v", "v=", "v=1" and "a=1&v" all have "v"). Names are
// percent-decoded ("+" is a blank) before comparing.
bool query_has_arg(std::string_view query, std::string_view name);

}  // namespace dunra
