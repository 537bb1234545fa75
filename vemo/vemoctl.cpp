// vemoctl: creates, lists, reads, writes and removes the plant's shared-memory
// item table (name from VEMO_SHM, default "/vemo") without the plant. Reads and
// writes go through DunraVemo, so they obey exactly the rules the manager does.
//
// Items file: one item a line, "NAME TYPE [VALUE]", separated by blanks. TYPE is
// one letter of B O H M W L D $. VALUE is a decimal integer or number, or for a
// "$" item the rest of the line (leading and trailing blanks dropped); without
// it the item starts as 0 or as an empty text. Blank lines and lines whose first
// non-blank character is "#" are skipped. A name may appear only once.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/text.hpp"
#include "dunralib/plant/vemo_map.hpp"
#include "vemo/vemo_table.hpp"

namespace {

const char* const kUsage =
    "Usage:\n"
    "  vemoctl create FILE       make (or replace) the table from an items file\n"
    "  vemoctl list              print every item: name, type, value\n"
    "  vemoctl get NAME          print one item's value\n"
    "  vemoctl set NAME VALUE    write one item\n"
    "  vemoctl remove            remove the table\n"
    "The table is the shared-memory object named by VEMO_SHM (default /vemo).\n";

struct UsageError {};

// Splits off the first blank-separated word of `rest`; `rest` keeps what follows it.
std::string next_word(std::string& rest) {
  const std::size_t e = std::min(rest.find_first_of(" \t\n\v\f\r"), rest.size());
  std::string word = rest.substr(0, e);
  rest = std::string(dunra::trim(std::string_view(rest).substr(e)));
  return word;
}

std::vector<vemo::Item> read_items_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw dunra::Error(path + ": cannot read: " + std::strerror(errno));
  std::vector<vemo::Item> items;
  std::map<std::string, int> first_line;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    std::string rest(dunra::trim(line));
    if (rest.empty() || rest[0] == '#') continue;
    const std::string name = next_word(rest);
    const std::string type = next_word(rest);
    if (type.empty()) throw dunra::Error(where + "expected NAME TYPE [VALUE]");
    if (type.size() != 1 || !dunra::vemo_known_type(type[0]))
      throw dunra::Error(where + "unknown type '" + type + "' (one of B O H M W L D $)");
    if (name.size() >= vemo::kNameSize)
      throw dunra::Error(where + "name longer than " + std::to_string(vemo::kNameSize - 1) +
                         " bytes");
    // By the manager's own rule: a name it would refuse is refused here.
    if (!dunra::is_valid_utf8(name)) throw dunra::Error(where + "name is not UTF-8");
    if (const auto [it, added] = first_line.emplace(name, number); !added)
      throw dunra::Error(where + name + " already defined on line " + std::to_string(it->second));

    vemo::Item item{};
    std::memcpy(item.name, name.data(), name.size());
    item.type = type[0];
    item.length = vemo::type_width(item.type);
    try {
      if (!rest.empty() || item.type == '$')
        dunra::vemo_encode(name, item.type, dunra::vemo_value_from_text(name, item.type, rest),
                           item.data);
    } catch (const dunra::Error& e) {
      throw dunra::Error(where + e.what());
    }
    items.push_back(item);
  }
  if (in.bad()) throw dunra::Error(path + ": read error");
  return items;
}

void print_value(const dunra::Value& v) {
  std::cout << dunra::to_json_text(v, {.indent = -1}) << "\n";
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError{};
  const std::string& cmd = args[0];
  if (cmd == "create" && args.size() == 2) {
    const auto items = read_items_file(args[1]);
    try {
      vemo::create_table(vemo::table_name(), items.data(), static_cast<std::int32_t>(items.size()));
    } catch (const std::runtime_error& e) {
      throw dunra::Error(e.what());
    }
    return 0;
  }
  if (cmd == "remove" && args.size() == 1) {
    try {
      vemo::remove_table(vemo::table_name());
    } catch (const std::runtime_error& e) {
      throw dunra::Error(e.what());
    }
    return 0;
  }
  if (cmd == "list" && args.size() == 1) {
    dunra::DunraVemo shm;
    for (const auto& [name, value] : shm.items())
      std::cout << name << " " << shm.type_of(name) << " "
                << dunra::to_json_text(value, {.indent = -1}) << "\n";
    return 0;
  }
  if (cmd == "get" && args.size() == 2) {
    dunra::DunraVemo shm;
    print_value(shm.read(args[1]));
    return 0;
  }
  if (cmd == "set" && args.size() == 3) {
    dunra::DunraVemo shm;
    const std::string& name = args[1];
    shm.write(name, dunra::vemo_value_from_text(name, shm.type_of(name), args[2]));
    return 0;
  }
  throw UsageError{};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << kUsage;
    return 0;
  }
  try {
    return run(args);
  } catch (const UsageError&) {
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "vemoctl: " << e.what() << "\n";
    return 1;
  }
}
