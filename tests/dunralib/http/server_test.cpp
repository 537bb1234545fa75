// The HTTP server over real loopback sockets (ephemeral ports), with a raw
// client so that every byte on the wire is visible: compression at its
// thresholds, HEAD, binary bodies, the request-line and header bounds, the
// idle limit, dual stack, keep-alive rules, streamed bodies and clients that
// vanish. The compression rules and the error stream are also checked without
// sockets. Log lines are captured from spdlog's default logger.
#include "dunralib/http/server.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "dunralib/http/app.hpp"
#include "test_util.hpp"

namespace dunra::server_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Generous: the machine may be busy; no test waits this long when it passes.
constexpr auto kWait = 15s;

// ---------------------------------------------------------------------------
// Helpers

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy taken under the sink's mutex, the same one base_sink holds around sink_it_, so
  // server threads can go on logging while a test scans.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Waits until a line contains `text`.
  bool wait_for(const std::string& text) {
    // Log lines come from server threads, so a check made right after a response could run before
    // the line is written. This polls every 10 ms up to kWait.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (contains(text)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool contains(const std::string& text) {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Each line is a level tag plus the raw payload, bypassing spdlog's formatter, so tests can
    // match "ERROR: " or "DEBUG: " prefixes. Every other level becomes OTHER.
    const char* level = msg.level == spdlog::level::debug  ? "DEBUG: "
                        : msg.level == spdlog::level::info ? "INFO: "
                        : msg.level == spdlog::level::err  ? "ERROR: "
                                                           : "OTHER: ";
    lines_.push_back(level + std::string(msg.payload.begin(), msg.payload.end()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

struct Response {
  std::string status_line;
  HttpHeaders headers;
  std::string body;
  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += iequals(h.first, name);
    return n;
  }
};

// A blocking client on a plain socket; every wait is bounded by kWait.
class RawClient {
 public:
  RawClient(const std::string& host, std::uint16_t port) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    // A colon means an IPv6 literal. The address structure and its length are filled to match, and
    // the socket below takes its family from it.
    if (host.find(':') != std::string::npos) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
      a6->sin6_family = AF_INET6;
      a6->sin6_port = htons(port);
      ::inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr);
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
      a4->sin_family = AF_INET;
      a4->sin_port = htons(port);
      ::inet_pton(AF_INET, host.c_str(), &a4->sin_addr);
      len = sizeof *a4;
    }
    fd_ = ::socket(addr.ss_family, SOCK_STREAM, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0)
      throw std::runtime_error("cannot connect to " + host + ": " + std::strerror(errno));
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  void send(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return
      // instead of SIGPIPE, which would end the test process. Partial writes are continued.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads one response; HEAD answers have no body whatever their headers say.
  Response read_response(bool head = false) {
    // Reads until the blank line that ends the headers, then takes exactly Content-Length bytes,
    // or reads to end of stream when there is no length. Bytes past one response stay in buffer_
    // for the next call, which is how pipelined answers are read one after the other.
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) throw std::runtime_error("connection closed before the headers ended");
    Response r;
    // The block is cut right after the last header's CRLF. getline splits at LF and the trailing
    // CR is popped from each line, so a line of one byte or less can only be the blank one.
    std::istringstream lines(buffer_.substr(0, end + 2));
    std::getline(lines, r.status_line);
    r.status_line.pop_back();
    for (std::string line; std::getline(lines, line) && line.size() > 1;) {
      line.pop_back();
      const auto colon = line.find(':');
      // The value is everything after the first colon, with leading spaces dropped and trailing
      // ones kept.
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    buffer_.erase(0, end + 4);
    if (head) return r;
    if (auto cl = r.header("Content-Length")) {
      const std::size_t n = std::stoul(std::string(*cl));
      while (buffer_.size() < n)
        if (!fill()) throw std::runtime_error("connection closed inside the body");
      r.body = buffer_.substr(0, n);
      buffer_.erase(0, n);
    } else {
      while (fill()) {
      }
      r.body = std::move(buffer_);
      buffer_.clear();
    }
    return r;
  }

  // Whether the server closes the connection (end of stream or reset) within
  // kWait, with nothing more to read.
  bool closed_by_server() {
    // True only when the next read sees end of stream or a reset with nothing left unread. A
    // timeout throws in fill and becomes false, so a server that keeps the connection fails the
    // expectation after kWait instead of hanging the test.
    try {
      return !fill() && buffer_.empty();
    } catch (const std::runtime_error&) {
      return false;
    }
  }

 private:
  // One read; false at end of stream (a reset counts as an end too).
  bool fill() {
    // Every wait is bounded by kWait. recv then takes up to 64 KiB of whatever arrived, and a
    // negative result, as on a reset, counts as the end.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) <= 0)
      throw std::runtime_error("timed out waiting for the server");
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

// Sets its flag when destroyed: shows that a body source was released.
class Release {
 public:
  // The flag is shared, so the test can still read it after the guard has been destroyed on a
  // server thread.
  explicit Release(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ~Release() { *flag_ = true; }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

std::string gunzip(const std::string& data) {
  z_stream zs{};
  // A windowBits of 15 + 16 makes zlib expect a gzip header and trailer rather than a bare zlib
  // stream.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // One inflate call into a 1 MiB buffer. Anything short of Z_STREAM_END, such as a cut stream or
  // more output than fits, throws after the buffer is trimmed to what was produced.
  const int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
  return out;
}

// A JSON array text of exactly n bytes (n >= 2) that compresses well.
std::string json_of_size(std::size_t n) {
  std::string s = "[";
  while (s.size() + 1 < n) s += s.size() + 2 < n ? "1," : "1";
  if (s.back() == ',') s.back() = ' ';
  return s + "]";
}

std::string random_bytes(std::size_t n, unsigned seed) {
  // The fixed seed repeats the same bytes on every run; bytes like these do not shrink under gzip,
  // which the Vary test depends on.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::string get(std::string_view target, std::string_view extra = "") {
  // extra must consist of whole header lines, each ending in CRLF; the final CRLF closes the head.
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// ---------------------------------------------------------------------------
// Compression rules without sockets

TEST(HttpCompression, TheSevenConditionsInOrder) {
  // Each case breaks one condition of the first. The length cases keep this 2000-byte body and
  // change only the header, so the decision is taken from the declared Content-Length. A q of 0
  // does not stop compression.
  const std::string body = json_of_size(2000);
  auto make = [&](std::string status, HttpHeaders headers) {
    HttpResponse r;
    r.status = std::move(status);
    r.headers = std::move(headers);
    r.body = body;
    return r;
  };
  const HttpHeaders json{{"Content-Type", "application/json"}, {"Content-Length", "2000"}};
  struct Case {
    const char* name;
    std::string method;
    std::optional<std::string> accept;
    HttpResponse response;
    bool compressed;
  };
  std::vector<Case> cases{
      {"json 200 gzip", "GET", "gzip, deflate", make("200 OK", json), true},
      {"q=0 still counts", "GET", "gzip;q=0", make("200 OK", json), true},
      {"status 304", "GET", "gzip", make("304 Not Modified", json), false},
      {"status 206", "GET", "gzip", make("206 Partial Content", json), false},
      {"HEAD", "HEAD", "gzip", make("200 OK", json), false},
      {"already encoded", "GET", "gzip",
       make("200 OK", {{"Content-Type", "application/json"},
                       {"Content-Length", "2000"},
                       {"Content-Encoding", "br"}}),
       false},
      {"no Accept-Encoding", "GET", std::nullopt, make("200 OK", json), false},
      {"case-sensitive GZIP", "GET", "GZIP", make("200 OK", json), false},
      {"png", "GET", "gzip",
       make("200 OK", {{"Content-Type", "image/png"}, {"Content-Length", "2000"}}), false},
      {"html with charset", "GET", "gzip",
       make("200 OK", {{"Content-Type", " text/html ; charset=utf-8"}, {"Content-Length", "2000"}}),
       true},
      {"svg", "GET", "gzip",
       make("200 OK", {{"Content-Type", "image/svg+xml"}, {"Content-Length", "2000"}}), true},
      {"javascript", "GET", "gzip",
       make("200 OK", {{"Content-Type", "application/javascript"}, {"Content-Length", "2000"}}),
       true},
      {"type case-sensitive", "GET", "gzip",
       make("200 OK", {{"Content-Type", "Text/html"}, {"Content-Length", "2000"}}), false},
      {"no type", "GET", "gzip", make("200 OK", {{"Content-Length", "2000"}}), false},
      {"no length", "GET", "gzip", make("200 OK", {{"Content-Type", "application/json"}}), false},
      {"length not a number", "GET", "gzip",
       make("200 OK", {{"Content-Type", "application/json"}, {"Content-Length", "2k"}}), false},
      {"length 1023", "GET", "gzip",
       make("200 OK", {{"Content-Type", "application/json"}, {"Content-Length", "1023"}}), false},
      {"length 1024", "GET", "gzip",
       make("200 OK", {{"Content-Type", "application/json"}, {"Content-Length", "1024"}}), true},
      {"length 16777217", "GET", "gzip",
       make("200 OK", {{"Content-Type", "application/json"}, {"Content-Length", "16777217"}}),
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh handler per case. gzip_result rewrites the response in place; its result says
    // whether the response qualified, and the headers say whether it was compressed.
    detail::DunraServerHandler handler;
    const bool applied = handler.gzip_result(c.method, c.accept, c.response);
    EXPECT_EQ(applied, c.compressed);
    EXPECT_EQ(c.response.header("Content-Encoding") == "gzip", c.compressed);
    EXPECT_EQ(c.response.header("Vary") == "Accept-Encoding", c.compressed);
    if (c.compressed) {
      const auto& sent = std::get<std::string>(c.response.body);
      // After compression the body is a string, and Content-Length is replaced with the compressed
      // size.
      EXPECT_EQ(c.response.header("Content-Length"), std::to_string(sent.size()));
      EXPECT_EQ(gunzip(sent), body);
    }
  }
}

TEST(HttpCompression, BodySourcesAreReadWholeAndIncompressibleBodiesStayButGetVary) {
  testing::TempDir dir;
  const std::string text = json_of_size(5000);
  testing::write_bytes(dir / "a.json", text);
  detail::DunraServerHandler handler;

  // A file body and a chunk source are both read whole before compressing. The empty middle chunk
  // must not end the source early; only nullopt does.
  HttpResponse from_file;
  from_file.headers = {{"Content-Type", "application/json"}, {"Content-Length", "5000"}};
  from_file.body = HttpFileBody{dir / "a.json"};
  ASSERT_TRUE(handler.gzip_result("GET", "gzip", from_file));
  EXPECT_EQ(gunzip(std::get<std::string>(from_file.body)), text);

  HttpResponse chunks;
  chunks.headers = {{"Content-Type", "text/plain"}, {"Content-Length", "5000"}};
  auto pieces = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{text.substr(0, 1000), "", text.substr(1000)});
  chunks.body =
      HttpChunkSource([pieces, i = std::size_t{0}]() mutable -> std::optional<std::string> {
        if (i == pieces->size()) return std::nullopt;
        return (*pieces)[i++];
      });
  ASSERT_TRUE(handler.gzip_result("GET", "gzip", chunks));
  EXPECT_EQ(gunzip(std::get<std::string>(chunks.body)), text);

  const std::string noise = random_bytes(3000, 7);
  HttpResponse random;
  random.headers = {
      {"Content-Type", "application/json"}, {"Content-Length", "3000"}, {"Vary", "Origin"}};
  random.body = noise;
  // The noise qualifies, so the result is true, but its gzip form is not used and body and length
  // stay as they were. Vary: Accept-Encoding is still appended, because the answer depended on
  // that request header.
  ASSERT_TRUE(handler.gzip_result("GET", "gzip", random));
  EXPECT_FALSE(random.header("Content-Encoding"));
  EXPECT_EQ(random.header("Content-Length"), "3000");
  EXPECT_EQ(std::get<std::string>(random.body), noise);
  // The application's own Vary stays; ours is one more line.
  EXPECT_EQ(random.headers.size(), 4u);
  EXPECT_EQ(random.headers.back(),
            (std::pair<std::string, std::string>{"Vary", "Accept-Encoding"}));
}

TEST(HttpCompression, AtunedHandlerKindChangesWhatIsCompressed) {
  // The two overrides narrow the types to text/html and lower the size floor to 10 bytes. The
  // 2000-byte JSON then fails, though the default rules accept it.
  struct OnlyHtml : detail::DunraServerHandler {
    std::vector<std::string> compressible_types() const override { return {"text/html"}; }
    std::size_t min_compress_size() const override { return 10; }
  };
  OnlyHtml handler;
  HttpResponse html;
  html.headers = {{"Content-Type", "text/html"}, {"Content-Length", "100"}};
  html.body = std::string(100, 'a');
  EXPECT_TRUE(handler.gzip_result("GET", "gzip", html));
  HttpResponse json;
  json.headers = {{"Content-Type", "application/json"}, {"Content-Length", "2000"}};
  json.body = json_of_size(2000);
  EXPECT_FALSE(handler.gzip_result("GET", "gzip", json));
}

TEST(HttpErrorStream, EachNonBlankWriteIsOneErrorRecord) {
  auto sink = std::make_shared<CaptureSink>();
  auto old = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("errstream-test", sink));
  detail::DunraLoggingErrorStream stream;
  // Every write reports all its bytes as taken, blank ones too. Only writes with non-whitespace
  // text are logged, each as one error record with "wsgi: " in front and trailing whitespace
  // removed while leading spaces stay. The ostream below goes through the same buffer.
  EXPECT_EQ(stream.write("Traceback line one  \n"), 21u);
  EXPECT_EQ(stream.write(" \t\n"), 3u);
  EXPECT_EQ(stream.write(""), 0u);
  std::ostream os(&stream);
  os << std::string("  second\n");
  os.flush();
  spdlog::set_default_logger(old);
  EXPECT_EQ(sink->lines(),
            (std::vector<std::string>{"ERROR: wsgi: Traceback line one", "ERROR: wsgi:   second"}));
}

// ---------------------------------------------------------------------------
// Over sockets

class HttpServerTest : public ::testing::Test {
 protected:
  // Each test logs at debug level into its own CaptureSink via the default logger; TearDown stops
  // the server before putting the old logger back.
  void SetUp() override {
    old_logger_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("http-test", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  void TearDown() override {
    stop();
    spdlog::set_default_logger(old_logger_);
  }

  // Port 0 makes the system choose a free port, read back through port(). "::" as the default host
  // also takes IPv4 clients, as the dual-stack test shows. serve_forever runs on its own thread
  // until stop.
  void start(HttpApp app, DunraWSGIRequestHandler kind = {}, const std::string& host = "::") {
    server_ = std::make_unique<DunraWSGIServer>(host, 0, std::move(app), std::move(kind));
    port_ = server_->port();
    ASSERT_NE(port_, 0);
    thread_ = std::thread([this] { server_->serve_forever(); });
  }
  // Stops the server and waits until its connection threads have ended, so
  // that nothing logs into a sink that is gone.
  void stop() {
    if (!server_) return;
    server_->stop();
    thread_.join();
    EXPECT_TRUE(connections_end());
    server_.reset();
  }
  bool connections_end() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (server_->connection_count() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
  std::shared_ptr<spdlog::logger> old_logger_;
  std::unique_ptr<DunraWSGIServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

// An application for most tests: /json?n serves n bytes of JSON, /echo tells
// what the server parsed, /bytes a binary file, /stream three chunks.
HttpApp test_app(const std::filesystem::path& binary_file = {}) {
  // The app keeps its own copy of binary_file, and the ostream parameter goes unused. /json needs
  // a numeric query, or stoul throws. /echo sets no Content-Length, yet the keep-alive tests read
  // several echoes on one connection, so the server supplies the length for string bodies.
  return [binary_file](const HttpRequest& r, std::ostream&) {
    HttpResponse res;
    if (r.path == "/json") {
      const std::string body = json_of_size(std::stoul(r.query));
      res.headers = {{"Content-Type", "application/json"},
                     {"Content-Length", std::to_string(body.size())}};
      res.body = body;
    } else if (r.path == "/echo") {
      res.headers = {{"Content-Type", "text/plain"}};
      res.body = r.method + "|" + r.target + "|" + r.path + "|" + r.query + "|" + r.body + "|" +
                 r.client_address;
    } else if (r.path == "/bytes") {
      res.headers = {{"Content-Type", "image/png"},
                     {"Content-Length", std::to_string(std::filesystem::file_size(binary_file))}};
      res.body = HttpFileBody{binary_file};
    } else if (r.path == "/stream") {
      res.headers = {{"Content-Type", "text/event-stream"}};
      // This source has no length, so the server ends the body by closing, as the unknown-length
      // test checks.
      res.body = HttpChunkSource([i = 0]() mutable -> std::optional<std::string> {
        if (i == 3) return std::nullopt;
        return "data: " + std::to_string(i++) + "\n\n";
      });
    } else if (r.path == "/fail") {
      throw std::runtime_error("application failed");
    } else {
      res.status = "404 Not Found";
      res.body = std::string("no");
    }
    return res;
  };
}

TEST_F(HttpServerTest, GzipAndVaryFrom1024BytesAndTheBodySurvives) {
  start(test_app());
  RawClient c("::1", port_);
  // 1023, 1024 and 50000 straddle the 1024-byte floor. All go over one kept-alive connection, so
  // every compressed body must be framed exactly by its new length.
  for (std::size_t n : {1023u, 1024u, 50000u}) {
    SCOPED_TRACE(n);
    c.send(get("/json?" + std::to_string(n), "Accept-Encoding: gzip, deflate\r\n"));
    const Response r = c.read_response();
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_FALSE(r.header("Transfer-Encoding"));
    if (n < 1024) {
      EXPECT_FALSE(r.header("Content-Encoding"));
      EXPECT_FALSE(r.header("Vary"));
      EXPECT_EQ(r.body, json_of_size(n));
    } else {
      EXPECT_EQ(r.header("Content-Encoding"), "gzip");
      EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
      EXPECT_LT(r.body.size(), n);
      EXPECT_EQ(gunzip(r.body), json_of_size(n));
    }
  }
  // Without gzip in Accept-Encoding the same body goes out as it is.
  c.send(get("/json?1024"));
  const Response plain = c.read_response();
  EXPECT_FALSE(plain.header("Content-Encoding"));
  EXPECT_FALSE(plain.header("Vary"));
  EXPECT_EQ(plain.body, json_of_size(1024));
}

TEST_F(HttpServerTest, HeadSendsHeadersOnlyAndTheConnectionStaysUsable) {
  start(test_app());
  RawClient c("127.0.0.1", port_);
  c.send("HEAD /json?2000 HTTP/1.1\r\nHost: t\r\nAccept-Encoding: gzip\r\n\r\n");
  const Response head = c.read_response(/*head=*/true);
  EXPECT_EQ(head.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(head.header("Content-Length"), "2000");  // HEAD is never compressed
  EXPECT_FALSE(head.header("Content-Encoding"));
  // Had any body byte been sent, this answer would not parse.
  c.send(get("/echo?x=1"));
  const Response next = c.read_response();
  EXPECT_EQ(next.status_line, "HTTP/1.1 200 OK");
  EXPECT_THAT(next.body, ::testing::StartsWith("GET|/echo?x=1|/echo|x=1||"));
}

TEST_F(HttpServerTest, BinaryFileBodyArrivesIntactAndUncompressed) {
  testing::TempDir dir;
  std::string bytes;
  // 300 rounds of all 256 byte values make 76800 bytes, NUL, CR and LF included, so any text
  // handling on the way would show. image/png is not a compressible type, so Accept-Encoding
  // changes nothing.
  for (int round = 0; round < 300; ++round)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  testing::write_bytes(dir / "image.png", bytes);
  start(test_app(dir / "image.png"));
  RawClient c("::1", port_);
  c.send(get("/bytes", "Accept-Encoding: gzip\r\n"));
  const Response r = c.read_response();
  EXPECT_EQ(r.header("Content-Type"), "image/png");
  EXPECT_FALSE(r.header("Content-Encoding"));
  EXPECT_EQ(r.body, bytes);
}

TEST_F(HttpServerTest, RequestLineBoundIs65536BytesWith414Beyond) {
  start(test_app());
  // "GET " + target + " HTTP/1.1\r\n" is 15 bytes besides the target.
  {
    RawClient c("::1", port_);
    // "/echo?" is 6 bytes, so this request line is exactly 65536 bytes; the second request is one
    // byte longer.
    c.send(get("/echo?" + std::string(65536 - 15 - 6, 'a')));
    EXPECT_EQ(c.read_response().status_line, "HTTP/1.1 200 OK");
  }
  RawClient c("::1", port_);
  c.send(get("/echo?" + std::string(65537 - 15 - 6, 'a')));
  const Response r = c.read_response();
  EXPECT_EQ(r.status_line, "HTTP/1.1 414 URI Too Long");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.closed_by_server());
  // The rejection is logged as an error with the client's address.
  EXPECT_TRUE(sink_->wait_for("ERROR: ::1 request rejected: 414 URI Too Long"));
}

TEST_F(HttpServerTest, MalformedRequestsAreAnsweredAndClosedAndTheServerLivesOn) {
  start(test_app());
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
  };
  const std::vector<Case> cases{
      // Beast throws for a field value this long; the server must survive it.
      {"header value of 70000 bytes", get("/echo", "X-Big: " + std::string(70000, 'b') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"not HTTP", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad version", "GET / HTTP/x.y\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"body too large", "POST /echo HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
       "HTTP/1.1 413 Content Too Large"},
  };
  // Each error answer closes its connection, so each case needs a new client; the final /echo
  // shows the server still accepts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client("::1", port_);
    client.send(c.request);
    const Response r = client.read_response();
    EXPECT_EQ(r.status_line, c.status_line);
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
  }
  RawClient c("::1", port_);
  c.send(get("/echo"));
  EXPECT_EQ(c.read_response().status_line, "HTTP/1.1 200 OK");
}

TEST_F(HttpServerTest, IdleLimitClosesOnlyKeptAliveConnections) {
  DunraWSGIRequestHandler kind;
  // With a 300 ms limit, the client first idles 1500 ms before any request and is still served.
  // After the response the server closes the connection and logs it at debug level. The last line
  // checks the 5000 ms default.
  kind.keepalive_timeout = 300ms;
  start(test_app(), kind);
  // No first request yet: the limit does not apply.
  RawClient quiet("::1", port_);
  std::this_thread::sleep_for(1500ms);
  quiet.send(get("/echo"));
  EXPECT_EQ(quiet.read_response().status_line, "HTTP/1.1 200 OK");
  // After a response the wait for the next request line is bounded.
  EXPECT_TRUE(quiet.closed_by_server());
  EXPECT_TRUE(sink_->wait_for("DEBUG: ::1 idle keep-alive connection closed"));
  EXPECT_EQ(DunraWSGIRequestHandler{}.keepalive_timeout, std::chrono::milliseconds(5000));
}

TEST_F(HttpServerTest, Ipv4ClientOnDualStackSocketShowsMappedAddress) {
  // An IPv4 client of a "::" socket appears as an IPv4-mapped IPv6 address, both in client_address
  // and in the access log.
  start(test_app(), {}, "::");
  RawClient c("127.0.0.1", port_);
  c.send(get("/echo"));
  const Response r = c.read_response();
  EXPECT_THAT(r.body, ::testing::EndsWith("|::ffff:127.0.0.1"));
  EXPECT_TRUE(sink_->wait_for("DEBUG: ::ffff:127.0.0.1 \"GET /echo HTTP/1.1\" 200 "));
  RawClient c6("::1", port_);
  c6.send(get("/echo"));
  EXPECT_THAT(c6.read_response().body, ::testing::EndsWith("|::1"));
}

TEST_F(HttpServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  start(test_app());
  RawClient c("::1", port_);
  // Each POST carries a 3-byte body. The echo shows the body was read exactly by its length,
  // leaving the next request on the connection intact.
  for (int i = 0; i < 5; ++i) {
    c.send("POST /echo?" + std::to_string(i) +
           " HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc");
    const Response r = c.read_response();
    EXPECT_EQ(r.body,
              "POST|/echo?" + std::to_string(i) + "|/echo|" + std::to_string(i) + "|abc|::1");
  }
  // Two requests in one packet are both answered, in order.
  c.send(get("/echo?a") + get("/echo?b"));
  EXPECT_THAT(c.read_response().body, HasSubstr("|a|"));
  EXPECT_THAT(c.read_response().body, HasSubstr("|b|"));
  // Only this one client ever connected, so a count of 1 shows all the requests shared its
  // connection.
  EXPECT_EQ(server_->connection_count(), 1u);
}

TEST_F(HttpServerTest, ConnectionRulesOfHttp10AndHttp11) {
  start(test_app());
  struct Case {
    const char* name;
    std::string request;
    bool stays_open;
  };
  // HTTP/1.0 closes unless keep-alive is asked for, and 1.1 stays open unless close is asked for.
  // The answer's status line is HTTP/1.1 in every case.
  const std::vector<Case> cases{
      {"1.0 plain", "GET /echo HTTP/1.0\r\n\r\n", false},
      {"1.0 keep-alive", "GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"1.1 plain", "GET /echo HTTP/1.1\r\nHost: t\r\n\r\n", true},
      {"1.1 close", "GET /echo HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client("::1", port_);
    client.send(c.request);
    const Response r = client.read_response();
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    if (c.stays_open) {
      client.send(c.request);
      EXPECT_EQ(client.read_response().status_line, "HTTP/1.1 200 OK");
    } else {
      EXPECT_TRUE(client.closed_by_server());
    }
  }
}

TEST_F(HttpServerTest, BodyOfUnknownLengthClosesTheConnectionWithoutChunking) {
  start(test_app());
  RawClient c("::1", port_);
  c.send(get("/stream", "Accept-Encoding: gzip\r\n"));
  // There is no length and no chunked encoding, so Connection: close is sent and read_response
  // reads to end of stream. Gzip is not applied without a length. The 27 in the log is three
  // 9-byte events.
  const Response r = c.read_response();
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_FALSE(r.header("Content-Length"));
  EXPECT_FALSE(r.header("Transfer-Encoding"));
  EXPECT_FALSE(r.header("Content-Encoding"));
  EXPECT_EQ(r.body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
  EXPECT_TRUE(sink_->wait_for("\"GET /stream HTTP/1.1\" 200 27"));
}

TEST_F(HttpServerTest, ClientLeavingMidStreamEndsTheSourceAndNothingElse) {
  // calls counts pulls of the source; released turns true when the guard held by the source is
  // destroyed.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto released = std::make_shared<std::atomic<bool>>(false);
  start([calls, released](const HttpRequest& r, std::ostream&) {
    HttpResponse res;
    if (r.path != "/endless") return test_app()(r, std::cerr);
    res.headers = {{"Content-Type", "text/event-stream"}};
    auto guard = std::make_shared<Release>(released);
    res.body = HttpChunkSource([calls, guard]() -> std::optional<std::string> {
      ++*calls;
      return std::string(64 * 1024, 'x');
    });
    return res;
  });
  {
    RawClient c("::1", port_);
    c.send(get("/endless"));
    char buf[4096];
    ASSERT_GT(::recv(c.fd(), buf, sizeof buf, 0), 0);
    EXPECT_FALSE(released->load());
  }  // closed with data unread: the server's next writes fail
  ASSERT_TRUE(connections_end());
  EXPECT_TRUE(released->load());
  // Once the connection thread has ended, the pull count must stay fixed and no error may be
  // logged for the client that left.
  const int after = calls->load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls->load(), after);  // never called again
  for (const auto& line : sink_->lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("request handler failed")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("ERROR")));
  }
  RawClient c("::1", port_);
  c.send(get("/echo"));
  EXPECT_EQ(c.read_response().status_line, "HTTP/1.1 200 OK");
}

// A stream with nothing new writes nothing, so only its source's empty chunks
// give the server a moment to see that the client left; a client that stays
// keeps its stream, and empty chunks add nothing to what it reads.
TEST_F(HttpServerTest, ClientLeavingAQuietStreamIsNoticedAtAnEmptyChunk) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  start([released](const HttpRequest& r, std::ostream&) {
    if (r.path != "/quiet") return test_app()(r, std::cerr);
    HttpResponse res;
    res.headers = {{"Content-Type", "text/event-stream"}};
    auto guard = std::make_shared<Release>(released);
    // n counts pulls: the first and the sixth return an event, those in between sleep 20 ms and
    // return an empty chunk, and every pull after the sixth is empty.
    res.body = HttpChunkSource([guard, n = 0]() mutable -> std::optional<std::string> {
      ++n;
      if (n == 1) return std::string("data: first\n\n");
      if (n == 6) return std::string("data: second\n\n");
      std::this_thread::sleep_for(20ms);  // waited for a line that did not come
      return std::string();
    });
    return res;
  });
  {
    RawClient c("::1", port_);
    c.send(get("/quiet"));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Reads until the second event arrives. The expected text starts at the blank line ending the
    // headers, so empty chunks put no bytes between the two events.
    while (got.find("second") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      char buf[256];
      const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_THAT(got, HasSubstr("\r\n\r\ndata: first\n\ndata: second\n\n"));
    std::this_thread::sleep_for(200ms);  // ten empty chunks with the client still there
    EXPECT_FALSE(released->load());
    EXPECT_EQ(server_->connection_count(), 1u);
  }  // the client leaves while the stream is quiet
  ASSERT_TRUE(connections_end());
  EXPECT_TRUE(released->load());
  for (const auto& line : sink_->lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("ERROR")));
}

TEST_F(HttpServerTest, ApplicationFailureIsAnswered500AndTheConnectionGoesOn) {
  start(test_app());
  RawClient c("::1", port_);
  c.send(get("/fail"));
  // The exception becomes a 500 on the same connection, which then serves the next request.
  EXPECT_EQ(c.read_response().status_line, "HTTP/1.1 500 Internal Server Error");
  c.send(get("/echo"));
  EXPECT_EQ(c.read_response().status_line, "HTTP/1.1 200 OK");
}

TEST_F(HttpServerTest, StaticFilesThroughTheRouterStayInsideTheFolder) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "static");
  const std::string css = "body { color: #222; }\n" + std::string(2000, ' ') + "p {}\n";
  testing::write_bytes(dir / "static" / "site.css", css);
  testing::write_bytes(dir / "secret.txt", "secret");
  HttpRouter router;
  router.static_files("/static", dir / "static");
  start(router.app());
  RawClient c("127.0.0.1", port_);
  // The CSS is padded with 2000 spaces, so with ?v=1 the answer is both long-cached and
  // gzip-compressed by the server.
  c.send(get("/static/site.css?v=1", "Accept-Encoding: gzip\r\n"));
  const Response r = c.read_response();
  EXPECT_EQ(r.header("Content-Encoding"), "gzip");
  EXPECT_EQ(r.header("Cache-Control"), "public, max-age=31536000");
  EXPECT_EQ(gunzip(r.body), css);
  // Sent as is: the server does not tidy the path before the router sees it.
  for (const std::string target :
       {"/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/..%2fsecret.txt"}) {
    SCOPED_TRACE(target);
    c.send(get(target));
    const Response escape = c.read_response();
    EXPECT_EQ(escape.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_THAT(escape.body, ::testing::Not(HasSubstr("secret")));
  }
}

// HTTP gives a 304 no body: no length of zero (a length there could only be
// the full answer's), no close to mark an end, whatever the application left
// in the body.
TEST_F(HttpServerTest, NotModifiedCarriesNoLengthAndKeepsTheConnection) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "static");
  testing::write_bytes(dir / "static" / "site.css", "p {}\n");
  HttpRouter router;
  router.static_files("/static", dir / "static");
  router.get("/stray", [](const HttpRequest&, const RouteParams&) {
    HttpResponse r = text_response("stray body");
    // This route leaves a text body on a 304; the loop checks that the server sends neither it nor
    // its length.
    r.status = http_status_text(304);
    return r;
  });
  start(router.app());
  RawClient c("::1", port_);
  c.send(get("/static/site.css"));
  const Response full = c.read_response();
  ASSERT_EQ(full.status_line, "HTTP/1.1 200 OK");
  const std::string etag(*full.header("ETag"));
  for (const std::string target : {"/static/site.css", "/stray"}) {
    SCOPED_TRACE(target);
    c.send(get(target, "If-None-Match: " + etag + "\r\n"));
    // Read as head so that nothing after the headers is consumed; a stray body byte would then sit
    // in front of the next response's status line.
    const Response r = c.read_response(/*head=*/true);
    EXPECT_EQ(r.status_line, "HTTP/1.1 304 Not Modified");
    EXPECT_FALSE(r.header("Content-Length"));
    EXPECT_FALSE(r.header("Connection"));
    // A body byte sent after the 304 would garble this answer.
    c.send(get("/static/site.css"));
    const Response next = c.read_response();
    EXPECT_EQ(next.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(next.body, "p {}\n");
  }
}

// A stream thread that waits in the application ends when the application
// lets it go; close_connections then joins it, so nothing it holds outlives
// the server.
TEST_F(HttpServerTest, StreamEndsWhenReleasedAndCloseConnectionsJoinsIt) {
  // finish releases the stream; until then the source blocks after its first event.
  auto finish = std::make_shared<std::atomic<bool>>(false);
  auto released = std::make_shared<std::atomic<bool>>(false);
  start([finish, released](const HttpRequest&, std::ostream&) {
    HttpResponse res;
    res.headers = {{"Content-Type", "text/event-stream"}};
    auto guard = std::make_shared<Release>(released);
    res.body =
        HttpChunkSource([finish, guard, sent = false]() mutable -> std::optional<std::string> {
          if (!sent) {
            sent = true;
            return std::string("data: first\n\n");
          }
          while (!*finish) std::this_thread::sleep_for(5ms);  // like a subscriber queue
          return std::nullopt;
        });
    return res;
  });
  RawClient c("::1", port_);
  c.send(get("/stream"));
  char buf[256];
  ASSERT_GT(::recv(c.fd(), buf, sizeof buf, 0), 0);
  // stop ends only the accept loop. The stream thread still waits in the source, so released stays
  // false until finish is set.
  server_->stop();
  thread_.join();
  EXPECT_FALSE(released->load());
  *finish = true;  // the application ends its stream, as at shutdown
  // finish lets the source return nullopt; close_connections then joins the thread, and the source
  // with its guard goes with it.
  server_->close_connections();
  EXPECT_TRUE(released->load()) << "the source is gone once its thread is joined";
  EXPECT_EQ(server_->connection_count(), 0u);
  EXPECT_TRUE(c.closed_by_server());
  server_.reset();
}

// Connections blocked on the socket (waiting for a first request, or
// writing to a client that does not read) are shut down and joined at once.
TEST_F(HttpServerTest, CloseConnectionsEndsIdleAndStalledConnections) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  start([released](const HttpRequest& r, std::ostream&) {
    if (r.path != "/endless") return test_app()(r, std::cerr);
    HttpResponse res;
    res.headers = {{"Content-Type", "text/event-stream"}};
    auto guard = std::make_shared<Release>(released);
    res.body = HttpChunkSource(
        [guard]() -> std::optional<std::string> { return std::string(64 * 1024, 'x'); });
    return res;
  });
  RawClient idle("::1", port_);
  RawClient stalled("::1", port_);
  // The endless source writes 64 KiB chunks to a client that never reads, until the socket buffers
  // fill and the server's send blocks.
  stalled.send(get("/endless"));  // and never read: the server's write blocks
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // Waits until both connection threads are counted, then gives the writer time to block.
  while (server_->connection_count() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);  // let the writer fill the socket buffers
  ASSERT_EQ(server_->connection_count(), 2u);
  const auto t0 = std::chrono::steady_clock::now();
  server_->stop();
  thread_.join();
  server_->close_connections();
  // Under a second shows close_connections waits neither for the blocked write nor for the idle
  // read. The idle client then sees the server close.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(server_->connection_count(), 0u);
  EXPECT_TRUE(released->load());
  EXPECT_TRUE(idle.closed_by_server());
  server_.reset();
}

// stop() wakes the accept loop at once instead of at its next 1 s check.
TEST(HttpServerLife, StopWakesTheAcceptLoopAtOnce) {
  DunraWSGIServer server("::", 0, test_app());
  std::thread t([&] { server.serve_forever(); });
  // Gives serve_forever time to enter its wait, so stop arrives during it.
  std::this_thread::sleep_for(50ms);  // inside its wait
  const auto t0 = std::chrono::steady_clock::now();
  server.stop();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
}

// A body over the limit is refused from its Content-Length, before it is sent.
TEST_F(HttpServerTest, BodyOverTheLimitIs413BeforeItIsRead) {
  start(test_app());
  struct Case {
    const char* name;
    std::size_t length;
    const char* status;
  };
  // The limit is 1 MiB: exactly 1048576 bytes is read and echoed, and one byte more is refused, as
  // is a length of 2^40.
  const Case cases[] = {
      {"at the limit", 1024 * 1024, "HTTP/1.1 200 OK"},
      {"one byte over", 1024 * 1024 + 1, "HTTP/1.1 413 Content Too Large"},
      {"far over", std::size_t{1} << 40, "HTTP/1.1 413 Content Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client("::1", port_);
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string(c.length) + "\r\n\r\n";
    client.send(head);
    // Over the limit no body is sent. Were the server to wait for it, read_response would time
    // out.
    if (c.length <= 1024 * 1024) client.send(std::string(c.length, 'b'));
    // Over the limit nothing of the body has been sent: the answer comes anyway.
    const Response r = client.read_response();
    EXPECT_EQ(r.status_line, c.status);
  }
}

TEST(HttpServerLife, StopEndsServeForeverAlsoWhenCalledFirst) {
  DunraWSGIServer server("127.0.0.1", 0, test_app());
  std::thread t([&] { server.serve_forever(); });
  // stop may come before or during the loop's wait; either way the join returns.
  server.stop();
  t.join();  // returns (within about 1 s) although no client came
  DunraWSGIServer early("::", 0, test_app());
  early.stop();
  // A stop made before serve_forever still makes the loop return at once, here on the test's own
  // thread.
  early.serve_forever();  // a stop before the loop is not lost
  EXPECT_THROW(DunraWSGIServer("not-an-address", 0, test_app()), Error);
  // A host that is not an address and a port already held by early both throw Error from the
  // constructor.
  EXPECT_THROW(DunraWSGIServer("::", early.port(), test_app()), Error);  // in use
}

}  // namespace
}  // namespace dunra::server_test
