// dunratool shm: the plant's shared-memory table as the manager sees it, read
// and written through DunraVemo and vemo.so (table name from VEMO_SHM).
#include <iostream>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/plant/vemo_map.hpp"

namespace dunratool {
namespace {

int run_shm(const Args& args) {
  if (args.empty()) throw UsageError{"missing shm action"};
  const std::string& action = args[0];
  if (action == "list") {
    if (args.size() != 1) throw UsageError{"list takes no arguments"};
    dunra::DunraVemo shm;
    std::cout << dunra::to_json_text(shm.copy()) << "\n";
    return 0;
  }
  if (action == "get") {
    if (args.size() != 2) throw UsageError{"get takes one item name"};
    dunra::DunraVemo shm;
    std::cout << dunra::to_json_text(shm.read(args[1])) << "\n";
    return 0;
  }
  if (action == "set") {
    if (args.size() != 3) throw UsageError{"set takes an item name and a value"};
    dunra::DunraVemo shm;
    const std::string& name = args[1];
    // The text is read by the item's own type, so "1" is an integer for a "B"
    // item, a number for a "D" item and a one-character text for a "$" item.
    shm.write(name, dunra::vemo_value_from_text(name, shm.type_of(name), args[2]));
    return 0;
  }
  throw UsageError{"unknown shm action '" + action + "'"};
}

const Command shm("shm", "shm (list | get NAME | set NAME VALUE)",
                  "show or change the plant's shared-memory items (table named by VEMO_SHM)", &run_shm);

}  // namespace
}  // namespace dunratool
