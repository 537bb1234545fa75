// The shell's command line and the URLs it builds from it. Pure functions,
// no state; called once on the main thread at start-up (and by the tests).
// Unknown arguments are handed back to the caller, which logs them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunra::gui {

inline constexpr int kDefaultPort = 7779;

struct Options {
  int port = kDefaultPort;
  bool ipv4 = false;
  std::vector<std::string> unknown;  // in the order given, for the log
};

// Reads "+digits" (at most 65535, leading zeros allowed) as a port; anything
// else, an empty text or a number above 65535 gives no port.
std::optional<int> parse_port(std::string_view text);

// The arguments without the program name. Every argument is compared exactly:
// "-4"/"--ipv4" set IPv4 mode, "--port" takes the next argument (a bad value
// is dropped silently, a trailing "--port" ends the parsing), anything else
// lands in `unknown`.
Options parse_command_line(const std::vector<std::string>& args);

// "http://127.0.0.1:PORT" with IPv4, else "http://[::1]:PORT".
std::string base_url(const Options& options);
// The queue page: the base URL followed by "/300".
std::string main_url(const Options& options);
// The order dialog page: the base URL, "/order_dialog/" and the id
// percent-encoded (every byte but letters, digits and "-._~"), so the page
// the manager serves is the tapped order's, whatever its file name holds.
std::string dialog_url(const std::string& base, const std::string& order_id);

}  // namespace dunra::gui
