/*
 * Converts text between UTF-8 and another encoding through iconv. decode_text and encode_text both
 * call convert and differ only in direction and in how they describe the first input byte that
 * cannot be converted. convert grows its output buffer as needed and hands that byte's offset to a
 * callback; both callbacks here throw, so either the whole input is converted or nothing is
 * returned.
 */
#include "dunralib/formats/encoding.hpp"

#include <fmt/format.h>
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "dunralib/formats/error.hpp"

namespace dunra {
namespace {

// Upper-cases the name before it reaches iconv_open, so "cp1250" is passed as "CP1250".
std::string iconv_name(std::string_view encoding) {
  std::string n(encoding);
  for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

// Converts the whole input or throws; `what` is called with the byte offset of
// the first input byte that could not be converted.
template <typename Describe>
std::string convert(std::string_view in, const std::string& from, const std::string& to,
                    Describe what) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw Error(fmt::format("unknown encoding conversion {} -> {}", from, to));
  // iconv_close is the deleter, so the descriptor is closed on every exit, including when `what`
  // throws.
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);

  std::string out;
  // Starts at 4 output bytes per input byte plus 16; an E2BIG result doubles the buffer.
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) {
      const std::size_t used = static_cast<std::size_t>(dst - out.data());
      // Resizing may move the buffer, so dst is rebuilt from the count of bytes already written.
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // Any other iconv error reaches here with src left at the byte that failed.
    what(static_cast<std::size_t>(src - in.data()));
  }
  // Trims the buffer to the bytes actually written.
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view encoding) {
  return convert(bytes, iconv_name(encoding), "UTF-8", [&](std::size_t at) {
    throw Error(fmt::format("byte 0x{:02X} at offset {} is not defined in {}",
                            static_cast<unsigned char>(bytes[at]), at, encoding));
  });
}

std::string encode_text(std::string_view text, std::string_view encoding) {
  return convert(text, "UTF-8", iconv_name(encoding), [&](std::size_t at) {
    // Show the offending character itself (up to 4 bytes of UTF-8).
    std::size_t len = 1;
    // Extends over UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" is shown whole rather
    // than as half a character.
    while (at + len < text.size() && len < 4 &&
           (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80)
      ++len;
    throw Error(fmt::format("character '{}' at offset {} cannot be encoded in {}",
                            text.substr(at, len), at, encoding));
  });
}

}  // namespace dunra
