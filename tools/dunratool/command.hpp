// dunratool's subcommand registry. Each cmd_*.cpp registers its subcommands
// through a static `Command` object; main() dispatches on the first argument.
// Runs on the main thread only.
#pragma once

#include <string>
#include <vector>

namespace dunratool {

// Arguments after the subcommand name.
using Args = std::vector<std::string>;

// Thrown by a subcommand on a command line that does not fit its usage;
// main() prints the usage and exits with 2.
struct UsageError {
  std::string message;
};

struct Command {
  using Fn = int (*)(const Args& args);
  // `usage` is the argument part of the usage line, e.g. "ini FILE".
  Command(std::string name, std::string usage, std::string summary, Fn fn);
};

}  // namespace dunratool
