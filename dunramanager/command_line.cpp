/*
 * Turns the argument list into a CommandLine: docopt parses it against kUsage, and each option is
 * then copied out of docopt's result map by two lookups that read a missing or mistyped value as
 * absent or false. Help, version and argument errors end the parse with an exit code instead,
 * their text written to the given streams. kUsage is both the grammar and what -h prints, so a new
 * option needs a line there and a copy in parse_command_line.
 */
#include "dunramanager/command_line.hpp"

#include <docopt/docopt.h>

#include <ostream>

namespace dunra {
namespace {

// docopt takes the option names and the repeat mark of --control from this text; usage_lines
// depends on a blank line ending the Usage section.
constexpr const char kUsage[] =
    R"(Concrete batching plant order manager.

Usage:
  manager [options] [--control=<name,dir_to,dir_from>]...
  manager -h | --help
  manager --version

Options:
  -h --help                             Show this text.
  --version                             Show the version.
  --control=<name,dir_to,dir_from>      A control channel: its name, the directory
                                        for files to the control program and the
                                        directory for files from it (repeatable).
  --gui                                 Show the GUI shell (wins over --no-gui).
  --no-gui                              Do not show the GUI shell.
  -c <file>                             Configuration file (.ini or Hjson).
  --structure-hjson=<file>              Plant structure file (dunra400).
  --base-ini=<file>                     Base file (dunra300).
  --settings-ini=<file>                 Settings file (dunra300).
  --parameters-hjson=<file>             Parameters file, Hjson form.
  --parameters-ini=<file>               Parameters file, INI form.
  --placement-ini=<file>                Material placement file.
  --captions-json=<file>                Captions for the web pages.
  --consistence-ini=<file>              Consistence file.
  --dis-man=<dir>                       Dispatch directory.
  --man-dis=<dir>                       To-dispatch directory.
  --quirk-internal-moisture             Subtract internal moisture.
  --quirk-water-density                 Batch water with density.
  --quirk-nanofiler-delay               Override the nanofiler delay.
  --quirk-same-bin-but-different-delay  One delay per bin.
  --quirk-rvn-fake-evidence-files       Zeroed evidence for deleted orders.
  -4 --ipv4                             Pass --ipv4 on to the GUI shell.
)";

// The "Usage:" section alone, as printed for a command line that does not fit.
std::string usage_lines() {
  const std::string all = kUsage;
  // Everything from "Usage:" up to the first blank line after it, the gap before "Options:";
  // without such a line, end is npos and substr takes the rest of the text.
  const auto start = all.find("Usage:");
  const auto end = all.find("\n\n", start);
  return all.substr(start, end - start);
}

std::optional<std::string> text(const std::map<std::string, docopt::value>& m, const char* key) {
  const auto it = m.find(key);
  // An option not given comes back as an empty value; checking it and its kind first keeps
  // asString from throwing.
  if (it == m.end() || !it->second || !it->second.isString()) return std::nullopt;
  return it->second.asString();
}

bool flag(const std::map<std::string, docopt::value>& m, const char* key) {
  const auto it = m.find(key);
  return it != m.end() && it->second && it->second.isBool() && it->second.asBool();
}

}  // namespace

const char* manager_usage() { return kUsage; }

std::variant<CommandLine, int> parse_command_line(const std::vector<std::string>& args,
                                                  std::ostream& out, std::ostream& err) {
  std::map<std::string, docopt::value> m;
  try {
    // With help and version set, docopt throws for -h and --version instead of returning a map,
    // and those throws become exit code 0 below.
    m = docopt::docopt_parse(kUsage, args, true, true, false);
  } catch (const docopt::DocoptExitHelp&) {
    out << kUsage;
    return 0;
  } catch (const docopt::DocoptExitVersion&) {
    out << kManagerVersion << "\n";
    return 0;
  } catch (const docopt::DocoptArgumentError&) {
    // Only the usage lines go to err, not docopt's own message, and the exit code is 1.
    err << usage_lines() << "\n";
    return 1;
  }
  CommandLine cl;
  // Repeating --control gives a string list, kept in the order given; any other kind leaves the
  // list empty.
  if (const auto it = m.find("--control"); it != m.end() && it->second && it->second.isStringList())
    cl.control = it->second.asStringList();
  // Both are stored as given; neither clears the other here.
  cl.gui = flag(m, "--gui");
  cl.no_gui = flag(m, "--no-gui");
  cl.config = text(m, "-c");
  cl.structure_hjson = text(m, "--structure-hjson");
  cl.base_ini = text(m, "--base-ini");
  cl.settings_ini = text(m, "--settings-ini");
  cl.parameters_hjson = text(m, "--parameters-hjson");
  cl.parameters_ini = text(m, "--parameters-ini");
  cl.placement_ini = text(m, "--placement-ini");
  cl.captions_json = text(m, "--captions-json");
  cl.consistence_ini = text(m, "--consistence-ini");
  cl.dis_man = text(m, "--dis-man");
  cl.man_dis = text(m, "--man-dis");
  cl.quirk_internal_moisture = flag(m, "--quirk-internal-moisture");
  cl.quirk_water_density = flag(m, "--quirk-water-density");
  cl.quirk_nanofiler_delay = flag(m, "--quirk-nanofiler-delay");
  cl.quirk_same_bin_but_different_delay = flag(m, "--quirk-same-bin-but-different-delay");
  cl.quirk_rvn_fake_evidence_files = flag(m, "--quirk-rvn-fake-evidence-files");
  cl.ipv4 = flag(m, "--ipv4");
  return cl;
}

}  // namespace dunra
