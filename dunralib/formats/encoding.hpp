// Text encodings at the file boundary. Text is UTF-8 in memory; plant and
// exchange INI files are cp1250. Conversion goes through iconv, whose cp1250
// table leaves five bytes (0x81 0x83 0x88 0x90 0x98) undefined: they fail.
// Pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace dunra {

// Decodes `bytes` from `encoding` (an iconv name; "cp1250" and "utf-8" are the
// ones in use) to UTF-8. Throws dunra::Error naming the offset of the first
// byte that the encoding does not define.
std::string decode_text(std::string_view bytes, std::string_view encoding);

// Encodes UTF-8 `text` into `encoding`. Throws dunra::Error naming the first
// character the encoding cannot represent (or invalid UTF-8).
std::string encode_text(std::string_view text, std::string_view encoding);

}  // namespace dunra
