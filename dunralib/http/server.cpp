#include "dunralib/http/server.hpp"

#include "dunralib/formats/text.hpp"

// <utility> must precede Asio under C++20 with g++ 12.
#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "dunralib/formats/error.hpp"
#include "dunralib/http/parse.hpp"
#include "dunralib/runtime/logging.hpp"

namespace dunra {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

using http_parse::kHeaderLimit;
using http_parse::kMaxRequestLine;
constexpr std::size_t kFileBlock = 64 * 1024;
// How long a closing connection with unread input waits for the client to
// finish sending, so that the kernel does not answer the leftovers with a
// reset that would destroy our last response (e.g. a 414) at the client.
constexpr int kLingerMs = 2000;

struct IdleTimeout {};
// A write to the client failed: the response ends quietly.
struct ClientGone {};

bool is_peer_gone(const boost::system::error_code& ec) {
  return ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted;
}

// A Content-Length value as a whole number (blanks around it allowed).
std::optional<std::uint64_t> whole_number(std::string_view text) {
  text = trim(text);
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (iequals(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot open " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw Error("cannot read " + path.string());
  return std::move(out).str();
}

// The rest of an open file from its start (the descriptor's offset unused).
std::string read_whole_fd(int fd, const std::filesystem::path& name) {
  std::string out;
  char block[16 * 1024];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("cannot read " + name.string());
    if (n == 0) return out;
    out.append(block, static_cast<std::size_t>(n));
    at += n;
  }
}

std::string http_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// A header line must not carry a line break or NUL: one would let a value
// taken from the request split the response.
bool header_safe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpResponse plain_error(int code) {
  HttpResponse r;
  r.status = http_status_text(code);
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = r.status + "\n";
  return r;
}

bool process_has_stderr() {
  return ::fcntl(STDERR_FILENO, F_GETFL) != -1;
}

detail::DunraLoggingErrorStream& logging_error_stream() {
  static detail::DunraLoggingErrorStream stream;
  return stream;
}

}  // namespace

// ---------------------------------------------------------------------------
// Compression and header clean-up

namespace detail {

std::string gzip_compress(std::string_view data, int level) {
  z_stream zs{};
  // 15 window bits + 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("gzip: deflateInit2 failed");
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw Error("gzip: deflate failed");
  out.resize(produced);
  return out;
}

bool DunraServerHandler::gzip_result(std::string_view method,
                                     std::optional<std::string_view> accept_encoding,
                                     HttpResponse& response) const {
  if (!response.status.starts_with("200")) return false;
  if (method == "HEAD") return false;
  if (response.header("Content-Encoding")) return false;
  if (!accept_encoding || accept_encoding->find("gzip") == std::string_view::npos) return false;
  const auto type = response.header("Content-Type");
  if (!type) return false;
  const std::string_view media = trim(type->substr(0, type->find(';')));
  const auto prefixes = compressible_types();
  if (std::none_of(prefixes.begin(), prefixes.end(),
                   [&](const std::string& p) { return media.starts_with(p); }))
    return false;
  const auto length_header = response.header("Content-Length");
  if (!length_header) return false;
  const auto length = whole_number(*length_header);
  if (!length || *length < min_compress_size() || *length > max_compress_size()) return false;

  std::string body;
  if (auto* s = std::get_if<std::string>(&response.body)) {
    body = std::move(*s);
  } else if (auto* f = std::get_if<HttpFileBody>(&response.body)) {
    body = f->open ? read_whole_fd(f->open->get(), f->path) : read_whole_file(f->path);
  } else if (auto* source = std::get_if<HttpChunkSource>(&response.body)) {
    if (*source)
      while (auto chunk = (*source)()) body += *chunk;
  }
  response.body = std::string();  // releases the file or chunk source
  std::string packed = gzip_compress(body, compress_level());
  if (packed.size() < body.size()) {
    response.set_header("Content-Encoding", "gzip");
    response.set_header("Content-Length", std::to_string(packed.size()));
    body = std::move(packed);
  }
  response.add_header("Vary", "Accept-Encoding");
  response.body = std::move(body);
  return true;
}

bool DunraServerHandler::cleanup_headers(HttpResponse& response) {
  bool close = false;
  if (status_has_no_body(response.status_code())) {
    // Nothing follows the headers, whatever the application left in the body.
    response.body = std::string();
  } else if (!response.header("Content-Length")) {
    if (const auto* s = std::get_if<std::string>(&response.body)) {
      response.set_header("Content-Length", std::to_string(s->size()));
    } else {
      // The end of a body of unknown length is marked by closing the connection.
      const auto c = response.header("Connection");
      if (!c || !has_token(*c, "close")) response.add_header("Connection", "close");
      close = true;
    }
  }
  if (const auto c = response.header("Connection"); c && has_token(*c, "close")) close = true;
  return close;
}

std::size_t DunraLoggingErrorStream::write(std::string_view text) {
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  if (end != std::string_view::npos) spdlog::error("wsgi: {}", text.substr(0, end + 1));
  return text.size();
}

std::streamsize DunraLoggingErrorStream::xsputn(const char* s, std::streamsize n) {
  write(std::string_view(s, static_cast<std::size_t>(n)));
  return n;
}

DunraLoggingErrorStream::int_type DunraLoggingErrorStream::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    const char ch = traits_type::to_char_type(c);
    write(std::string_view(&ch, 1));
  }
  return traits_type::not_eof(c);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Server state shared with the connection threads, which may outlive the server.

namespace {
class Connection;
}

struct detail::ServerShared {
  ServerShared() : wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_fd < 0) throw Error("HTTP server: cannot create its wake-up event");
  }
  ~ServerShared() { ::close(wake_fd); }

  // One running or finished connection thread.
  struct Entry {
    std::shared_ptr<Connection> connection;
    std::thread thread;
    bool done = false;
  };

  asio::io_context io;
  tcp::acceptor acceptor{io};
  HttpApp app;
  DunraWSGIRequestHandler kind;
  bool has_stderr = process_has_stderr();
  std::atomic<bool> do_serve{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<std::size_t> connections{0};
  // Written by stop() to end the accept loop's wait at once.
  const int wake_fd;
  std::mutex mu;  // guards entries
  std::list<Entry> entries;

  std::unique_ptr<detail::DunraServerHandler> make_handler() const {
    if (kind.make_server_handler) {
      if (auto h = kind.make_server_handler()) return h;
    }
    return std::make_unique<detail::DunraServerHandler>();
  }
};

