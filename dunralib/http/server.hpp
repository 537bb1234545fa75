// The HTTP/1.1 server that carries the web application: a dual-stack socket,
// a background thread per connection, keep-alive with an idle limit on the
// wait for the next request, gzip where worth it, diagnostics in the log.
// The server owns its socket and its connection threads: close_connections
// (and the destructor) shuts every open connection down and joins its thread,
// so nothing the application holds is used after the server is gone.
// serve_forever runs on one thread; stop may come from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dunralib/http/types.hpp"

namespace dunra {

namespace detail {

// Decides, for one response, what its body and length headers become before
// they are written: compression and the clean-up of Content-Length and
// Connection. One per request; a derived kind may override the settings to
// tune what gets compressed.
class DunraServerHandler {
 public:
  virtual ~DunraServerHandler() = default;

  // Prefixes of the media types worth compressing.
  virtual std::vector<std::string> compressible_types() const {
    return {"text/", "application/javascript", "application/json", "image/svg+xml"};
  }
  virtual std::size_t min_compress_size() const { return 1024; }
  virtual std::size_t max_compress_size() const { return 16777216; }
  virtual int compress_level() const { return 6; }

  // Compresses `response` in place for a request of `method` with the given
  // Accept-Encoding value when every condition holds, in this order: status
  // "200...", method not HEAD, no Content-Encoding, "gzip" in the
  // Accept-Encoding text, a compressible media type, a whole-number
  // Content-Length, and that length within the size bounds. Then the body
  // (read whole from its file or source) becomes one chunk: gzip'd with the new
  // Content-Length when that is shorter, unchanged otherwise, and a
  // "Vary: Accept-Encoding" line is added either way. Returns whether the
  // conditions held. Throws what reading the body throws (an unreadable file:
  // dunra::Error); the response is then unusable.
  bool gzip_result(std::string_view method, std::optional<std::string_view> accept_encoding,
                   HttpResponse& response) const;

  // Just before the headers go out: an answer whose status has no body (304)
  // loses any body and gets no length; otherwise a body of exactly one chunk
  // (a byte string) without Content-Length gets its length, and a body whose
  // length is still unknown gets "Connection: close". Returns true when the connection
  // must close after this response (also when the application itself asked
  // for "Connection: close").
  static bool cleanup_headers(HttpResponse& response);
};

// A text sink that turns each write into an ERROR log record "wsgi: " + the
// text without its trailing white space; blank writes are dropped. Used as the
// error stream when the process has no standard error. Stateless, so one
// instance serves all connection threads; wrap it in a std::ostream per use.
class DunraLoggingErrorStream : public std::streambuf {
 public:
  // Logs one record unless `text` is blank; always reports the whole length.
  std::size_t write(std::string_view text);

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override { return 0; }
};

// gzip member (RFC 1952) of `data` at `level`. Throws dunra::Error if zlib fails.
std::string gzip_compress(std::string_view data, int level);

struct ServerShared;  // socket and settings, shared with the connection threads

}  // namespace detail

// The kind of connection handler the server creates for each accepted
// connection: its settings, copied into every connection.
struct DunraWSGIRequestHandler {
  // Idle limit on the wait for the next request line of a kept-alive
  // connection; nullopt waits for ever. Never bounds the first request, the
  // reading of headers and body, or the writing of a response.
  std::optional<std::chrono::milliseconds> keepalive_timeout = std::chrono::seconds(5);
  // A request whose body is longer is answered 413 and closed, before the
  // body is read (a Content-Length over it is refused at once).
  std::uint64_t body_limit = 1024 * 1024;
  // The response handler kind; empty uses detail::DunraServerHandler.
  std::function<std::unique_ptr<detail::DunraServerHandler>()> make_server_handler;
};

class DunraWSGIServer {
 public:
  // Creates the socket, binds and listens. `host` is an IP address literal;
  // an IPv6 one ("::" for every interface) gets a dual-stack socket that also
  // takes IPv4 clients, which then show as "::ffff:a.b.c.d". Port 0 binds an
  // ephemeral port (see port()). Throws dunra::Error when the host is not an
  // address or the socket cannot be bound or listen.
  DunraWSGIServer(const std::string& host, std::uint16_t port, HttpApp app,
                  DunraWSGIRequestHandler handler_kind = {});
  // Closes the listening socket and the open connections (close_connections).
  // serve_forever must have returned.
  ~DunraWSGIServer();
  DunraWSGIServer(const DunraWSGIServer&) = delete;
  DunraWSGIServer& operator=(const DunraWSGIServer&) = delete;

  // Runs the accept loop on the calling thread until stop(): starts a thread
  // for each connection, which the server keeps until it has ended. Accept
  // failures are logged and the loop goes on.
  void serve_forever();

  // Ends the accept loop at once; any thread. A stop is never lost: called
  // before serve_forever, it makes serve_forever return at once. The
  // listening socket stays open until destruction.
  void stop();

  // Shuts down every open connection (a blocked read or write on it ends)
  // and joins its thread. Call after serve_forever has returned. A
  // connection thread blocked inside the application (e.g. a stream waiting
  // for its next line) ends only when the application lets it go, so the
  // application must release those first.
  void close_connections();

  // The port the socket is bound to.
  std::uint16_t port() const;

  // Connection threads still running (for tests and diagnostics).
  std::size_t connection_count() const;

 private:
  std::shared_ptr<detail::ServerShared> shared_;
};

}  // namespace dunra
