// `dunratool hjson FILE`: prints an Hjson file (structure.hjson,
// parameters.hjson, the manager's configuration) as the JSON value the
// manager reads from it, so a commissioning engineer can check what a
// quoteless value or a ''' string turned into. Syntax errors escape to
// main(), which prints them with line and column and exits with 1.
#include <iostream>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dunralib/formats/hjson.hpp"
#include "dunralib/formats/json_text.hpp"

namespace {

int run_hjson(const dunratool::Args& args) {
  if (args.size() != 1) throw dunratool::UsageError{"expected exactly one FILE"};
  const dunra::Value v = dunra::read_hjson_file(args[0]);
  std::cout << dunra::to_json_text(v) << "\n";
  return 0;
}

const dunratool::Command hjson("hjson", "hjson FILE", "the Hjson file as JSON", &run_hjson);

}  // namespace
