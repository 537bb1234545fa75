/*
 * Turns batch records into Values for the batch data, with one member set for water and another
 * for other materials. Fields that refer to Values are held as pointers, which the default
 * constructor points at the shared null value, so to_value dereferences them without checks. Both
 * key_text and the water's "_k_orig" prefer the record's own key text over the pointed-to key.
 */
#include "dunramanager/calc/batch_record.hpp"

#include <nlohmann/json.hpp>

#include "dunramanager/calc/record_fields.hpp"

namespace dunra {
namespace {

// The record's own long name when it is non-empty, else the placement's.
Value long_name_of(const BatchRecord& r) {
  return !r.long_name.empty() ? Value(std::string(r.long_name)) : *r.placement_long_name;
}

}  // namespace

// Every pointer field starts at the shared null value instead of nullptr, so serialising an
// unfilled record writes nulls.
BatchRecord::BatchRecord()
    : key(&null_value()),
      type(&null_value()),
      placement_long_name(&null_value()),
      delay(&null_value()),
      silo_minor(&null_value()),
      internal_humidity(&null_value()) {}

std::string_view BatchRecord::key_text() const {
  if (!own_key.empty()) return own_key;
  return text_view(*key);
}

Value to_value(const BatchRecord& r) {
  if (!r.is_water()) {
    const bool aggregate = r.kind == BatchRecord::Kind::kAggregate;
    // An aggregate gets room for 12 members: the ten common ones plus Humidity and
    // Internal_Humidity.
    Value rec = record_with_room(aggregate ? 12 : 10);
    add_member(rec, "_k_orig", *r.key);
    add_member(rec, "_type", *r.type);
    add_member(rec, "Name", std::string(r.name));
    add_member(rec, "Long_Name", long_name_of(r));
    add_member(rec, "Delay", *r.delay);
    add_member(rec, "Bin", or_null(r.bin));
    add_member(rec, "Silo_Major", or_null(r.silo_major));
    add_member(rec, "Silo_Minor", *r.silo_minor);
    add_member(rec, "Weight", or_null(r.weight));
    add_member(rec, "_weight_dry", or_null(r.weight_dry));
    if (aggregate) {
      add_member(rec, "Humidity", or_null(r.humidity));
      add_member(rec, "Internal_Humidity", *r.internal_humidity);
    }
    return rec;
  }
  // Room for the 15 members a water record carries.
  Value rec = record_with_room(15);
  add_member(rec, "_type", "Water");
  add_member(rec, "Name", std::string(r.name));
  add_member(rec, "Long_Name", long_name_of(r));
  add_member(rec, "Bin", or_null(r.bin));
  add_member(rec, "Silo_Major", or_null(r.silo_major));
  add_member(rec, "Silo_Minor", *r.silo_minor);
  add_member(rec, "Delay", *r.delay);
  // A missing water weight is written as 0.0, where other materials write null.
  add_member(rec, "Weight", r.weight.value_or(0.0));
  add_member(rec, "_weight_orig", or_null(r.weight_orig));
  add_member(rec, "_liquids", r.liquids);
  add_member(rec, "_solids", r.solids);
  add_member(rec, "Density", r.density);
  add_member(rec, "Temperature", or_null(r.temperature));
  add_member(rec, "_silo", r.silo ? Value(*r.silo) : Value(nullptr));
  // Unlike other materials, water prefers its own key text here.
  add_member(rec, "_k_orig", !r.own_key.empty() ? Value(r.own_key) : *r.key);
  return rec;
}

Value to_value(const std::vector<BatchRecord>& records) {
  Value list = Value::array();
  // Reserved up front, so each record is appended without regrowth.
  list.get_ref<Value::array_t&>().reserve(records.size());
  for (const auto& r : records) list.push_back(to_value(r));
  return list;
}

}  // namespace dunra
