// The manager's command line, parsed from its usage text. Main thread only,
// before anything else runs.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dunra {

inline constexpr const char* kManagerVersion = "18.5";

struct CommandLine {
  std::vector<std::string> control;  // "name,dir_to,dir_from", in order given
  bool gui = false;
  bool no_gui = false;
  std::optional<std::string> config;  // -c
  std::optional<std::string> structure_hjson;
  std::optional<std::string> base_ini;
  std::optional<std::string> settings_ini;
  std::optional<std::string> parameters_hjson;
  std::optional<std::string> parameters_ini;
  std::optional<std::string> placement_ini;
  std::optional<std::string> captions_json;
  std::optional<std::string> consistence_ini;
  std::optional<std::string> dis_man;
  std::optional<std::string> man_dis;
  bool quirk_internal_moisture = false;
  bool quirk_water_density = false;
  bool quirk_nanofiler_delay = false;
  bool quirk_same_bin_but_different_delay = false;
  bool quirk_rvn_fake_evidence_files = false;
  bool ipv4 = false;
};

// The usage text the parser works from (and -h prints).
const char* manager_usage();

// The parsed command line, or the exit code when the program is to end now:
// 0 after -h/--help (usage on `out`) or --version ("18.5" on `out`), 1 for a
// command line that does not fit (the usage lines on `err`).
std::variant<CommandLine, int> parse_command_line(const std::vector<std::string>& args,
                                                  std::ostream& out, std::ostream& err);

}  // namespace dunra
