#include "dunralib/formats/json_text.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/number_format.hpp"
#include "dunralib/formats/text.hpp"

namespace dunra {
namespace {

void append_hex4(std::string& out, unsigned v) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  for (int s = 12; s >= 0; s -= 4) out += hex[(v >> s) & 0xF];
}

// Decodes one UTF-8 sequence starting at s[i] of a text already checked;
// advances i.
unsigned next_code_point(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  unsigned cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

void append_string(std::string& out, const std::string& s, bool ascii) {
  // Escaped text is read back as code points: it must be UTF-8, by the
  // same rule as every other reader of ours.
  if (ascii && !is_valid_utf8(s)) throw Error("invalid UTF-8 in text");
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            append_hex4(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    if (!ascii) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    unsigned cp = next_code_point(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_hex4(out, 0xD800 + (cp >> 10));
      append_hex4(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_hex4(out, cp);
    }
  }
  out += '"';
}

void write(std::string& out, const Value& v, const JsonStyle& st, int depth) {
  // `depth` counts the containers around v, so v itself would be one more.
  if ((v.is_array() || v.is_object()) && depth >= kMaxNesting) {
    if (!st.cut_deep)
      throw Error("value nested deeper than " + std::to_string(kMaxNesting) + " levels");
    out += v.is_array() ? "[...]" : "{...}";
    return;
  }
  const auto newline = [&](int d) {
    if (st.indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(d * st.indent), ' ');
  };
  const char* item_sep = st.indent < 0 && !st.compact ? ", " : ",";
  switch (v.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: out += format_int(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: out += format_uint(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: {
      const double x = v.get<double>();
      if (std::isfinite(x)) {
        out += format_float(x);
      } else if (st.nonfinite_as_strings) {
        out += '"' + format_float(x) + '"';
      } else {
        out += std::isnan(x) ? "NaN" : x < 0 ? "-Infinity" : "Infinity";
      }
      return;
    }
    case Value::value_t::string: append_string(out, v.get_ref<const std::string&>(), st.ensure_ascii); return;
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += item_sep;
        first = false;
        newline(depth + 1);
        write(out, e, st, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      std::vector<const std::string*> keys;
      for (const auto& [k, _] : v.items()) keys.push_back(&k);
      if (st.sort_keys)
        std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
      out += '{';
      bool first = true;
      for (const auto* k : keys) {
        if (!first) out += item_sep;
        first = false;
        newline(depth + 1);
        append_string(out, *k, st.ensure_ascii);
        out += st.indent < 0 && st.compact ? ":" : ": ";
        write(out, v.at(*k), st, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case Value::value_t::binary:
    case Value::value_t::discarded: out += "null"; return;
  }
}

// Whether the arrays and maps of JSON text nest at most `limit` deep,
// counted by brackets outside strings. For text that is JSON this is its
// nesting; other text the parser refuses before it nests deeper than the
// valid part the count read correctly. A bracket count costs far less than
// the parse, and the library's parser has no depth bound of its own.
bool nests_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string to_json_text(const Value& v, const JsonStyle& style) {
  std::string out;
  write(out, v, style, 0);
  return out;
}

std::string log_json_text(const Value& v) {
  return to_json_text(v, JsonStyle{.indent = -1, .cut_deep = true});
}

Value parse_json(std::string_view text) {
  if (!nests_within(text, kMaxNesting))
    throw Error("JSON nested deeper than " + std::to_string(kMaxNesting) + " levels");
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

std::optional<Value> try_parse_json(std::string_view text) {
  if (!nests_within(text, kMaxNesting)) return std::nullopt;
  Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace dunra