namespace {

using Shared = detail::ServerShared;

// One accepted connection: its requests one after the other on its own thread.
class Connection {
 public:
  Connection(std::shared_ptr<Shared> shared, tcp::socket socket, std::string address)
      : shared_(std::move(shared)), socket_(std::move(socket)), address_(std::move(address)) {}

  // The connection loop; never throws.
  void handle();

  // From another thread: ends every blocked read and write on the socket,
  // so the connection loop ends soon (unless it waits in the application).
  void shutdown_now();

 private:
  enum class LineResult { kClosed, kLine, kTooLong };

  void handle_one(std::optional<std::chrono::milliseconds> idle);
  LineResult read_request_line(std::optional<std::chrono::milliseconds> idle, std::size_t& length);
  bool wait_readable(std::chrono::milliseconds limit);
  void set_receive_limit(std::optional<std::chrono::milliseconds> limit);
  void send_error(int code, std::string_view request_line);
  void answer(HttpRequest& request, const std::string& request_line);
  std::size_t write_response(const HttpRequest& request, HttpResponse& response,
                             std::ostream& errors);
  void write_all(std::string_view a, std::string_view b = {});
  bool peer_closed();
  void report(std::ostream& errors, std::string_view request_line, std::exception_ptr e);
  void close();

  std::shared_ptr<Shared> shared_;
  tcp::socket socket_;
  std::string address_;
  beast::flat_buffer buffer_;
  // The idle limit the socket's receive time-out holds now (none at first).
  std::optional<std::chrono::milliseconds> receive_limit_;
  std::unique_ptr<char[]> file_block_;    // for file bodies, made on first use
  std::unique_ptr<std::ostream> errors_;  // the application's error stream, made on first use
  bool close_connection_ = true;
  bool linger_ = false;   // an error answer left unread input behind
  std::mutex socket_mu_;  // shutdown_now against the final close
  bool closed_ = false;
};

void Connection::shutdown_now() {
  std::lock_guard lock(socket_mu_);
  if (closed_) return;
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
}

void Connection::handle() {
  try {
    close_connection_ = true;
    handle_one(std::nullopt);  // the first request may take any time to come
    while (!close_connection_) handle_one(shared_->kind.keepalive_timeout);
  } catch (const IdleTimeout&) {
    spdlog::debug("{} idle keep-alive connection closed", address_);
  } catch (const ClientGone&) {
    // A write failed (e.g. the interim 100 Continue): nobody to tell.
  } catch (const boost::system::system_error& e) {
    if (is_peer_gone(e.code()))
      spdlog::info("{} silencing broken pipe error", address_);
    else
      log_failure(LogLevel::kError, address_ + " request handler failed", std::current_exception());
  } catch (...) {
    log_failure(LogLevel::kError, address_ + " request handler failed", std::current_exception());
  }
  close();
}

bool Connection::wait_readable(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{socket_.native_handle(), POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (rc > 0) return true;  // data, end of stream or an error: the read tells which
    if (rc == 0) return false;
    if (errno != EINTR)
      throw boost::system::system_error(errno, boost::system::system_category(), "poll");
  }
}

// Puts the idle limit on the socket as its receive time-out (none: no
// limit); a system call only when the limit changes, which is once for a
// kept-alive connection. Asio's own reads of headers and bodies are not
// bounded by it: on a time-out they wait on with poll() (and so they should).
void Connection::set_receive_limit(std::optional<std::chrono::milliseconds> limit) {
  if (limit == receive_limit_) return;
  const auto ms = limit ? std::max<std::int64_t>(limit->count(), 1) : 0;
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    throw boost::system::system_error(errno, boost::system::system_category(), "setsockopt");
  receive_limit_ = limit;
}

// Reads until the buffer holds a whole request line. The idle limit applies to
// every wait for more bytes of the line, and only to those, and never while
// bytes that are already buffered may hold the line. The read is a plain
// recv() under the socket's receive time-out: one system call per request,
// where a poll() before each read made two.
Connection::LineResult Connection::read_request_line(std::optional<std::chrono::milliseconds> idle,
                                                     std::size_t& length) {
  for (;;) {
    const auto data = buffer_.data();
    const char* p = static_cast<const char*>(data.data());
    const std::size_t scan = std::min(data.size(), kMaxRequestLine + 1);
    if (const void* nl = scan ? std::memchr(p, '\n', scan) : nullptr) {
      length = static_cast<const char*>(nl) - p + 1;
      return length > kMaxRequestLine ? LineResult::kTooLong : LineResult::kLine;
    }
    if (data.size() > kMaxRequestLine) return LineResult::kTooLong;
    set_receive_limit(idle);
    const auto space = buffer_.prepare(16 * 1024);
    const ssize_t n = ::recv(socket_.native_handle(), space.data(), space.size(), 0);
    if (n == 0) return LineResult::kClosed;  // also mid-line: nobody to answer
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) throw IdleTimeout{};
      throw boost::system::system_error(errno, boost::system::system_category(), "recv");
    }
    buffer_.commit(static_cast<std::size_t>(n));
  }
}

