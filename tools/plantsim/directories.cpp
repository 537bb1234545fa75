/*
 * Finds the control channels and exchange directories the simulator serves. Explicit options come
 * first, then the manager's configuration file, then the search lists through try_dir and
 * exchange_dir_places. channels_from_config reads the INI or the Hjson form, chosen by the file
 * name's ending.
 */
#include "tools/plantsim/directories.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/hjson.hpp"
#include "dunralib/formats/ini.hpp"
#include "dunralib/plant/search_lists.hpp"

namespace dunra::plantsim {
namespace {

// getline drops an empty last piece, so one is added when the text ends in `sep`. For example,
// "a;b;" gives {"a", "b", ""}, and empty text gives no pieces.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) out.push_back(part);
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

}  // namespace

std::vector<ChannelDirs> channels_from_config(const std::string& file) {
  std::vector<ChannelDirs> out;
  // Only a lower-case ".ini" ending selects the INI form; any other file is read as Hjson.
  if (file.size() >= 4 && file.compare(file.size() - 4, 4, ".ini") == 0) {
    DunraConfigParser p(file);
    auto control = p.get("General", "Control", std::nullopt);
    if (!control) return out;
    for (const auto& piece : split(*control, ';')) {
      auto parts = split(piece, ',');
      // "A,to1,from1;B,to2,from2" gives two channels. A piece without exactly three parts drops
      // the whole list, and a trailing ";" makes such a piece.
      if (parts.size() != 3) {
        spdlog::warn("{}: cannot read control channels from '{}', ignoring them", file, *control);
        return {};
      }
      out.push_back({parts[0], parts[1], parts[2]});
    }
    return out;
  }
  Value cfg = read_hjson_file(file);
  auto it = cfg.find("channels_control");
  if (it == cfg.end() || !it->is_object()) return out;
  // In the Hjson form a bad channel is skipped alone and the others are kept.
  for (const auto& [name, ch] : it->items()) {
    if (!ch.is_object() || !ch.contains("path_to") || !ch.contains("path_from") ||
        !ch["path_to"].is_string() || !ch["path_from"].is_string()) {
      spdlog::warn("{}: channel {} lacks path_to or path_from, ignoring it", file, name);
      continue;
    }
    out.push_back({name, ch["path_to"].get<std::string>(), ch["path_from"].get<std::string>()});
  }
  return out;
}

std::vector<ChannelDirs> resolve_channels(const Options& opts) {
  // --control options replace the configuration file's channels entirely.
  if (!opts.channels.empty()) return opts.channels;
  if (opts.config_file) {
    auto from_file = channels_from_config(*opts.config_file);
    // A file that names no channels falls through to the search lists. Read or parse errors
    // propagate instead.
    if (!from_file.empty()) return from_file;
  }
  // Both directories must be found, or nothing is served.
  auto to = try_dir(exchange_dir_places("man_ctr"));
  auto from = try_dir(exchange_dir_places("ctr_man"));
  if (!to || !from) throw Error("no control channel given and no man_ctr and ctr_man found");
  return {{"default", to->string(), from->string()}};
}

std::string resolve_exchange_dir(const std::optional<std::string>& option, const char* name) {
  if (option) return *option;
  auto dir = try_dir(exchange_dir_places(name));
  if (!dir) throw Error(std::string("no ") + name + " directory given or found");
  return dir->string();
}

}  // namespace dunra::plantsim
