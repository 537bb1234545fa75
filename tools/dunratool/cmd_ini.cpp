// dunratool ini, ini-normalize, ini-from-json: how the plant's INI dialect reads
// and writes a file.
#include <fmt/format.h>

#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dunralib/formats/encoding.hpp"
#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/json_text.hpp"

namespace dunratool {
namespace {

// The file must exist: the dialect reads a missing file as empty, which would
// hide a typo in the path.
dunra::DunraConfigParser read_existing(const std::string& file) {
  // The error_code overload keeps is_regular_file from throwing, so a path that cannot be examined
  // is reported the same way as a missing one.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    throw dunra::Error(fmt::format("{}: no such file", file));
  return dunra::DunraConfigParser(file);
}

int run_ini(const Args& args) {
  if (args.size() != 1) throw UsageError{"ini takes one FILE"};
  const auto p = read_existing(args[0]);
  dunra::Value out = dunra::Value::object();
  // DEFAULT is written first and only when it holds keys, so a file without defaults gets no empty
  // "DEFAULT" object in the output.
  if (!p.section("DEFAULT").items().empty()) {
    dunra::Value& d = out["DEFAULT"] = dunra::Value::object();
    for (const auto& [k, v] : p.section("DEFAULT").items()) d[k] = v;
  }
  // Every section named by sections() becomes an object, even one with no keys, so an empty
  // section still shows up in the JSON.
  for (const auto& name : p.sections()) {
    dunra::Value& s = out[name] = dunra::Value::object();
    for (const auto& [k, v] : p.section(name).items()) s[k] = v;
  }
  std::cout << dunra::to_json_text(out) << "\n";
  return 0;
}

int run_normalize(const Args& args) {
  if (args.size() != 1) throw UsageError{"ini-normalize takes one FILE"};
  const auto p = read_existing(args[0]);
  // The output is the writer's text in cp1250 bytes, not UTF-8, so the result can be compared byte
  // for byte with a file the writer produced.
  std::cout << dunra::encode_text(p.to_string(), "cp1250");
  return 0;
}

int run_from_json(const Args& args) {
  if (args.size() != 1) throw UsageError{"ini-from-json takes one SECTION"};
  // Reads all of standard input up to end of file before parsing; an empty input reaches
  // parse_json as an empty string.
  const std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  dunra::Value map;
  try {
    map = dunra::parse_json(input);
  } catch (const dunra::Error& e) {
    // Thrown as dunra::Error rather than UsageError, so main prints the message without a usage
    // line.
    throw dunra::Error(fmt::format("standard input is not JSON: {}", e.what()));
  }
  if (!map.is_object()) throw dunra::Error("standard input must hold one JSON object");
  dunra::DunraConfigParser p;
  // The object's keys and values go into the one section named on the command line, in an empty
  // parser that starts with no other sections.
  dunra::generic_to_ini(map, p, args[0]);
  std::cout << dunra::encode_text(p.to_string(), "cp1250");
  return 0;
}

const Command ini("ini", "ini FILE", "the parsed INI file as JSON (section -> key -> text)",
                  &run_ini);
const Command normalize("ini-normalize", "ini-normalize FILE",
                        "the INI file as the writer writes it back (cp1250)", &run_normalize);
const Command from_json("ini-from-json", "ini-from-json SECTION",
                        "a JSON object on standard input written as one INI section (cp1250)",
                        &run_from_json);

}  // namespace
}  // namespace dunratool
