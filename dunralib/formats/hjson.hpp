// Hjson reader: turns the UTF-8 Hjson text of the plant's structure and
// parameter files and of the manager's configuration file into the value
// model (dunra::Value), keeping members in the order they are written.
// The reader keeps no state between calls; the caller owns the returned value.
// Any thread may call it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/value.hpp"

namespace dunra {

// A syntax error, or text that is not valid UTF-8. what() reads
// "<reason> at line L column C", prefixed with "<file>: " when the text came
// from a file. Lines and columns count from 1; a column counts characters
// (code points), not bytes, so it matches what an editor shows.
class HjsonError : public Error {
 public:
  HjsonError(std::string reason, int line, int column, std::string file = {});

  const std::string& reason() const { return reason_; }
  int line() const { return line_; }
  int column() const { return column_; }
  // Empty when the text did not come from a file.
  const std::string& file() const { return file_; }

 private:
  std::string reason_;
  int line_;
  int column_;
  std::string file_;
};

// Parses Hjson text:
// - the root is a value, or an object without braces ("key: value" lines);
//   text holding only whitespace and comments gives an empty object;
// - keys and strings may be quoteless, "double" or 'single' quoted; '''
//   strings span lines and lose the indentation of their opening quotes;
// - a quoteless value that is exactly a number, true, false or null (possibly
//   followed by a comma, a closing bracket or a comment) is that value;
//   anything else up to the end of the line is a string ("3 apples");
// - integers stay integers (int64, or uint64 above its range); integers too
//   large for both, and every number with a fraction or exponent, are doubles
//   (out of range: +-infinity or +-0);
// - a key given twice keeps its first position and takes its last value;
// - comments are #, // and /* */; commas between members are optional.
// Throws HjsonError for a syntax error or invalid UTF-8 (including \u
// escapes that do not form a whole surrogate pair).
Value parse_hjson(std::string_view text);

// Reads the file's bytes as UTF-8 (a leading byte order mark is skipped) and
// parses them as above. Throws dunra::Error naming the file when it cannot be
// read, and HjsonError whose message starts with the file name when its text
// is not valid Hjson.
Value read_hjson_file(const std::filesystem::path& file);

}  // namespace dunra
