// The structure of an older-kind plant, which has no structure file: built
// from base.ini (counts of elements and the control system's signal numbers),
// settings.ini (analog input calibration, pulse counters) and parameters.ini.
// The result is an ordinary structure map (structure.hpp). Each build reads
// the three files afresh and owns nothing afterwards; any thread may call it.
//
// Signal numbers become names of items of the plant's I/O image:
//   [BinaryInput_Signals]  I_PC=-12        -> "!IORSH_DI_012" (inverted)
//   [BinaryOutput_Signals] O_Horn=12       -> "IORSH_DO_012"
//   [AnalogInput_Signals]  Consistency=3   -> "IORSH_AI_03", calibrated by
//                          Offset3 / Coefficient3 of settings.ini
//   missing, "", "x" or "255"              -> not connected (absent)
//
// Flow of a typical plant as built: AggregateSilo1 -> AggregateBin1 ->
// Conveyer1 -> Lift1 -> Mixer1 -> Final; a water bin without an open valve
// becomes a flow meter: WaterSilo1 -> WaterFlowmeter1 -> Mixer1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "dunralib/plant/placements.hpp"
#include "dunralib/plant/structure.hpp"

namespace dunra {

class DunraConfigParser;

// Signal names of `key` in `section` of parser `p`: "IORSH_DI_" / "IORSH_DO_"
// with at least three digits ("!" first when the number is negative), or
// "IORSH_AI_" with at least two digits. Absent when not connected. Throws
// PlantFileError naming `source`, section and key when the value is not a
// decimal integer.
std::optional<std::string> get_di_sig(const DunraConfigParser& p, const std::string& section,
                                      const std::string& key,
                                      const std::string& source = "base.ini");
std::optional<std::string> get_do_sig(const DunraConfigParser& p, const std::string& section,
                                      const std::string& key,
                                      const std::string& source = "base.ini");
std::optional<std::string> get_ai_sig(const DunraConfigParser& p, const std::string& section,
                                      const std::string& key,
                                      const std::string& source = "base.ini");

// (positive, inverted) parts of a digital signal: "!X" -> (absent, "X"),
// "X" -> ("X", absent), absent -> (absent, absent).
std::pair<std::optional<std::string>, std::optional<std::string>> sig_to_pos_and_neg(
    const std::optional<std::string>& sig);

// Offset (integer) and coefficient (float) of an analog input, numbered by
// the name's last two characters (IORSH_AI_07 -> Offset7, Coefficient7 of
// [AnalogInput_Offsets] / [AnalogInput_Coefficients]). Throws PlantFileError
// naming `source`, section and key when either is missing or not a number.
std::pair<std::int64_t, double> get_ai_offset_coeff(const DunraConfigParser& settings,
                                                    const std::string& sig,
                                                    const std::string& source = "settings.ini");

// Pulse coefficient of a counter input: "Counter<n>" of [Counter_Coefficients]
// with n the name's last two characters modulo 8 (IORSH_DI_017 -> Counter1).
// Throws PlantFileError like get_ai_offset_coeff.
double get_counter_coeff(const DunraConfigParser& settings, const std::string& sig,
                         const std::string& source = "settings.ini");

// Builds the structure map with parameters laid over it. Logs the build's
// debug and warning lines through the default logger. Throws PlantFileError
// (naming file, section and key) when a required section, key, count or
// calibration is missing or malformed, a wired silo exceeds its class's silo
// count, a fast/vibration/aeration list names no silo, a bin without valve
// has no usable scale or a sink that is not a node, "Mixer1" is missing for
// the chute, or the weighing conveyer lacks a required parameter; IniError
// when a file does not parse. Missing files read as empty.
//
// Beyond the plain rules: every node whose sink named a bin that became a
// flow meter (silos, and also admixture bins targeted at that water bin) is
// re-pointed to the flow meter, so every sink names a node.
StructureDict structure_from_base_ini_pre(const std::filesystem::path& base_ini,
                                          const std::filesystem::path& parameters_ini,
                                          const std::filesystem::path& settings_ini);

}  // namespace dunra
