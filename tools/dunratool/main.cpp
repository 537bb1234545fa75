// dunratool: the commissioning tool. Shows how the manager reads plant files
// and what it computes from them.
#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>

#include "command.hpp"

namespace dunratool {
namespace {

struct Entry {
  std::string usage;
  std::string summary;
  Command::Fn fn;
};

// A function-local static is created on first use, so Command objects in other files can register
// during static initialisation whatever order that runs in.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

void print_usage(std::ostream& out) {
  out << "Usage:\n";
  // The map is ordered by name, so subcommands are listed alphabetically.
  for (const auto& [name, e] : registry()) out << "  dunratool " << e.usage << "\n";
  out << "  dunratool --help\n\nSubcommands:\n";
  for (const auto& [name, e] : registry()) out << "  " << name << ": " << e.summary << "\n";
}

}  // namespace

Command::Command(std::string name, std::string usage, std::string summary, Fn fn) {
  // Registering a name a second time replaces the earlier entry.
  registry()[std::move(name)] = Entry{std::move(usage), std::move(summary), fn};
}

}  // namespace dunratool

int main(int argc, char** argv) {
  using namespace dunratool;
  // With no subcommand, the full usage goes to stderr and the exit code is 2.
  if (argc < 2) {
    print_usage(std::cerr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "-h" || name == "--help") {
    print_usage(std::cout);
    return 0;
  }
  auto it = registry().find(name);
  if (it == registry().end()) {
    std::cerr << "dunratool: unknown subcommand '" << name << "'\n";
    print_usage(std::cerr);
    return 2;
  }
  Args args(argv + 2, argv + argc);
  // A "--help" anywhere after the subcommand, even where an option expects a value, prints only
  // that subcommand's usage line.
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::cout << "Usage: dunratool " << it->second.usage << "\n";
    return 0;
  }
  try {
    return it->second.fn(args);
  } catch (const UsageError& e) {
    // A UsageError with an empty message prints only the usage line.
    if (!e.message.empty()) std::cerr << "dunratool: " << e.message << "\n";
    std::cerr << "Usage: dunratool " << it->second.usage << "\n";
    return 2;
  } catch (const std::exception& e) {
    // Any other std::exception ends with exit code 1; anything not derived from std::exception is
    // not caught here.
    std::cerr << "dunratool " << name << ": " << e.what() << "\n";
    return 1;
  }
}
