/*
 * Reads the manager's configuration, INI or Hjson, into a Configuration and a BatchTolerances.
 * update_cfg_from_ini goes through the "General" section key by key with defaults, splits the
 * Control text into ChannelControl records and falls back to autodetect_default_channel when none
 * is left. Tolerances start from a built-in set picked by name and then take per-class overrides
 * through set_tolerance, which keeps the earlier percent on a bad value. _merge_config_from_dict
 * hands each member to set_configuration_member and prefixes its errors.
 */
#include "dunramanager/config.hpp"

#include <spdlog/spdlog.h>

#include <cmath>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/text.hpp"
#include "dunralib/plant/search_lists.hpp"
#include "dunramanager/state_json.hpp"

namespace dunra {
namespace {

constexpr const char* kSection = "General";

// Always returns at least one piece: "" gives one empty piece and "a,,b" gives "a", "", "b"; on
// the last piece pos is npos and substr takes the rest.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto pos = text.find(sep, start);
    out.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) return out;
    start = pos + 1;
  }
}

std::optional<Dict<ChannelControl>> parse_channels(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Dict<ChannelControl> out;
  for (const auto& piece : split(*text, ';')) {
    const auto parts = split(piece, ',');
    // One piece without exactly three parts discards every channel; an empty Control value or a
    // trailing ";" fails this way too, since split yields an empty piece.
    if (parts.size() != 3) return std::nullopt;
    // A repeated name replaces the earlier channel in its place.
    out[parts[0]] = new_channel_control(parts[1], parts[2]);
  }
  return out;
}

}  // namespace

Dict<ChannelControl> autodetect_default_channel() {
  const auto to = try_dir(exchange_dir_places("man_ctr"));
  const auto from = try_dir(exchange_dir_places("ctr_man"));
  if (!to || !from)
    throw Error("no control channel directories found (man_ctr and ctr_man)");
  spdlog::info("no control specified, adding default (autodetected) {}:{}", to->string(),
               from->string());
  Dict<ChannelControl> out;
  out["default"] = new_channel_control(to->string(), from->string());
  return out;
}

Configuration update_cfg_from_ini(Configuration cfg, const std::filesystem::path& file) {
  const DunraConfigParser ini(file);
  const auto flag = [&](const char* key, std::int64_t fallback) {
    // The fallback is both the default passed to getint and the value used when it returns none.
    return ini.getint(kSection, key, fallback).value_or(fallback);
  };

  // Only exactly 1 gives true (2 gives false), unlike the flags below, where any non-zero value
  // counts.
  cfg.legacy_water = flag("LegacyWater", 1) == 1;

  // Cleared first, so the file's list replaces the one passed in.
  cfg.extra_copy_to.clear();
  for (const auto& entry : split(ini.get(kSection, "ExtraCopyTo", "").value_or(""), ',')) {
    const std::string dir(trim(entry));
    if (dir.empty()) continue;
    std::error_code ec;
    // The error_code form reads an unreadable path as not a directory instead of throwing.
    if (std::filesystem::is_directory(dir, ec)) {
      cfg.extra_copy_to.push_back(dir);
    } else {
      spdlog::warn("{} does not exist, removing from list", dir);
    }
  }

  auto channels = parse_channels(ini.get(kSection, "Control", std::nullopt));
  if (!channels) {
    // A missing Control key also lands here, since parse_channels gives nullopt for it, and so
    // warns before the search.
    spdlog::warn("failed to parse control channels from config file, ignoring");
    channels.emplace();
  }
  cfg.channels_control = channels->empty() ? autodetect_default_channel() : std::move(*channels);

  cfg.check_capacities = flag("CheckCapacities", 1) != 0;
  cfg.continuous_mode_enabled = flag("ContinuousMode", 0) != 0;
  cfg.disable_corrections.clear();
  const std::string classes = ini.get(kSection, "DisableCorrections", "").value_or("");
  // Skipped for empty text, which split would turn into one empty class name.
  if (!classes.empty())
    for (const auto& c : split(classes, ',')) cfg.disable_corrections.emplace_back(trim(c));
  cfg.batch_moisture_adjustment_limit_ratio =
      ini.getfloat(kSection, "BatchMoistureAdjustmentLimitRatio", 0.05).value_or(0.05);
  cfg.quirk_internal_moisture = flag("QuirkInternalMoisture", 0) != 0;
  cfg.quirk_water_density = flag("QuirkWaterDensity", 0) != 0;
  cfg.quirk_nanofiler_delay = flag("QuirkNanofilerDelay", 0) != 0;
  cfg.quirk_same_bin_but_different_delay = flag("QuirkSameBinButDifferentDelay", 0) != 0;
  cfg.quirk_rvn_fake_evidence_files = flag("QuirkRVNFakeEvidenceFiles", 0) != 0;
  return cfg;
}

