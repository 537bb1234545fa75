/*
 * Implements the helpers declared for requests and responses. Header names are matched without
 * regard to case, and find_header, set_header and remove_header all rely on that match, so fields
 * whose names differ only in case count as the same field. status_code reads the leading number of
 * a status text, and http_status_text builds such a text from a code. query_has_arg splits a query
 * into its argument names and decodes each with percent_decode. No function keeps state between
 * calls.
 */
#include "dunralib/http/types.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace dunra {

namespace {

// Gives -1 for any character that is not a hex digit; percent_decode relies on that to leave the
// "%" as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only a non-negative descriptor is closed, so a FileDescriptor holding -1 owns nothing.
FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first. Each char goes through unsigned char because std::tolower takes
  // only values of unsigned char or EOF.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  // Scans in order, so the first of repeated fields wins.
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

int HttpResponse::status_code() const {
  int code = 0;
  const char* begin = status.data();
  const char* end = begin + status.size();
  // Parsing stops at the first non-digit: "200 OK" gives 200, while "OK" or an overflowing number
  // leaves ec set and gives 0.
  auto [ptr, ec] = std::from_chars(begin, end, code);
  return ec == std::errc() && ptr != begin ? code : 0;
}

void HttpResponse::set_header(std::string_view name, std::string value) {
  // The old fields are removed first, so the new one always goes last: [A, content-type, B]
  // becomes [A, B, Content-Type].
  remove_header(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void HttpResponse::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

std::string http_status_text(int code) {
  const char* reason = "Unknown";
  switch (code) {
    case 100:
      reason = "Continue";
      break;
    case 200:
      reason = "OK";
      break;
    case 204:
      reason = "No Content";
      break;
    case 206:
      reason = "Partial Content";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 413:
      reason = "Content Too Large";
      break;
    case 414:
      reason = "URI Too Long";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 505:
      reason = "HTTP Version Not Supported";
      break;
  }
  // A code missing from the switch keeps "Unknown", so 418 gives "418 Unknown".
  return std::to_string(code) + " " + reason;
}

bool status_has_no_body(int code) {
  return (code >= 100 && code < 200) || code == 204 || code == 304;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The check needs two characters after the "%": "a%20b" gives "a b", while "%zz" and a
    // trailing "%4" are copied as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool query_has_arg(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // With no "&" left, the last part is taken and the loop ends.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::string key(part.substr(0, part.find('=')));
    // "+" becomes a blank before decoding, so "my+v" matches "my v", but "%2B" decodes to "+" and
    // stays a "+".
    std::replace(key.begin(), key.end(), '+', ' ');
    if (percent_decode(key) == name) return true;
  }
  return false;
}

}  // namespace dunra
