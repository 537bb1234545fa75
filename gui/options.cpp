#include "gui/options.hpp"

namespace dunra::gui {

std::optional<int> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stop before a long run of digits can overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<int>(value);
}

Options parse_command_line(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-4" || a == "--ipv4") {
      o.ipv4 = true;
    } else if (a == "--port") {
      if (i + 1 >= args.size()) break;
      if (auto p = parse_port(args[++i])) o.port = *p;
    } else {
      o.unknown.push_back(a);
    }
  }
  return o;
}

std::string base_url(const Options& options) {
  return std::string("http://") + (options.ipv4 ? "127.0.0.1" : "[::1]") + ":" +
         std::to_string(options.port);
}

std::string main_url(const Options& options) {
  return base_url(options) + "/300";
}

std::string dialog_url(const std::string& base, const std::string& order_id) {
  // Every byte but the unreserved ones is encoded: "%", "#", "?" and "/" in
  // an id would otherwise open another order, cut the path or be lost.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = base + "/order_dialog/";
  for (const char c : order_id) {
    const auto b = static_cast<unsigned char>(c);
    // ASCII only: the shell runs under the desktop's locale.
    const bool unreserved = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                            (b >= '0' && b <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      url += c;
    } else {
      url += '%';
      url += kHex[b >> 4];
      url += kHex[b & 0xF];
    }
  }
  return url;
}

}  // namespace dunra::gui
