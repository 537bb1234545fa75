/*
 * Provides the helpers the fuzz targets share. These are a per-process scratch folder that also
 * points DUNRA_ROOT at itself, a file writer that aborts on failure, log silencing, and a parser
 * that applies the server's request-line, header and body limits to raw bytes. Only inputs the
 * server would pass on to its application come out as an HttpRequest.
 */
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "dunralib/http/parse.hpp"
#include "dunralib/http/server.hpp"
#include "fuzz/fuzz_target.hpp"

namespace dunra::fuzz {

const std::filesystem::path& scratch_dir() {
  // Never destroyed, so the clean-up at exit still finds the name.
  static const std::filesystem::path* dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dunra-fuzz-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's mutable buffer.
    if (!mkdtemp(tmpl.data())) fail("cannot make a scratch folder");
    ::setenv("DUNRA_ROOT", tmpl.c_str(), 1);
    auto* made = new std::filesystem::path(tmpl);
    // The exit handler removes the whole tree and ignores errors, since the process is ending
    // anyway.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return made;
  }();
  return *dir;
}

void write_input(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The state is checked after close, so a failed flush also counts as a failed write.
  if (!out) fail("cannot write " + file.string());
}

void quiet_logs() {
  spdlog::set_level(spdlog::level::off);
}

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

std::optional<HttpRequest> parse_request(std::string_view bytes) {
  namespace http = boost::beast::http;
  using http_parse::kHeaderLimit;
  using http_parse::kMaxRequestLine;
  // The server's body limit as the manager's server runs it.
  static const std::uint64_t body_limit = DunraWSGIRequestHandler{}.body_limit;
  // nl + 1 is the request line's length including its newline. A line longer than kMaxRequestLine,
  // or no newline within that span, is refused as the server would refuse it.
  const auto nl = bytes.substr(0, kMaxRequestLine + 1).find('\n');
  if (nl == std::string_view::npos || nl + 1 > kMaxRequestLine) return std::nullopt;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(body_limit);
  // Eager mode lets the body be parsed in the same put calls instead of stopping after the header.
  parser.eager(true);
  boost::system::error_code ec;
  try {
    while (!bytes.empty() && !parser.is_done()) {
      const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
      if (ec) return std::nullopt;
      // Zero bytes used means the parser needs more than what remains; without this check the loop
      // would never end.
      if (used == 0) return std::nullopt;
      bytes.remove_prefix(used);
    }
  } catch (const std::length_error&) {
    return std::nullopt;  // the server answers 431
  }
  // Bytes that ran out mid-message leave the server waiting, so there is no request.
  if (!parser.is_done()) return std::nullopt;
  // "::1" stands in as the peer address the connection would supply.
  return http_parse::to_http_request(parser.release(), "::1");
}

}  // namespace dunra::fuzz