namespace {

// The class the key of a single tolerance names, or empty.
std::string tolerance_class(const std::string& word) {
  for (const char* c : {"Aggregate", "Addition", "Admixture", "Cement", "Water"})
    if (word == c) return c;
  return {};
}

void set_tolerance(BatchTolerances& t, const std::string& type, std::optional<double> percent,
                   const std::string& key) {
  // Zero is accepted; a missing, infinite, NaN or negative value keeps the percent already in
  // place.
  if (!percent || !std::isfinite(*percent) || *percent < 0) {
    spdlog::warn("{}: not a tolerance in percent, keeping {}", key, t.percent[type]);
    return;
  }
  t.percent[type] = *percent;
}

BatchTolerances tolerance_set(const std::optional<std::string>& name, const std::string& key) {
  if (!name) return default_batch_tolerances();
  try {
    // An unknown set name throws dunra::Error, caught here to fall back to the default set with a
    // warning.
    return default_batch_tolerances(trim(*name));
  } catch (const Error& e) {
    spdlog::warn("{}: {}, using EN", key, e.what());
    return default_batch_tolerances();
  }
}

}  // namespace

BatchTolerances batch_tolerances_from_ini(const std::filesystem::path& file) {
  const DunraConfigParser ini(file);
  BatchTolerances t = tolerance_set(ini.get(kSection, "ToleranceSet", std::nullopt), "ToleranceSet");
  // Overrides are applied after the set is chosen, so they win whatever the order of keys in the
  // file.
  for (const char* type : {"Cement", "Addition", "Aggregate", "Water", "Admixture"}) {
    const std::string key = std::string("Tolerance") + type;
    const auto text = ini.get(kSection, key, std::nullopt);
    if (!text) continue;
    std::string number(trim(*text));
    // Decimal commas are accepted: "2,5" is parsed as 2.5.
    for (char& c : number)
      if (c == ',') c = '.';
    set_tolerance(t, type, parse_ini_float(number), key);
  }
  return t;
}

BatchTolerances batch_tolerances_from_dict(const Value& map) {
  // A non-object gives the defaults without a warning.
  if (!map.is_object()) return default_batch_tolerances();
  std::optional<std::string> set;
  if (map.contains("batch_tolerance_set")) {
    const Value& v = map["batch_tolerance_set"];
    if (v.is_string()) set = v.get<std::string>();
    else spdlog::warn("batch_tolerance_set: not a text, using EN");
  }
  BatchTolerances t = tolerance_set(set, "batch_tolerance_set");
  if (!map.contains("batch_tolerances")) return t;
  const Value& overrides = map["batch_tolerances"];
  if (!overrides.is_object()) {
    spdlog::warn("batch_tolerances: not a map of class to percent, ignored");
    return t;
  }
  for (const auto& [word, value] : overrides.items()) {
    const std::string type = tolerance_class(word);
    const std::string key = "batch_tolerances." + word;
    if (type.empty()) {
      spdlog::warn("{}: not a material class, ignored", key);
      continue;
    }
    // A non-number becomes nullopt, so set_tolerance warns and keeps the current percent.
    set_tolerance(t, type, value.is_number() ? std::optional(value.get<double>()) : std::nullopt, key);
  }
  return t;
}

Configuration _merge_config_from_dict(Configuration cfg, const Value& map) {
  if (!map.is_object()) throw Error("configuration is not a map of settings");
  // Members are applied in order to the copy; a throw leaves the caller's Configuration unchanged,
  // since cfg was taken by value.
  for (const auto& [name, value] : map.items()) {
    try {
      set_configuration_member(cfg, name, value);
    } catch (const Error& e) {
      throw Error(std::string("configuration: ") + e.what());
    }
  }
  return cfg;
}

}  // namespace dunra
