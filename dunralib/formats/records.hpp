// Exchange records: the sections an order file collects on its way through the
// plant ("Order", "Recipe", "Batch_Request", "Batch_Evidence1",
// "Batch_Evidence2", "Interruption"). A record is a map from key to typed value
// with the materials gathered into the list "materials". Every reader and writer
// works on its own parser and copies; any thread may call them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/value.hpp"

namespace dunra {

// A record that does not convert: an integer key holding "2.0", a float key
// holding "abc", a bad date or time, a bare prefix key such as "Aggregate1".
class RecordError : public Error {
 public:
  using Error::Error;
};

enum class FieldType { kInteger, kFloat, kText };
using TypeTable = std::map<std::string, FieldType, std::less<>>;

// "Aggregate", "Addition", "Admixture", "Cement", "Water".
const std::vector<std::string>& material_classes();
// Aggregate0..Aggregate99, Addition0..99, ... Water99: 500 prefixes in class order.
const std::vector<std::string>& generate_material_prefixes();
// (prefix, class) in the same order.
const std::vector<std::pair<std::string, std::string>>& generate_material_prefixes_with_types();
// Material class or subtype -> class of the silo that holds it ("Addition" -> "Cement",
// "CleanWater" -> "Water", ...).
const std::map<std::string, std::string, std::less<>>& subtype_to_type();

// Splits a material key: "Aggregate1_Silo_Major" -> ("Aggregate1", "Silo_Major").
// Keys whose index is 100 or more, has leading zeros, or has no "_" after the
// prefix are not material keys.
std::optional<std::pair<std::string, std::string>> split_material_key(std::string_view key);
// The position of a prefix in generate_material_prefixes(), if it is one.
std::optional<std::size_t> material_prefix_index(std::string_view prefix);

// Key tables of the records (top-level keys and material fields).
const TypeTable& recipe_types();
const TypeTable& recipe_material_types();
const TypeTable& order_types();
const TypeTable& batch_request_types();
const TypeTable& batch_request_material_types();
const TypeTable& batch_evidence1_types();
const TypeTable& batch_evidence1_material_types();
const TypeTable& batch_evidence2_types();

// ---- building blocks (each returns a new map) ----

// Material keys go into one map per prefix, placed where the prefix first occurs.
Value deprefix_dict(const Value& section_map);
// Converts the keys named in `table`; "" becomes absent for every key; values
// that are maps are copied unchanged. Throws RecordError on text that does not
// convert ("," in a float is read as ".").
Value retype_dict(const Value& map, const TypeTable& table);
// For each (old, new): when the map has old and not new, the value moves to new.
Value fix_dict_keys(const Value& map, const std::vector<std::pair<std::string, std::string>>& renames);
// The per-prefix maps present, in prefix order, each marked with `_k_orig`.
// Throws RecordError when a prefix key holds a plain value (a bare "Aggregate1").
Value collect_by_keys(Value& map);
// Collects, converts and types the materials into "materials" (after the other
// keys); the per-prefix keys leave the top level.
Value collect_and_retype_materials(const Value& map, const TypeTable& material_table);
// Each entry copied with `_type` set from its `_k_orig`.
Value add_material_types(const Value& list);
// Adds "t" (seconds since the epoch, float) from "Date" and "Time" taken as
// Europe/Prague wall-clock time, unless "t" is present (even absent). Without
// both Date and Time, "t" is absent. Throws RecordError on a malformed date/time.
// In the repeated autumn hour the earlier (summer-time) instant is taken; a time
// in the skipped spring hour is read with the offset in force before the gap.
Value add_timestamp_if_not_present(const Value& map);
// Seconds since the epoch of a "DD.MM.YYYY" date and "H:MM[:SS]" time in Prague.
double prague_timestamp(std::string_view date, std::string_view time);

// ---- readers: the record, or null when the section is missing ----
// Parser forms read an already parsed file; file forms build a new parser on the
// file (cp1250; a missing file gives null). Both throw RecordError / IniError.
Value recipe_from_ini(const DunraConfigParser& p, const std::string& section = "Recipe");
Value order_from_ini(const DunraConfigParser& p, const std::string& section = "Order");
Value batch_request_from_ini(const DunraConfigParser& p,
                             const std::string& section = "Batch_Request");
Value batch_evidence1_from_ini(const DunraConfigParser& p,
                               const std::string& section = "Batch_Evidence1");
Value batch_evidence2_from_ini(const DunraConfigParser& p,
                               const std::string& section = "Batch_Evidence2");

Value recipe_from_ini_f(const std::filesystem::path& f, const std::string& section = "Recipe");
Value order_from_ini_f(const std::filesystem::path& f, const std::string& section = "Order");
Value batch_request_from_ini_f(const std::filesystem::path& f,
                               const std::string& section = "Batch_Request");
Value batch_evidence1_from_ini_f(const std::filesystem::path& f,
                                 const std::string& section = "Batch_Evidence1");
Value batch_evidence2_from_ini_f(const std::filesystem::path& f,
                                 const std::string& section = "Batch_Evidence2");

// ---- writers: add or update one section of the file, keep the rest ----
void batch_request_to_ini_f(const Value& m, const std::filesystem::path& f,
                            const std::string& section = "Batch_Request");
void batch_evidence1_to_ini_f(const Value& m, const std::filesystem::path& f,
                              const std::string& section = "Batch_Evidence1");
void batch_evidence2_to_ini_f(const Value& m, const std::filesystem::path& f,
                              const std::string& section = "Batch_Evidence2");
void interruption_to_ini_f(const Value& m, const std::filesystem::path& f,
                           const std::string& section = "Interruption");

}  // namespace dunra