void Connection::handle_one(std::optional<std::chrono::milliseconds> idle) {
  std::size_t line_length = 0;
  switch (read_request_line(idle, line_length)) {
    case LineResult::kClosed:
      close_connection_ = true;
      return;
    case LineResult::kTooLong:
      send_error(414, "");
      return;
    case LineResult::kLine:
      break;
  }
  std::string request_line(static_cast<const char*>(buffer_.data().data()), line_length);
  while (!request_line.empty() && (request_line.back() == '\n' || request_line.back() == '\r'))
    request_line.pop_back();

  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(shared_->kind.body_limit);
  // Parse errors become answers; socket errors end the connection.
  auto failed = [&](const boost::system::error_code& ec) {
    if (!ec) return false;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
      close_connection_ = true;  // the client went away mid-request
    } else if (ec == http::error::header_limit) {
      send_error(431, request_line);
    } else if (ec == http::error::body_limit) {
      send_error(413, request_line);
    } else if (ec == http::error::bad_version) {
      // Beast takes only 1.0 and 1.1; a well-formed later version is 505.
      const auto v = request_line.rfind("HTTP/");
      const bool later = v != std::string::npos && request_line.size() == v + 8 &&
                         request_line[v + 5] >= '2' && request_line[v + 5] <= '9' &&
                         request_line[v + 6] == '.' &&
                         std::isdigit(static_cast<unsigned char>(request_line[v + 7]));
      send_error(later ? 505 : 400, request_line);
    } else if (ec.category() ==
               boost::beast::http::make_error_code(http::error::bad_method).category()) {
      send_error(400, request_line);
    } else {
      throw boost::system::system_error(ec);
    }
    return true;
  };
  boost::system::error_code ec;
  try {
    http::read_header(socket_, buffer_, parser, ec);
    if (failed(ec)) return;
    auto& header = parser.get();
    if (header.version() == 11) {
      const auto expect = header.find(http::field::expect);
      if (expect != header.end() &&
          iequals(std::string_view(expect->value().data(), expect->value().size()), "100-continue"))
        write_all("HTTP/1.1 100 Continue\r\n\r\n");
    }
    http::read(socket_, buffer_, parser, ec);
    if (failed(ec)) return;
  } catch (const std::length_error&) {
    // Beast's field store cannot hold a value this long and throws instead of
    // reporting an error.
    return send_error(431, request_line);
  }

  auto message = parser.release();
  close_connection_ = !message.keep_alive();
  HttpRequest request = http_parse::to_http_request(std::move(message), address_);
  answer(request, request_line);
}

