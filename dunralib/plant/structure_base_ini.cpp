/*
 * Builds the structure map of the older plant kind from three INI files. base.ini gives element
 * counts and I/O signal numbers, settings.ini gives analog calibration and counter coefficients,
 * and parameters.ini gives settings per element. Builder::build runs fixed steps in order on one
 * map: it creates the elements from the counts, wires silos to bins from their outputs, and sets
 * sinks. It then removes valveless bins in front of a lift, turns other valveless bins into flow
 * meters, lays the parameters over the result, and adds the weighing conveyer, chute and extra
 * water line. The order matters: wiring needs the silos already made, the reshaping needs the
 * sinks, and parameters need the final node keys. Faults in the files raise PlantFileError naming
 * the file, section and key.
 */
#include "dunralib/plant/structure_base_ini.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "dunralib/formats/ini.hpp"
#include "dunralib/plant/parameters.hpp"

namespace dunra {
namespace {

// The base.ini sections that hold the digital input, digital output and analog input numbers.
constexpr const char* kDI = "BinaryInput_Signals";
constexpr const char* kDO = "BinaryOutput_Signals";
constexpr const char* kAI = "AnalogInput_Signals";

struct MaterialClass {
  const char* mat;
  const char* abbrev;
};
// The three-letter forms appear in signal key names such as O_AGG3intoBin2; this order is also the
// order in which classes are built and wired.
constexpr MaterialClass kClasses[] = {
    {"Aggregate", "AGG"}, {"Admixture", "ADM"}, {"Cement", "CEM"}, {"Water", "WTR"}};

// Trims spaces and tabs at both ends only.
std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The signal number of a key; absent when not connected.
std::optional<std::int64_t> signal_number(const DunraConfigParser& p, const std::string& section,
                                          const std::string& key, const std::string& source) {
  auto text = p.get(section, key, std::nullopt);
  if (!text) return std::nullopt;
  auto t = strip(*text);
  // An empty value, "x" and "255" all count as not connected, like a missing key above.
  if (t.empty() || t == "x" || t == "255") return std::nullopt;
  auto n = parse_ini_int(t);
  // Any other text that does not parse is a fault of the file, not an absent signal.
  if (!n)
    throw PlantFileError(
        fmt::format("{}: [{}] {}: '{}' is not a signal number", source, section, key, *text));
  return n;
}

std::optional<std::string> digital_sig(const char* prefix, const DunraConfigParser& p,
                                       const std::string& section, const std::string& key,
                                       const std::string& source) {
  auto n = signal_number(p, section, key, source);
  if (!n) return std::nullopt;
  // A negative number marks an inverted signal: -12 with the input prefix gives "!IORSH_DI_012",
  // and 12 gives "IORSH_DI_012".
  return fmt::format("{}{}{:03d}", *n < 0 ? "!" : "", prefix, std::llabs(*n));
}

// The calibration number of a signal name: its last two characters.
std::int64_t calibration_number(const std::string& sig, const std::string& source) {
  // "IORSH_AI_07" ends in "07", giving 7; a name shorter than two characters has no number.
  auto n =
      sig.size() >= 2 ? parse_ini_int(std::string_view(sig).substr(sig.size() - 2)) : std::nullopt;
  if (!n || *n < 0)
    throw PlantFileError(fmt::format("{}: signal '{}' has no input number", source, sig));
  return *n;
}

template <typename T>
T required_number(const DunraConfigParser& p, const std::string& section, const std::string& key,
                  const std::string& source) {
  auto text = p.get(section, key, std::nullopt);
  if (!text) throw PlantFileError(fmt::format("{}: [{}] {}: missing", source, section, key));
  // One template serves both kinds, and the branch is chosen at compile time; only double reads
  // use parse_ini_float, and each error names the kind expected.
  if constexpr (std::is_same_v<T, double>) {
    if (auto v = parse_ini_float(*text)) return *v;
    throw PlantFileError(
        fmt::format("{}: [{}] {}: '{}' is not a number", source, section, key, *text));
  } else {
    if (auto v = parse_ini_int(*text)) return *v;
    throw PlantFileError(
        fmt::format("{}: [{}] {}: '{}' is not an integer", source, section, key, *text));
  }
}

// Turns an absent text into JSON null, so node fields are present as null rather than left out.
Value opt(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value(nullptr);
}

// Missing and null count alike, so the nulls that opt writes are also absent here.
bool absent(const Value& node, const char* field) {
  auto it = node.find(field);
  return it == node.end() || it->is_null();
}

std::string text_of(const Value& node, const char* field) {
  auto it = node.find(field);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string type_of(const Value& node) {
  return text_of(node, "_type");
}

// "AggregateBin2" -> "Aggregate_Bin2" (the base.ini section of a bin), and
// "AggregateScale1" -> "Aggregate_Scale1" (the analog input key of a scale).
std::string underscored(const std::string& key, const char* kind) {
  auto pos = key.find(kind);
  // Inserts "_" before the first occurrence of `kind`; a key without it comes back unchanged.
  return pos == std::string::npos ? key : key.substr(0, pos) + "_" + key.substr(pos);
}
std::string bin_section(const std::string& key) {
  return underscored(key, "Bin");
}

// The parameters.ini section a parameter map key most likely came from.
std::string param_section(const std::string& key) {
  // Mixer1 and Lift1 map to sections Mixer and Lift. Other keys get "_" before their first Bin,
  // Scale or Silo, so "CementScale1" gives "Cement_Scale1".
  if (key == "Mixer1" || key == "Lift1") return key.substr(0, key.size() - 1);
  for (const char* kind : {"Bin", "Scale", "Silo"}) {
    auto pos = key.find(kind);
    // pos > 0 leaves a key that starts with the kind, such as "Bin3", unchanged.
    if (pos != std::string::npos && pos > 0) return key.substr(0, pos) + "_" + key.substr(pos);
  }
  return key;
}

std::string silo_list_text(const std::vector<std::int64_t>& silos) {
  std::string out = "[";
  // Renders {2, 5} as "[2, 5]" for the log line in wire_bin.
  for (std::size_t i = 0; i < silos.size(); ++i) out += (i ? ", " : "") + std::to_string(silos[i]);
  return out + "]";
}

// Holds the parsed files and the structure map s_ while build() runs. Each step reads and rewrites
// s_ in place, and build() hands s_ out by move, so one Builder makes one structure.
class Builder {
 public:
  Builder(const std::filesystem::path& base_ini, const std::filesystem::path& parameters_ini,
          const std::filesystem::path& settings_ini)
      : base_(base_ini),
        settings_(settings_ini),
        bfile_(base_ini.string()),
        sfile_(settings_ini.string()),
        parameters_ini_(parameters_ini) {}

  StructureDict build() {
    // Read first, because apply_parameters hands this map to parameters_from_ini_f.
    silo_to_bin_ = load_silo_to_bin_mapping(bfile_);  // step 1
    make_general_final_other();
    make_mixers_lifts_conveyers_reservoirs();
    make_horn_and_semaphore();
    make_moisture_probes();
    make_thermometers();
    // All four classes get their scales, bins and silos before any wiring, because wire_bin looks
    // silos up by key.
    for (const auto& c : kClasses) make_scales_bins_silos(c);
    // Bins 1 to 10 of each class are wired; a number with no bin node gets no bin signals.
    for (const auto& c : kClasses)
      for (int bin = 1; bin <= 10; ++bin) wire_bin(c, bin);
    set_sinks();
    remove_bins_before_lift();
    replace_bins_by_flowmeters();
    apply_parameters();
    make_weighing_conveyer();
    finish_weighing_conveyer();
    finish_conveyer1();
    make_chute();
    make_additional_water();
    return std::move(s_);
  }

 private:
  // ---- reading base.ini and settings.ini ----
  Value di(const std::string& key) const { return opt(get_di_sig(base_, kDI, key, bfile_)); }
  Value dout(const std::string& key) const { return opt(get_do_sig(base_, kDO, key, bfile_)); }
  std::optional<std::string> ai(const std::string& key) const {
    return get_ai_sig(base_, kAI, key, bfile_);
  }

  void require_section(const std::string& section) const {
    // The parser's default section never counts as a section, even when named here.
    if (!base_.has_section(section) || section == DunraConfigParser::kDefaultSection)
      throw PlantFileError(fmt::format("{}: no section [{}]", bfile_, section));
  }
  // A missing section, and a missing or unparsable key, both raise PlantFileError naming bfile_.
  std::int64_t req_int(const std::string& section, const std::string& key) const {
    require_section(section);
    return required_number<std::int64_t>(base_, section, key, bfile_);
  }
  // Missing section, missing key or empty value: absent. Other text that is
  // not an integer is a fault of the file, not a silent default.
  std::optional<std::int64_t> opt_int(const std::string& section, const std::string& key) const {
    auto text = base_.get(section, key, std::nullopt);
    if (!text || strip(*text).empty()) return std::nullopt;
    if (auto v = parse_ini_int(*text)) return v;
    throw PlantFileError(
        fmt::format("{}: [{}] {}: '{}' is not an integer", bfile_, section, key, *text));
  }
  // A missing General key becomes null in the node rather than a default.
  Value general_int(const char* key) const {
    auto v = opt_int("General", key);
    return v ? Value(*v) : Value(nullptr);
  }

  // Sets sig, offset and coefficient of an analog input on `node`.
  void set_calibrated(Value& node, const std::string& sig) const {
    // The calibration index comes from the signal's last two characters, so "IORSH_AI_07" reads
    // Offset7 and Coefficient7.
    auto [offset, coefficient] = get_ai_offset_coeff(settings_, sig, sfile_);
    node["sig"] = sig;
    node["offset"] = offset;
    node["coefficient"] = coefficient;
  }

  // operator[] creates an empty entry for an unknown key; the steps call node() only for keys
  // checked with has() or made just before.
  Value& node(const std::string& key) { return s_[key]; }
  bool has(const std::string& key) const { return s_.contains(key); }

  // ---- steps 2 to 7: the elements ----
  void make_general_final_other() {
    require_section("General");
    Value g = Value::object();
    g["_type"] = "General";
    g["sig_pc"] = di("I_PC");
    // Application is optional; when it is missing, the field is null.
    g["__plant_name"] = opt(base_.get("General", "Application", std::nullopt));
    s_["General"] = std::move(g);
    s_["Final"] = Value{{"_type", "Final"}};
    Value o = Value::object();
    o["_type"] = "Other";
    o["sig_powering_off"] = di("I_PoweringOff");
    o["sig_other_malfunction"] = di("I_OtherMalfunction");
    // The fuse input may be wired either way: a positive number fills sig_cnv_fuse_ok and a
    // negative one fills sig_cnv_fuse_not_ok, leaving the other null.
    auto [fuse_ok, fuse_not_ok] = sig_to_pos_and_neg(get_di_sig(base_, kDI, "I_CnvFuseOK", bfile_));
    o["sig_cnv_fuse_ok"] = opt(fuse_ok);
    o["sig_cnv_fuse_not_ok"] = opt(fuse_not_ok);
    auto [free, free_inv] = sig_to_pos_and_neg(get_di_sig(base_, kDI, "I_FreePath", bfile_));
    // Unlike the fuse fields, the free-path fields are written only when set, so without
    // I_FreePath neither key exists.
    if (free) o["sig_freepath"] = *free;
    if (free_inv) o["sig_freepath_inv"] = *free_inv;
    s_["Other"] = std::move(o);
  }

  void make_mixers_lifts_conveyers_reservoirs() {
    require_section("Structure");
    // Each count is required; a count of 0 or less creates no element.
    const auto mixers = req_int("Structure", "Mixers");
    spdlog::debug("creating {} mixers", mixers);
    for (std::int64_t i = 1; i <= mixers; ++i) make_mixer(i);
    const auto lifts = req_int("Structure", "Lifts");
    spdlog::debug("creating {} lifts", lifts);
    for (std::int64_t i = 1; i <= lifts; ++i) make_lift(i);
    const auto conveyers = req_int("Structure", "Conveyers");
    spdlog::debug("creating {} conveyers", conveyers);
    for (std::int64_t i = 1; i <= conveyers; ++i) {
      Value c = Value::object();
      c["_type"] = "Conveyer";
      c["sig_start"] = dout(fmt::format("O_Cnv{}AGGon", i));
      c["sig_stop"] = dout(fmt::format("O_Cnv{}AGGoff", i));
      c["sig_is_running"] = di(fmt::format("I_Cnv{}AGGon", i));
      c["sig_is_empty"] = di(fmt::format("I_Cnv{}AGGempty", i));
      // A fixed start value; finish_conveyer1 may replace it for Conveyer1.
      c["length_sec"] = 5;
      s_[fmt::format("Conveyer{}", i)] = std::move(c);
    }
    const auto reservoirs = req_int("Structure", "Reservoirs");
    spdlog::debug("creating {} reservoirs", reservoirs);
    for (std::int64_t i = 1; i <= reservoirs; ++i) {
      Value r = Value::object();
      // Reservoirs are typed Bin, so the bin steps see them; set_sinks singles them out by
      // "Reservoir" in the key.
      r["_type"] = "Bin";
      r["sig_open"] = dout(fmt::format("O_Rsv{}AGGopen", i));
      r["sig_is_closed"] = di(fmt::format("I_Rsv{}AGGclosed", i));
      s_[fmt::format("AggregateReservoir{}", i)] = std::move(r);
    }
  }

  void make_mixer(std::int64_t i) {
    Value m = Value::object();
    m["_type"] = "Mixer";
    m["sig_start"] = dout(fmt::format("O_Mxr{}on", i));
    m["sig_stop"] = dout(fmt::format("O_Mxr{}off", i));
    m["sig_open"] = dout(fmt::format("O_Mxr{}open", i));
    m["sig_close"] = dout(fmt::format("O_Mxr{}close", i));
    m["sig_is_running"] = di(fmt::format("I_Mxr{}on", i));
    Value is_open = Value::array();
    // Each connected open input is added; when neither is connected, the list is empty.
    for (const auto& key : {fmt::format("I_Mxr{}semi", i), fmt::format("I_Mxr{}opened", i)})
      if (auto s = get_di_sig(base_, kDI, key, bfile_)) is_open.push_back(*s);
    m["sigs_is_open"] = std::move(is_open);
    m["sig_is_closed"] = di(fmt::format("I_Mxr{}closed", i));
    m["sig_is_cover_open"] = di(fmt::format("I_Mxr{}coverOpened", i));
    m["sig_lubricate"] = dout(fmt::format("O_Mxr{}lubricating", i));
    // O_Exhaust, Consistency and Moisture_Probe_Mixer carry no mixer number, so every mixer gets
    // the same signals.
    m["sig_exhaust"] = dout("O_Exhaust");
    auto consistency = ai("Consistency");
    m["sig_consistency"] = opt(consistency);
    // Set to null first, so the calibration fields exist even when the input is not connected.
    m["consistency_coefficient"] = nullptr;
    m["consistency_offset"] = nullptr;
    if (consistency) {
      auto [offset, coefficient] = get_ai_offset_coeff(settings_, *consistency, sfile_);
      m["consistency_coefficient"] = coefficient;
      m["consistency_offset"] = offset;
    }
    auto moisture = ai("Moisture_Probe_Mixer");
    m["sig_moisture"] = opt(moisture);
    m["moisture_coefficient"] = nullptr;
    m["moisture_offset"] = nullptr;
    if (moisture) {
      auto [offset, coefficient] = get_ai_offset_coeff(settings_, *moisture, sfile_);
      m["moisture_coefficient"] = coefficient;
      m["moisture_offset"] = offset;
    }
    m["sink"] = "Final";
    m["consistency_is_decimal"] = general_int("ConsistencyIsDecimal");
    m["continuing_closing_of_bay"] = general_int("ContinuingClosingOfBay");
    m["hydraulic_bay"] = general_int("HydraulicBay");
    // O_OpenDiffuser wins when both outputs are connected; with neither, sigs_filter_clean is left
    // out.
    if (auto d = get_do_sig(base_, kDO, "O_OpenDiffuser", bfile_))
      m["sigs_filter_clean"] = Value::array({*d});
    else if (auto f = get_do_sig(base_, kDO, "O_FilterShakeOff", bfile_))
      m["sigs_filter_clean"] = Value::array({*f});
    s_[fmt::format("Mixer{}", i)] = std::move(m);
  }

  void make_lift(std::int64_t i) {
    Value l = Value::object();
    l["_type"] = "Lift";
    l["sig_go_up"] = dout(fmt::format("O_Lft{}up", i));
    l["sig_go_down"] = dout(fmt::format("O_Lft{}down", i));
    l["sig_go_wait"] = dout(fmt::format("O_Lft{}wait", i));
    l["sig_vibrator"] = dout(fmt::format("O_Lft{}vibration", i));
    l["sig_is_down"] = di(fmt::format("I_Lft{}bottom", i));
    l["sig_is_waiting"] = di(fmt::format("I_Lft{}wait", i));
    l["sig_is_up"] = di(fmt::format("I_Lft{}top", i));
    l["sig_is_total"] = di(fmt::format("I_Lft{}total", i));
    auto pair = [&](const std::string& key) {
      return sig_to_pos_and_neg(get_di_sig(base_, kDI, key, bfile_));
    };
    auto [rope, not_rope] = pair(fmt::format("I_Lft{}rope", i));
    l["sig_is_rope_loose"] = opt(rope);
    l["sig_is_not_rope_loose"] = opt(not_rope);
    // The zone contact is closed while the door is shut: plain means "not open".
    auto [zone_ok, zone_not_ok] = pair(fmt::format("I_Lft{}zoneOK", i));
    l["sig_is_door_open"] = opt(zone_not_ok);
    l["sig_is_not_door_open"] = opt(zone_ok);
    auto [fuse_ok, fuse_not_ok] = pair(fmt::format("I_Lft{}fuseOK", i));
    l["sig_is_fuse_ok"] = opt(fuse_ok);
    l["sig_is_not_fuse_ok"] = opt(fuse_not_ok);
    l["wait_with_top"] = general_int("WaitWithTop");
    // Every lift feeds Mixer1.
    l["sink"] = "Mixer1";
    s_[fmt::format("Lift{}", i)] = std::move(l);
  }

  void make_horn_and_semaphore() {
    // Horn and semaphore nodes exist only when their outputs are connected.
    if (auto horn = get_do_sig(base_, kDO, "O_Horn", bfile_)) {
      spdlog::debug("creating horn");
      s_["TruckChangeHorn"] = Value{{"_type", "Horn"}, {"sig_out", *horn}};
    }
    if (auto sem = get_do_sig(base_, kDO, "O_Semaphore", bfile_)) {
      spdlog::debug("creating semaphore");
      s_["Semaphore1"] = Value{{"_type", "Semaphore"}, {"sig_green", *sem}};
    }
  }

  void make_moisture_probes() {
    // MoistureProbes is tried first; when it is missing or blank, HumidityProbes becomes required.
    auto probes = opt_int("Aggregate", "MoistureProbes");
    if (!probes) {
      spdlog::warn(
          "MoistureProbes not found, probably running old version of control. trying "
          "HumidityProbes");
      probes = req_int("Aggregate", "HumidityProbes");
    }
    spdlog::debug("creating {} moisture probes", *probes);
    for (std::int64_t i = 1; i <= *probes; ++i) {
      auto sig = ai(fmt::format("Moisture_Probe{}", i));
      if (!sig) {
        spdlog::warn(
            "Moisture_Probe{} not found, probably running old version of control. trying "
            "Humidity_Probe{}",
            i, i);
        sig = ai(fmt::format("Humidity_Probe{}", i));
      }
      // Every counted probe must have an input under one of the two names.
      if (!sig)
        throw PlantFileError(
            fmt::format("{}: [{}] Moisture_Probe{}: moisture probe {} has no connected input (nor "
                        "Humidity_Probe{})",
                        bfile_, kAI, i, i, i));
      Value p{{"_type", "MoistureProbe"}};
      set_calibrated(p, *sig);
      s_[fmt::format("MoistureProbe{}", i)] = std::move(p);
    }
  }

  void make_thermometers() {
    // base.ini gives no thermometer count, so inputs Thermometer1 to Thermometer20 are probed and
    // each connected one becomes a node.
    for (int i = 1; i <= 20; ++i) {
      auto sig = ai(fmt::format("Thermometer{}", i));
      if (!sig) continue;
      spdlog::debug("creating thermometer {}", i);
      Value t{{"_type", "Thermometer"}};
      set_calibrated(t, *sig);
      s_[fmt::format("Thermometer{}", i)] = std::move(t);
    }
  }

  void make_scales_bins_silos(const MaterialClass& c) {
    const std::string mat = c.mat;
    // Scales and Bins are required in the class section, for example [Cement].
    const auto scales = req_int(mat, "Scales");
    for (std::int64_t i = 1; i <= scales; ++i) {
      Value sc{{"_type", "Scale"}};
      // A scale without a connected input still becomes a node, with no sig, offset or
      // coefficient.
      if (auto sig = ai(fmt::format("{}_Scale{}", mat, i))) set_calibrated(sc, *sig);
      s_[fmt::format("{}Scale{}", mat, i)] = std::move(sc);
    }
    const auto bins = req_int(mat, "Bins");
    // Only admixture bins can carry `_open_without_tension`, and only when the General flag is
    // non-zero.
    const bool without_tension =
        mat == "Admixture" &&
        opt_int("General", "AdmixtureBinsOpenWithoutTension").value_or(0) != 0;
    std::int64_t silos_max = 0;
    for (std::int64_t i = 1; i <= bins; ++i) {
      const std::string section = fmt::format("{}_Bin{}", mat, i);
      Value b{{"_type", "Bin"}};
      // Example: [Aggregate_Bin2] CorrespondingScale=1 gives scale "AggregateScale1".
      b["scale"] = fmt::format("{}Scale{}", mat, req_int(section, "CorrespondingScale"));
      if (without_tension) b["_open_without_tension"] = 1;
      // An OverflowsToBin of 0, or a blank one, means no overflow.
      if (auto to = opt_int(section, "OverflowsToBin"); to && *to != 0)
        b["overflows_to"] = fmt::format("{}Bin{}", mat, *to);
      // Kept raw for set_sinks, which reads it and then erases it.
      if (auto target = base_.get(section, "Target", std::nullopt)) b["_target"] = *target;
      const auto bin_silos = req_int(section, "Silos");
      if (bin_silos > silos_max) silos_max = bin_silos;
      s_[fmt::format("{}Bin{}", mat, i)] = std::move(b);
    }
    auto silos = opt_int(mat, "Silos");
    // Example: with no [Aggregate] Silos and bins with Silos 3 and 5, AggregateSilo1 to
    // AggregateSilo5 are made.
    if (!silos || *silos == 0) {
      spdlog::warn(
          "number of silos not specified for {}! falling back to maximum value from individual "
          "bins.",
          mat);
      spdlog::debug("maximum value of silos for {} is {}", mat, silos_max);
      silos = silos_max;
    }
    // Kept only for the error message in wire_bin.
    silo_count_[mat] = *silos;
    // Silos start with only a type; wire_bin adds their outputs and sinks.
    for (std::int64_t i = 1; i <= *silos; ++i)
      s_[fmt::format("{}Silo{}", mat, i)] = Value{{"_type", "Silo"}};
  }

  // ---- step 8: silos into bins, bin signals ----
  std::vector<std::int64_t> silo_list(const MaterialClass& c, int bin, const char* key) {
    const std::string section = fmt::format("{}_Bin{}", c.mat, bin);
    std::vector<std::int64_t> out;
    auto text = base_.get(section, key, std::nullopt);
    // A missing or blank list is empty, not an error.
    if (!text || strip(*text).empty()) return out;
    std::string_view rest(*text);
    for (;;) {
      // Splits on commas; each piece must parse as an integer naming an existing silo of the
      // class, so "1,3" names silos 1 and 3.
      auto pos = rest.find(',');
      auto item = rest.substr(0, pos);
      auto n = parse_ini_int(item);
      if (!n)
        throw PlantFileError(fmt::format("{}: [{}] {}: '{}' is not a list of silo numbers", bfile_,
                                         section, key, *text));
      if (!has(fmt::format("{}Silo{}", c.mat, *n)))
        throw PlantFileError(fmt::format("{}: [{}] {}: silo {} of {} does not exist", bfile_,
                                         section, key, *n, c.mat));
      out.push_back(*n);
      if (pos == std::string_view::npos) break;
      rest.remove_prefix(pos + 1);
    }
    return out;
  }

  void wire_bin(const MaterialClass& c, int bin) {
    const std::string mat = c.mat;
    const std::string bin_key = fmt::format("{}Bin{}", mat, bin);
    std::vector<std::int64_t> bin_silos;
    // Silos 1 to 20 are probed; a silo feeds this bin only when its output
    // O_<abbrev><silo>intoBin<bin> is connected.
    for (int silo = 1; silo <= 20; ++silo) {
      const std::string out_key = fmt::format("O_{}{}intoBin{}", c.abbrev, silo, bin);
      auto open = get_do_sig(base_, kDO, out_key, bfile_);
      if (!open) continue;
      const std::string silo_key = fmt::format("{}Silo{}", mat, silo);
      // A wired silo beyond the class's silo count is a file error.
      if (!has(silo_key))
        throw PlantFileError(fmt::format("{}: [{}] {}: silo {} is wired but {} has {} silos",
                                         bfile_, kDO, out_key, silo, mat, silo_count_[mat]));
      Value& s = node(silo_key);
      s["sig_open"] = *open;
      auto closed =
          get_di_sig(base_, kDI, fmt::format("I_{}{}intoBin{}closed", c.abbrev, silo, bin), bfile_);
      s["sig_is_closed"] = opt(closed);
      s["sig_is_open"] = nullptr;
      // A silo wired into several bins keeps the output and sink of the last one.
      s["sink"] = bin_key;
      // An inverted closed input is used as a plain open input: "!IORSH_DI_015" becomes
      // sig_is_open "IORSH_DI_015", and sig_is_closed becomes null.
      if (closed && closed->front() == '!') {
        s["sig_is_open"] = closed->substr(1);
        s["sig_is_closed"] = nullptr;
      }
      bin_silos.push_back(silo);
    }
    // No bin node for this number, so only the silo wiring above applies.
    if (!has(bin_key)) return;

    Value& b = node(bin_key);
    const std::string a = c.abbrev;
    b["sig_open"] = dout(fmt::format("O_Bin{}{}open", bin, a));
    b["sig_close"] = dout(fmt::format("O_Bin{}{}close", bin, a));
    b["sig_is_open"] = di(fmt::format("I_Bin{}{}opened", bin, a));
    b["sig_is_closed"] = di(fmt::format("I_Bin{}{}closed", bin, a));
    b["sig_flush"] = dout(fmt::format("O_Bin{}{}flush", bin, a));
    b["sig_vibrator"] = dout(fmt::format("O_Bin{}{}vibration", bin, a));
    // Requirement and grant signals are per class, shared by all bins of the class.
    b["sig_requirement"] = dout(fmt::format("O_{}Requirement", mat));
    b["sig_is_granted"] = di(fmt::format("I_{}On", mat));
    if (auto filter = get_do_sig(base_, kDO, fmt::format("O_Bin{}{}filter", bin, a), bfile_))
      b["sigs_filter_clean"] = Value::array({*filter});
    // The same inversion rule as for silos, applied only when no opened input is connected.
    if (b["sig_is_open"].is_null() && b["sig_is_closed"].is_string() &&
        b["sig_is_closed"].get<std::string>().front() == '!') {
      b["sig_is_open"] = b["sig_is_closed"].get<std::string>().substr(1);
      b["sig_is_closed"] = nullptr;
    }

    const std::string fast_key = fmt::format("O_Bin{}{}fast", bin, a);
    const Value fast = dout(fast_key);
    auto fast_silos = silo_list(c, bin, "FastSilo");
    // With no FastSilo list, a connected fast output goes to every silo wired to this bin.
    if (fast_silos.empty() && !fast.is_null()) {
      spdlog::info(
          "sig_fast found for {}_Bin{} but FastSilo not specified, defaulting to all bin "
          "silos {}",
          mat, bin, silo_list_text(bin_silos));
      fast_silos = bin_silos;
    }
    // A listed silo gets sig_fast even when the fast output is null.
    for (auto silo : fast_silos) node(fmt::format("{}Silo{}", mat, silo))["sig_fast"] = fast;
    // One aid output serves both lists, as the vibrator of VibrationSilo silos and the aeration
    // signal of AerationSilo silos.
    const Value aid = dout(fmt::format("O_Bin{}{}aid", bin, a));
    for (auto silo : silo_list(c, bin, "VibrationSilo"))
      node(fmt::format("{}Silo{}", mat, silo))["sig_vibrator"] = aid;
    for (auto silo : silo_list(c, bin, "AerationSilo"))
      node(fmt::format("{}Silo{}", mat, silo))["sig_aeration"] = aid;
  }

  // ---- step 9: sinks ----
  void set_sinks() {
    // First pass: every reservoir feeds Mixer1.
    for (auto& [k, v] : s_.items()) {
      if (k.find("Reservoir") == std::string::npos) continue;
      spdlog::debug("setting sink of {} to Mixer1", k);
      v["sink"] = "Mixer1";
    }
    const bool lift = has("Lift1"), reservoir = has("AggregateReservoir1"),
               conveyer = has("Conveyer1");
    for (auto& [k, v] : s_.items()) {
      if (type_of(v) != "Conveyer") continue;
      // Conveyers feed Lift1 when it exists, else AggregateReservoir1, else Mixer1.
      const char* to = lift ? "Lift1" : reservoir ? "AggregateReservoir1" : "Mixer1";
      spdlog::debug("setting sink of {} to {}", k, to);
      v["sink"] = to;
    }
    for (auto& [k, v] : s_.items()) {
      // Reservoirs were handled in the first pass and are skipped here, though typed Bin.
      if (type_of(v) != "Bin" || k.find("Reservoir") != std::string::npos) continue;
      // Aggregate bins prefer Conveyer1, then Lift1, then Mixer1.
      if (k.rfind("Aggregate", 0) == 0) {
        if (conveyer) {
          spdlog::debug("overriding sink of {} to Conveyer1", k);
          v["sink"] = "Conveyer1";
        } else if (lift) {
          spdlog::debug("overriding sink of {} to Lift1", k);
          v["sink"] = "Lift1";
        } else {
          spdlog::debug("setting sink of {} to Mixer1", k);
          v["sink"] = "Mixer1";
        }
      } else if (k.rfind("Admixture", 0) == 0) {
        const std::string target = text_of(v, "_target");
        // Target W1 or W2 sends the admixture into that water bin; any other Target, or none,
        // feeds Mixer1, and _target is erased once used.
        const char* to = target == "W1" ? "WaterBin1" : target == "W2" ? "WaterBin2" : "Mixer1";
        spdlog::debug("overriding sink of {} to {}", k, to);
        v["sink"] = to;
        v.erase("_target");
      } else {
        spdlog::debug("setting sink of {} to Mixer1", k);
        v["sink"] = "Mixer1";
      }
    }
  }

  // The sink of a bin that steps 10 and 11 follow; it must be a node.
  std::string checked_sink(const std::string& k, const Value& v) const {
    const std::string sink = text_of(v, "sink");
    if (!sink.empty() && has(sink)) return sink;
    // Non-admixture bins get Conveyer1 or Lift1 only when those exist, and Mixer1 otherwise, so a
    // bad sink there points at [Structure] Mixers.
    std::string where = fmt::format("[Structure] Mixers");
    if (k.rfind("Admixture", 0) == 0) where = fmt::format("[{}] Target", bin_section(k));
    throw PlantFileError(fmt::format("{}: {}: the sink '{}' of {} is not a node of the plant",
                                     bfile_, where, sink, k));
  }

  // ---- step 10: a bin without valve in front of a lift is the lift's load ----
  void remove_bins_before_lift() {
    // The marked bins are collected first and changed afterwards, because erasing from s_ while
    // walking its items would break the walk.
    std::vector<std::pair<std::string, std::string>> marked;  // bin, lift
    for (const auto& [k, v] : s_.items()) {
      // A valveless bin is one whose sig_open is missing or null.
      if (type_of(v) != "Bin" || !absent(v, "sig_open")) continue;
      const std::string sink = checked_sink(k, v);
      if (type_of(s_[sink]) == "Lift") marked.emplace_back(k, sink);
    }
    for (const auto& [k, lift] : marked) {
      spdlog::debug("rewiring scale from {} to {}", k, lift);
      const Value& bin = s_[k];
      // The lift takes the bin's scale, or null when the bin has none.
      node(lift)["scale"] = bin.contains("scale") ? bin["scale"] : Value(nullptr);
    }
    for (const auto& [k, lift] : marked) {
      // Every node that fed the removed bin now feeds the bin's sink, the lift itself.
      const std::string new_sink = text_of(s_[k], "sink");
      for (auto& [k_, v_] : s_.items()) {
        if (text_of(v_, "sink") != k) continue;
        spdlog::debug("setting sink of {} from {} to {}", k_, k, new_sink);
        v_["sink"] = new_sink;
      }
      spdlog::debug("removing {}", k);
      s_.erase(k);
    }
  }

  // ---- step 11: any other bin without valve is a flow meter ----
  void replace_bins_by_flowmeters() {
    struct Replacement {
      std::string bin, flowmeter, scale;
      Value node;
    };
    std::vector<Replacement> done;
    for (const auto& [k, v] : s_.items()) {
      if (type_of(v) != "Bin" || !absent(v, "sig_open")) continue;
      const std::string sink = checked_sink(k, v);
      if (type_of(s_[sink]) == "Lift") continue;
      spdlog::debug("creating flowmeter to replace {}", k);
      const std::string scale_key = text_of(v, "scale");
      // With no scale there is nothing to meter with; a valveless reservoir, which has no scale,
      // ends here.
      if (scale_key.empty()) {
        auto i = get_index(k);
        throw PlantFileError(fmt::format(
            "{}: [{}] O_Rsv{}AGGopen: {} has no open output and no scale to measure with", bfile_,
            kDO, i ? *i : 0, k));
      }
      if (!has(scale_key))
        throw PlantFileError(
            fmt::format("{}: [{}] CorrespondingScale: {} has no open output and "
                        "its scale {} does not exist",
                        bfile_, bin_section(k), k, scale_key));
      const Value& sc = s_[scale_key];
      if (absent(sc, "sig"))
        throw PlantFileError(
            fmt::format("{}: [{}] {}: {} has no open output and its scale {} has no analog input",
                        bfile_, kAI, underscored(scale_key, "Scale"), k, scale_key));
      Replacement r;
      r.bin = k;
      r.scale = scale_key;
      r.flowmeter = k;
      // Each "Bin" becomes "Flowmeter", so "WaterBin1" gives "WaterFlowmeter1"; the search resumes
      // 9 characters on, past the inserted word. A key without "Bin" keeps its name.
      for (auto pos = r.flowmeter.find("Bin"); pos != std::string::npos;
           pos = r.flowmeter.find("Bin", pos + 9))
        r.flowmeter.replace(pos, 3, "Flowmeter");
      r.node = Value::object();
      r.node["_type"] = "Flowmeter";
      r.node["sink"] = sink;
      // The meter counts with the scale's analog input and calibration.
      r.node["sig_accum"] = sc["sig"];
      r.node["offset"] = sc.contains("offset") ? sc["offset"] : Value(nullptr);
      r.node["coefficient"] = sc.contains("coefficient") ? sc["coefficient"] : Value(nullptr);
      // These make from_legacy_params read the Scale rows from the scale's parameter entry, not
      // Bin rows from the bin's.
      r.node["_params_from_k"] = scale_key;
      r.node["_params_from_type"] = "Scale";
      r.node["sig_reset"] = "IORSH_DO_999";
      done.push_back(std::move(r));
    }
    // Silos that fed a replaced bin move to its meter first.
    for (const auto& r : done)
      for (auto& [k, v] : s_.items())
        if (type_of(v) == "Silo" && text_of(v, "sink") == r.bin) v["sink"] = r.flowmeter;

    // Anything else still flowing into a replaced bin (an admixture bin whose
    // Target names this water bin, or a flow meter made from such a bin) now
    // flows into the meter that took the bin's place, so every sink names a
    // node. The admixture still enters the water line where the bin was.
    std::set<std::string> leaving;
    // Replaced bins and their scales are about to be erased, so their own sinks are left as they
    // are.
    for (const auto& r : done) leaving.insert(r.bin), leaving.insert(r.scale);
    auto repoint = [&](const std::string& k, Value& v) {
      const std::string sink = text_of(v, "sink");
      for (const auto& r : done) {
        if (sink != r.bin) continue;
        spdlog::debug("setting sink of {} from {} to {}", k, sink, r.flowmeter);
        v["sink"] = r.flowmeter;
      }
    };
    for (auto& [k, v] : s_.items())
      if (!leaving.count(k)) repoint(k, v);
    // A new meter whose sink was another replaced bin is repointed too; r.node is not yet in s_,
    // so the loop above missed it.
    for (auto& r : done) repoint(r.flowmeter, r.node);

    for (auto& r : done) {
      spdlog::debug("adding {}", r.flowmeter);
      // Meters are added before the deletions, so a meter that kept its bin's key overwrites the
      // bin, and the loop below skips that key.
      s_[r.flowmeter] = std::move(r.node);
    }
    for (const auto& r : done) {
      for (const auto& k : {r.bin, r.scale}) {
        // has() skips a scale already erased for an earlier bin that shared it.
        if (!has(k) || k == r.flowmeter) continue;
        spdlog::debug("deleting {}", k);
        s_.erase(k);
      }
    }
  }

  // ---- step 12: parameters ----
  void apply_parameters() {
    // Kept in params_, because steps 14 and 15 read keys that the legacy map does not carry.
    params_ = parameters_from_ini_f(parameters_ini_, &silo_to_bin_);
    // Runs on the reshaped map, so flow meters get their Scale rows and removed bins get none.
    s_ = merge_deep({s_, from_legacy_params(s_, params_)});
    for (auto& [k, v] : s_.items()) {
      if (type_of(v) != "Mixer" || !v.contains("_lubrication_interval_hours")) continue;
      Value hours = v["_lubrication_interval_hours"];
      v.erase("_lubrication_interval_hours");
      // Hours become seconds, keeping the number kind: 2 gives 7200 and 1.5 gives 5400.0. A 0, or
      // a non-number, leaves no lubrication_interval.
      if (!hours.is_number() || hours.get<double>() == 0.0) continue;
      if (hours.is_number_float())
        v["lubrication_interval"] = hours.get<double>() * 3600;
      else
        v["lubrication_interval"] = hours.get<std::int64_t>() * 3600;
    }
  }

  const Value& required_bin_param(const Value& bin, const char* field, const char* ini_key) const {
    auto it = bin.find(field);
    // A missing or non-number value stops the build, naming the parameters.ini key to add.
    if (it == bin.end() || !it->is_number())
      throw PlantFileError(
          fmt::format("{}: [Aggregate_Bin1] {}: missing; the weighing conveyer (base.ini [General] "
                      "WeighingConveyer) needs it",
                      parameters_ini_.string(), ini_key));
    return *it;
  }

  // ---- step 13: AggregateBin1 as a weighing conveyer ----
  void make_weighing_conveyer() {
    // Needs a non-zero General WeighingConveyer and an AggregateBin1 node; otherwise nothing
    // changes.
    if (opt_int("General", "WeighingConveyer").value_or(0) == 0 || !has("AggregateBin1")) return;
    spdlog::debug("morphing AggregateBin1 to weighing conveyer");
    Value length = 0.0;
    for (const auto& [k, v] : s_.items()) {
      // Every key containing "Silo" counts. Example: distances 3 and 7.5 give 7.5; a lone 2 is
      // raised to the minimum of 5 below.
      if (k.find("Silo") == std::string::npos) continue;
      auto it = v.find("time_distance_to_conveyer_end");
      if (it != v.end() && it->is_number() && it->get<double>() > length.get<double>())
        length = *it;
    }
    spdlog::debug("max time_distance_to_conveyer_end is {}", render_ini_value(length));
    if (length.get<double>() < 5) {
      spdlog::debug("length_sec too small, overriding to 5");
      length = 5;
    }
    // A copy, because the slot it came from is overwritten at the end.
    const Value bin = s_["AggregateBin1"];
    Value c = Value::object();
    c["_type"] = "Conveyer";
    c["sink"] = bin.contains("sink") ? bin["sink"] : Value(nullptr);
    c["scale"] = bin.contains("scale") ? bin["scale"] : Value(nullptr);
    // The bin's open output starts the belt; its close output and closed input, when present,
    // become stop and not-running.
    c["sig_start"] = bin.contains("sig_open") ? bin["sig_open"] : Value(nullptr);
    c["length_sec"] = length;
    // These three come from the Bin rows laid on in step 12.
    c["capacity"] = required_bin_param(bin, "capacity", "Capacity");
    c["filling_delay"] = required_bin_param(bin, "filling_delay", "Filling_Delay");
    c["close_delay"] = required_bin_param(bin, "close_delay", "Close_Delay");
    c["sig_requirement"] =
        bin.contains("sig_requirement") ? bin["sig_requirement"] : Value(nullptr);
    c["sig_is_granted"] = bin.contains("sig_is_granted") ? bin["sig_is_granted"] : Value(nullptr);
    if (bin.contains("sig_close")) c["sig_stop"] = bin["sig_close"];
    if (bin.contains("sig_is_closed")) c["sig_is_not_running"] = bin["sig_is_closed"];
    s_["AggregateBin1"] = std::move(c);
  }

  // ---- steps 14 and 15: conveyer timing ----
  void finish_weighing_conveyer() {
    // Acts only when step 13 made AggregateBin1 a conveyer.
    if (!has("AggregateBin1") || type_of(s_["AggregateBin1"]) != "Conveyer") return;
    Value& c = node("AggregateBin1");
    c["sig_fuse_malfunction"] = di("I_WeighingCnvMalfunction");
    const std::string scale = text_of(c, "scale");
    // Without a scale, or with no parameter entry under the scale's key, only the fuse signal is
    // added.
    if (scale.empty() || !params_.contains(scale)) return;
    const Value& entry = params_[scale];
    auto number = [&](const char* key) -> const Value& {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_number())
        throw PlantFileError(fmt::format("{}: [{}] {}: missing; the weighing conveyer needs it",
                                         parameters_ini_.string(), param_section(scale), key));
      return *it;
    };
    const Value& check = number("Check_Duration_Emptying_Weighing_Conveyer");
    const Value& delay = number("Delay_After_Stop_Of_Weighing_Conveyer");
    // Two seconds come off the emptying check, keeping the number kind: 12 gives 10.
    if (check.is_number_float())
      c["length_sec"] = check.get<double>() - 2;
    else
      c["length_sec"] = check.get<std::int64_t>() - 2;
    c["filling_delay"] = delay;
  }

  void finish_conveyer1() {
    if (!has("Conveyer1")) return;
    Value& c = node("Conveyer1");
    c["sig_fuse_malfunction"] = di("I_CnvMalfunction");
    if (!params_.contains("Miscellaneous")) return;
    const Value& misc = params_["Miscellaneous"];
    auto as_float = [&](const char* key) -> Value {
      auto it = misc.find(key);
      if (it == misc.end() || !it->is_number()) return nullptr;
      return it->get<double>();
    };
    // Both fields are written as floats; a missing or non-number key writes null over the fixed 5
    // set when the conveyer was made.
    c["length_sec"] = as_float("Conveyer_Empty_Duration");
    c["autostop_timeout"] = as_float("Conveyer_Finish_Duration");
  }

  // ---- steps 16 and 17: chute and additional water ----
  void make_chute() {
    const Value vibrator = dout("O_ChuteOfConcreteVibration");
    const Value extend = dout("O_ReductionOn");
    const Value unextend = dout("O_ReductionOff");
    const Value is_extended = di("I_ReductionOn");
    // With no chute signal connected, no chute is made.
    if (vibrator.is_null() && extend.is_null() && unextend.is_null() && is_extended.is_null())
      return;
    spdlog::debug("creating chute of concrete and plugging it after Mixer1");
    if (!has("Mixer1"))
      throw PlantFileError(fmt::format(
          "{}: [Structure] Mixers: the chute of concrete needs Mixer1, which the plant lacks",
          bfile_));
    Value c = Value::object();
    c["_type"] = "Chute";
    c["sig_vibrator"] = vibrator;
    c["sig_extend"] = extend;
    c["sig_unextend"] = unextend;
    c["sig_is_extended"] = is_extended;
    // The chute goes between Mixer1 and the mixer's previous sink, which make_mixer set to Final.
    c["sink"] = s_["Mixer1"].contains("sink") ? s_["Mixer1"]["sink"] : Value(nullptr);
    s_["Chute1"] = std::move(c);
    node("Mixer1")["sink"] = "Chute1";
  }

  void make_additional_water() {
    auto open = get_do_sig(base_, kDO, "O_WTRadditional", bfile_);
    if (!open) return;
    spdlog::debug("additional water found");
    // The sink is set below: the meter when a pulse input exists, else Mixer1.
    s_["WaterAdditionalSilo"] = Value{{"_type", "Silo"}, {"sig_open", *open}};
    if (auto pulse = get_di_sig(base_, kDI, "I_WTRadditional", bfile_)) {
      spdlog::debug("adding flowmeter for additional water");
      Value f = Value::object();
      f["_type"] = "Flowmeter";
      f["sink"] = "Mixer1";
      f["sig_pulse"] = *pulse;
      // The counter index is the input number mod 8, so IORSH_DI_012 reads Counter4.
      f["pulse_coefficient"] = get_counter_coeff(settings_, *pulse, sfile_);
      s_["WaterAdditionalFlowmeter"] = std::move(f);
      node("WaterAdditionalSilo")["sink"] = "WaterAdditionalFlowmeter";
    } else {
      spdlog::debug("additional water has no meter");
      node("WaterAdditionalSilo")["sink"] = "Mixer1";
    }
  }

  DunraConfigParser base_;
  DunraConfigParser settings_;
  std::string bfile_, sfile_;
  std::filesystem::path parameters_ini_;
  SiloToBin silo_to_bin_;
  Value params_ = Value::object();
  Value s_ = Value::object();
  std::map<std::string, std::int64_t> silo_count_;
};

}  // namespace

std::optional<std::string> get_di_sig(const DunraConfigParser& p, const std::string& section,
                                      const std::string& key, const std::string& source) {
  return digital_sig("IORSH_DI_", p, section, key, source);
}

std::optional<std::string> get_do_sig(const DunraConfigParser& p, const std::string& section,
                                      const std::string& key, const std::string& source) {
  return digital_sig("IORSH_DO_", p, section, key, source);
}

std::optional<std::string> get_ai_sig(const DunraConfigParser& p, const std::string& section,
                                      const std::string& key, const std::string& source) {
  auto n = signal_number(p, section, key, source);
  if (!n) return std::nullopt;
  // Analog names use two digits, so 7 gives "IORSH_AI_07"; analog inputs have no "!" form.
  return fmt::format("IORSH_AI_{:02d}", *n);
}

std::pair<std::optional<std::string>, std::optional<std::string>> sig_to_pos_and_neg(
    const std::optional<std::string>& sig) {
  if (!sig) return {std::nullopt, std::nullopt};
  // "!X" yields (none, X), and "X" yields (X, none); an absent signal yields neither.
  if (!sig->empty() && sig->front() == '!') return {std::nullopt, sig->substr(1)};
  return {*sig, std::nullopt};
}

std::pair<std::int64_t, double> get_ai_offset_coeff(const DunraConfigParser& settings,
                                                    const std::string& sig,
                                                    const std::string& source) {
  const auto i = calibration_number(sig, source);
  // The offset is read as an integer and the coefficient as a float; both are required.
  const auto offset = required_number<std::int64_t>(settings, "AnalogInput_Offsets",
                                                    fmt::format("Offset{}", i), source);
  const auto coefficient = required_number<double>(settings, "AnalogInput_Coefficients",
                                                   fmt::format("Coefficient{}", i), source);
  return {offset, coefficient};
}

double get_counter_coeff(const DunraConfigParser& settings, const std::string& sig,
                         const std::string& source) {
  const auto i = calibration_number(sig, source) % 8;
  return required_number<double>(settings, "Counter_Coefficients", fmt::format("Counter{}", i),
                                 source);
}

StructureDict structure_from_base_ini_pre(const std::filesystem::path& base_ini,
                                          const std::filesystem::path& parameters_ini,
                                          const std::filesystem::path& settings_ini) {
  // A fresh Builder per call, so nothing carries over from one load to the next.
  return Builder(base_ini, parameters_ini, settings_ini).build();
}

}  // namespace dunra
