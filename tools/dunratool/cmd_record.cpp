// dunratool record: one exchange record of a file as the manager reads it.
#include <fmt/format.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunralib/formats/records.hpp"

namespace dunratool {
namespace {

using Reader = dunra::Value (*)(const std::filesystem::path&, const std::string&);

// A record kind: the reader for its file, and the section the reader uses when --section is not
// given.
struct Kind {
  Reader read;
  const char* section;
};

const std::map<std::string, Kind>& kinds() {
  // Built once, on the first call, and shared by every later lookup.
  static const std::map<std::string, Kind> k{
      {"order", {&dunra::order_from_ini_f, "Order"}},
      {"recipe", {&dunra::recipe_from_ini_f, "Recipe"}},
      {"batch_request", {&dunra::batch_request_from_ini_f, "Batch_Request"}},
      {"batch_evidence1", {&dunra::batch_evidence1_from_ini_f, "Batch_Evidence1"}},
      {"batch_evidence2", {&dunra::batch_evidence2_from_ini_f, "Batch_Evidence2"}},
  };
  return k;
}

int run_record(const Args& args) {
  std::vector<std::string> positional;
  std::string section;
  // Both "--section NAME" and "--section=NAME" are accepted, and the last one wins. Any other
  // argument starting with "--" is rejected; everything else is taken as a positional argument.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--section") {
      if (i + 1 >= args.size()) throw UsageError{"--section needs a NAME"};
      section = args[++i];
    } else if (args[i].rfind("--section=", 0) == 0) {
      // Ten is the length of "--section=". An empty value leaves `section` empty, so the kind's
      // default section is used.
      section = args[i].substr(10);
    } else if (args[i].rfind("--", 0) == 0) {
      throw UsageError{fmt::format("unknown option {}", args[i])};
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) throw UsageError{"record takes KIND and FILE"};
  auto it = kinds().find(positional[0]);
  if (it == kinds().end()) throw UsageError{fmt::format("unknown record kind '{}'", positional[0])};
  std::error_code ec;
  // Checked before reading so that a wrong path is reported as missing instead of being handed to
  // the reader.
  if (!std::filesystem::is_regular_file(positional[1], ec))
    throw dunra::Error(fmt::format("{}: no such file", positional[1]));
  // An empty section means no --section was given, or it was given empty; in both cases the kind's
  // own section name is used.
  const dunra::Value v =
      it->second.read(positional[1], section.empty() ? it->second.section : section);
  std::cout << dunra::to_json_text(v) << "\n";
  return 0;
}

const Command record(
    "record", "record (order|recipe|batch_request|batch_evidence1|batch_evidence2) FILE [--section NAME]",
    "one exchange record of the file as JSON (null when the section is missing)", &run_record);

}  // namespace
}  // namespace dunratool