void Connection::send_error(int code, std::string_view request_line) {
  const std::string status = http_status_text(code);
  spdlog::error("{} request rejected: {}", address_, status);
  const std::string body = status + "\n";
  const std::string head =
      "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nDate: " + http_date() + "\r\nConnection: close\r\n\r\n";
  close_connection_ = true;
  linger_ = true;
  try {
    write_all(head, body);
  } catch (const ClientGone&) {
    return;
  }
  spdlog::debug("{} \"{}\" {} {}", address_, request_line, code, body.size());
}

void Connection::report(std::ostream& errors, std::string_view request_line, std::exception_ptr e) {
  // One write per line, so that a log-backed error stream gets one record each.
  errors << address_ + " failure while answering \"" + std::string(request_line) + "\"\n";
  std::istringstream lines(describe_exception(e));
  for (std::string line; std::getline(lines, line);) errors << line + "\n";
  errors.flush();
}

void Connection::answer(HttpRequest& request, const std::string& request_line) {
  // One stream per connection: making one costs a locale each time.
  if (!errors_)
    errors_ = std::make_unique<std::ostream>(
        shared_->has_stderr ? std::cerr.rdbuf()
                            : static_cast<std::streambuf*>(&logging_error_stream()));
  std::ostream& errors = *errors_;

  auto handler = shared_->make_handler();
  HttpResponse response;
  try {
    response = shared_->app(request, errors);
    handler->gzip_result(request.method, request.header("Accept-Encoding"), response);
  } catch (...) {
    report(errors, request_line, std::current_exception());
    response = plain_error(500);
  }
  std::size_t sent = 0;
  try {
    sent = write_response(request, response, errors);
  } catch (const ClientGone&) {
    close_connection_ = true;
    return;
  }
  spdlog::debug("{} \"{}\" {} {}", address_, request_line, response.status_code(), sent);
}

// Writes the status line, headers and body; returns the body bytes sent.
// Failures before the headers are out turn into a 500 answer; after that the
// response can only be cut short, so the connection closes.
std::size_t Connection::write_response(const HttpRequest& request, HttpResponse& response,
                                       std::ostream& errors) {
  const bool head = request.method == "HEAD";
  std::shared_ptr<const FileDescriptor> file;
  std::string first;  // the first chunk of a source's body
  bool more = false;  // the body may go on after `first`
  auto prepare = [&] {
    if (head || status_has_no_body(response.status_code()) ||
        std::holds_alternative<std::string>(response.body))
      return;
    if (auto* f = std::get_if<HttpFileBody>(&response.body)) {
      file = f->open;
      if (!file) {
        const int fd = ::open(f->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) throw Error("cannot open " + f->path.string());
        file = std::make_shared<const FileDescriptor>(fd);
      }
      more = true;
    } else if (auto* source = std::get_if<HttpChunkSource>(&response.body)) {
      if (!*source) return;
      // Headers go out with the first non-empty chunk, so a source that fails
      // at once can still be answered 500.
      while (auto chunk = (*source)()) {
        if (chunk->empty()) continue;
        first = std::move(*chunk);
        more = true;
        break;
      }
    }
  };
  try {
    prepare();
    for (const auto& [name, value] : response.headers)
      if (!header_safe(name) || !header_safe(value))
        throw Error("header line with a line break: " + name);
  } catch (...) {
    report(errors, request.method + " " + request.target, std::current_exception());
    response = plain_error(500);
    more = false;
    file.reset();
  }
  if (detail::DunraServerHandler::cleanup_headers(response)) close_connection_ = true;

  std::string text = "HTTP/1.1 " + response.status + "\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  if (!response.header("Date")) text += "Date: " + http_date() + "\r\n";
  if (!response.header("Server")) text += "Server: dunra\r\n";
  text += "\r\n";

  std::optional<std::uint64_t> declared;
  if (auto cl = response.header("Content-Length")) declared = whole_number(*cl);
  std::uint64_t sent = 0;
  if (file && !head) {
    // Never more than the declared length, or the next response would be garbled.
    std::uint64_t left = declared.value_or(UINT64_MAX);
    if (!file_block_) file_block_ = std::make_unique_for_overwrite<char[]>(kFileBlock);
    char* const block = file_block_.get();
    bool headers_out = false;
    off_t at = 0;  // from the start, whoever read the descriptor before
    while (left > 0) {
      const ssize_t got =
          ::pread(file->get(), block, std::min<std::uint64_t>(kFileBlock, left), at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // a read error, like the end, cuts the body short
      const auto n = static_cast<std::size_t>(got);
      if (!headers_out) {
        write_all(text, std::string_view(block, n));
        headers_out = true;
      } else {
        write_all(std::string_view(block, n));
      }
      sent += n;
      left -= n;
      at += got;
    }
    if (!headers_out) write_all(text);
  } else {
    std::string_view payload = first;
    if (const auto* s = std::get_if<std::string>(&response.body); s && !head) payload = *s;
    write_all(text, payload);
    sent += payload.size();
    auto* source = std::get_if<HttpChunkSource>(&response.body);
    if (more && source && *source) {
      try {
        while (auto chunk = (*source)()) {
          if (chunk->empty()) {
            // No write would show a client that left a quiet stream.
            if (peer_closed()) throw ClientGone{};
            continue;
          }
          write_all(*chunk);
          sent += chunk->size();
        }
      } catch (const ClientGone&) {
        response.body = std::string();  // releases the source on this thread
        throw;
      } catch (...) {
        report(errors, request.method + " " + request.target, std::current_exception());
        close_connection_ = true;
      }
    }
  }
  response.body = std::string();
  // A 304's length, where given, is the full answer's: nothing is missing.
  if (!head && !status_has_no_body(response.status_code()) && declared && *declared != sent)
    close_connection_ = true;
  return sent;
}

void Connection::write_all(std::string_view a, std::string_view b) {
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(a.data(), a.size()),
                                                  asio::buffer(b.data(), b.size())};
  boost::system::error_code ec;
  asio::write(socket_, buffers, ec);  // Asio sends with MSG_NOSIGNAL: no SIGPIPE
  if (ec) throw ClientGone{};
}

// Without waiting: whether the client has closed its side of the connection
// or the connection broke. A client that only half-closes counts as gone too.
bool Connection::peer_closed() {
  pollfd p{socket_.native_handle(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Connection::close() {
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  int pending = 0;
  if (linger_ || buffer_.size() > 0 ||
      (::ioctl(socket_.native_handle(), FIONREAD, &pending) == 0 && pending > 0)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
    char sink[16 * 1024];
    std::size_t drained = 0;
    while (drained < 1024 * 1024) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      try {
        if (!wait_readable(left)) break;
      } catch (const boost::system::system_error&) {
        break;
      }
      const std::size_t n = socket_.read_some(asio::buffer(sink), ec);
      if (ec || n == 0) break;
      drained += n;
    }
  }
  std::lock_guard lock(socket_mu_);
  closed_ = true;
  socket_.close(ec);
}

}  // namespace

// ---------------------------------------------------------------------------
// The listening server

DunraWSGIServer::DunraWSGIServer(const std::string& host, std::uint16_t port, HttpApp app,
                                 DunraWSGIRequestHandler handler_kind)
    : shared_(std::make_shared<detail::ServerShared>()) {
  shared_->app = std::move(app);
  shared_->kind = std::move(handler_kind);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host.empty() ? "::" : host, ec);
  if (ec) throw Error("HTTP server: not an IP address: " + host);
  const tcp::endpoint endpoint(address, port);
  auto& acceptor = shared_->acceptor;
  const auto fail = [&](const char* what) {
    throw Error(fmt::format("HTTP server: cannot {} [{}]:{}: {}", what, host, port, ec.message()));
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) fail("open a socket for");
  // IPv4 clients reach an IPv6 socket as mapped addresses once this is off.
  if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) fail("make dual-stack");
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) fail("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fail("listen on");
  // poll() says when to accept; a client that resets in between must not
  // leave accept() blocking past a stop().
  acceptor.non_blocking(true, ec);
}

DunraWSGIServer::~DunraWSGIServer() {
  close_connections();
  boost::system::error_code ec;
  shared_->acceptor.close(ec);
}

void DunraWSGIServer::close_connections() {
  std::list<detail::ServerShared::Entry> entries;
  {
    std::lock_guard lock(shared_->mu);
    for (auto& e : shared_->entries)
      if (!e.done) e.connection->shutdown_now();
    entries.swap(shared_->entries);
  }
  // Joined outside the lock: a thread takes it to mark itself done.
  for (auto& e : entries)
    if (e.thread.joinable()) e.thread.join();
}

std::uint16_t DunraWSGIServer::port() const {
  boost::system::error_code ec;
  return shared_->acceptor.local_endpoint(ec).port();
}

std::size_t DunraWSGIServer::connection_count() const {
  return shared_->connections.load();
}

void DunraWSGIServer::stop() {
  shared_->stop_requested = true;
  shared_->do_serve = false;
  const std::uint64_t one = 1;
  // The accept loop polls this descriptor too; a full counter still wakes it.
  [[maybe_unused]] const auto n = ::write(shared_->wake_fd, &one, sizeof one);
}

namespace {

// Joins the threads of connections that have ended, so that a long-running
// server does not collect them.
void reap_finished(detail::ServerShared& shared) {
  std::list<detail::ServerShared::Entry> finished;
  {
    std::lock_guard lock(shared.mu);
    for (auto it = shared.entries.begin(); it != shared.entries.end();) {
      const auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), shared.entries, it);
      it = next;
    }
  }
  for (auto& e : finished)
    if (e.thread.joinable()) e.thread.join();
}

}  // namespace

void DunraWSGIServer::serve_forever() {
  auto& acceptor = shared_->acceptor;
  shared_->do_serve = !shared_->stop_requested;
  while (shared_->do_serve && !shared_->stop_requested) {
    reap_finished(*shared_);
    pollfd p[2] = {{acceptor.native_handle(), POLLIN, 0}, {shared_->wake_fd, POLLIN, 0}};
    if (::poll(p, 2, 1000) <= 0) continue;  // the accept wait ends: check the flag
    if (p[1].revents) continue;             // stop() woke us
    tcp::socket socket(shared_->io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again ||
        ec == asio::error::connection_aborted)
      continue;
    if (ec) {
      // Out of descriptors and the like: the pending connection stays queued,
      // so pause instead of spinning on it.
      spdlog::error("HTTP server: accept failed: {}", ec.message());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const auto peer = socket.remote_endpoint(ec);
    if (ec) continue;                            // already gone
    socket.set_option(tcp::no_delay(true), ec);  // stream lines go out at once
    auto connection =
        std::make_shared<Connection>(shared_, std::move(socket), peer.address().to_string());
    ++shared_->connections;
    std::lock_guard lock(shared_->mu);
    auto& entry = shared_->entries.emplace_back();
    entry.connection = connection;
    try {
      // The entry stays where it is until its thread is joined (a list).
      entry.thread = std::thread([connection, shared = shared_.get(), e = &entry]() mutable {
        connection->handle();
        connection.reset();
        --shared->connections;
        std::lock_guard lock(shared->mu);
        e->connection.reset();
        e->done = true;
      });
    } catch (const std::system_error& e) {
      --shared_->connections;
      shared_->entries.pop_back();
      spdlog::error("HTTP server: cannot start a connection thread: {}", e.what());
    }
  }
  shared_->do_serve = false;
}

}  // namespace dunra
