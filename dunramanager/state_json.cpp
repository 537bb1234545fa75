/*
 * Turns the state records into JSON values and reads those values back, checking the kind of each
 * one. The to_json overloads cover each field type, and the field-list macros apply them field by
 * field in to_value and manager_state_to_value. Reading starts in manager_state_from_value, which
 * moves the obsolete members into "defaults_by_recipe", requires the two directories and then
 * reads each known member through read_field. That function logs a member of the wrong kind and
 * leaves its field at the default. Errors name the member by its path, for example
 * "order_params/A1/stats". set_configuration_member uses the same read_into overloads but lets
 * their errors through.
 */
#include "dunramanager/state_json.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

#include "dunralib/formats/error.hpp"
#include "dunramanager/state_fields.hpp"

namespace dunra {
namespace {

// ---- values of the records -------------------------------------------------
// Overloads first, templates after, so that every call finds every overload.

Value to_json(bool b) { return Value(b); }
Value to_json(const std::string& s) { return Value(s); }
Value to_json(std::int64_t i) { return Value(i); }
Value to_json(double d) { return Value(d); }
Value to_json(const Number& n) {
  return n.to_value();
}
Value to_json(const Value& v) { return v; }
template <class T>
Value to_json(const SharedRecord<T>& r) {
  return r.record();
}
template <class E>
Value to_json(const OrUnknown<E>& e) {
  // Saved as its text, so an unknown text taken in by from_text on reading is written back
  // unchanged.
  return Value(e.text());
}
Value to_json(const ChannelControl& c) { return to_value(c); }
Value to_json(const OrderParameters& o) { return to_value(o); }
// Declared here and defined below: their bodies call the templates, which are declared after them.
Value to_json(const ConsistencyPair& p);
Value to_json(const OutboxStep& step);
Value to_json(const OutboxJob& j);
// A pair becomes a two-element array: (1.5, 2.0) gives [1.5, 2.0].
Value to_json(const std::pair<double, double>& p) { return Value::array({p.first, p.second}); }
Value to_json(const std::map<std::int64_t, NumberMap>& m);
Value to_json(const std::map<std::pair<std::string, std::int64_t>, std::int64_t>& m);
template <class T>
Value to_json(const std::optional<T>& o);
template <class T>
Value to_json(const std::vector<T>& v);
template <class T>
Value to_json(const Dict<T>& d);

template <class T>
Value to_json(const std::optional<T>& o) {
  // An empty optional becomes null, and reading turns null back into an empty optional.
  return o ? to_json(*o) : Value(nullptr);
}
template <class T>
Value to_json(const std::vector<T>& v) {
  Value out = Value::array();
  for (const auto& e : v) out.push_back(to_json(e));
  return out;
}
template <class T>
Value to_json(const Dict<T>& d) {
  Value out = Value::object();
  for (const auto& [k, e] : d) out[k] = to_json(e);
  return out;
}
Value to_json(const ConsistencyPair& p) {
  return Value::array({to_json(p.consistency), to_json(p.time)});
}
// Only what a step of its kind uses, so the state file stays short.
Value to_json(const OutboxStep& step) {
  Value out = Value::object();
  // "op" and "retry" are always written. The other members are written only when set, and on
  // reading, a missing one keeps OutboxStep's default.
  out["op"] = step.op;
  if (!step.from.empty()) out["from"] = step.from;
  if (!step.to.empty()) out["to"] = step.to;
  if (!step.line.is_null()) out["line"] = step.line;
  if (step.seconds) out["seconds"] = to_json(*step.seconds);
  out["retry"] = step.retry;
  return out;
}
Value to_json(const OutboxJob& j) {
  Value out = Value::object();
  out["kind"] = j.kind;
  out["what"] = j.what;
  out["steps"] = to_json(j.steps);
  return out;
}
Value to_json(const std::map<std::int64_t, NumberMap>& m) {
  Value out = Value::object();
  // Object keys can only be text, so each integer key is written in decimal: 10 gives "10".
  // parse_int_key reads it back.
  for (const auto& [k, e] : m) out[std::to_string(k)] = to_json(e);
  return out;
}
Value to_json(const std::map<std::pair<std::string, std::int64_t>, std::int64_t>& m) {
  Value out = Value::array();
  // The key pair cannot be an object key, so each entry is a triple: {("A", 3): 7} gives [["A", 3,
  // 7]].
  for (const auto& [k, bin] : m) out.push_back(Value::array({k.first, k.second, bin}));
  return out;
}

// ---- reading back, with the kind of every value checked --------------------

[[noreturn]] void wrong_kind(const std::string& where, const char* want, const Value& v) {
  // The message reads like "member order_params/A1/stats: expected a map, found string".
  throw Error("member " + where + ": expected " + want + ", found " + v.type_name());
}

void read_into(bool& out, const Value& v, const std::string& w) {
  if (!v.is_boolean()) wrong_kind(w, "true or false", v);
  out = v.get<bool>();
}
void read_into(std::string& out, const Value& v, const std::string& w) {
  if (!v.is_string()) wrong_kind(w, "a text", v);
  out = v.get<std::string>();
}
void read_into(std::int64_t& out, const Value& v, const std::string& w) {
  // A signed integer is taken, and so is an unsigned one up to INT64_MAX. 2^63 is refused, and so
  // is a float such as 3.0.
  if (!v.is_number_integer() ||
      (v.is_number_unsigned() &&
       v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    wrong_kind(w, "an integer", v);
  out = v.get<std::int64_t>();
}
void read_into(Number& out, const Value& v, const std::string& w) {
  // Number keeps the kind it was read as: 3 gives an integer Number and 3.0 gives a double, so
  // saving writes back the same text.
  if (v.is_number_float()) {
    out = Number(v.get<double>());
    return;
  }
  if (!v.is_number_integer()) wrong_kind(w, "a number", v);
  std::int64_t i = 0;
  read_into(i, v, w);
  out = Number(i);
}
// Any value is taken, with no check.
void read_into(Value& out, const Value& v, const std::string&) { out = v; }
template <class T>
void read_into(SharedRecord<T>& out, const Value& v, const std::string&) {
  // No kind check is made here: any value becomes the record.
  out = SharedRecord<T>(v);
}
// Any text is taken: one the enum does not know is kept as it is and saved
// back so, and the code that acts on the value refuses it there.
template <class E>
void read_into(OrUnknown<E>& out, const Value& v, const std::string& w) {
  if (!v.is_string()) wrong_kind(w, "a text", v);
  out = OrUnknown<E>::from_text(v.get_ref<const std::string&>());
}
void read_into(ConsistencyPair& out, const Value& v, const std::string& w);
void read_into(std::map<std::int64_t, NumberMap>& out, const Value& v, const std::string& w);
void read_into(ChannelControl& out, const Value& v, const std::string& w);
void read_into(Dict<OrderParameters>& out, const Value& v, const std::string& w);
void read_into(OutboxStep& out, const Value& v, const std::string& w);
void read_into(OutboxJob& out, const Value& v, const std::string& w);
template <class T>
void read_into(std::optional<T>& out, const Value& v, const std::string& w);
template <class T>
void read_into(std::vector<T>& out, const Value& v, const std::string& w);
template <class T>
void read_into(Dict<T>& out, const Value& v, const std::string& w);

template <class T>
void read_into(std::optional<T>& out, const Value& v, const std::string& w) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  // Each element is read into a fresh T and then moved in. The list was cleared first, so a throw
  // leaves it holding only the elements read so far.
  T t{};
  read_into(t, v, w);
  out = std::move(t);
}
template <class T>
void read_into(std::vector<T>& out, const Value& v, const std::string& w) {
  if (!v.is_array()) wrong_kind(w, "a list", v);
  out.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    T t{};
    // The path gains the index: "steps" becomes "steps[2]" for the third element.
    read_into(t, v[i], w + "[" + std::to_string(i) + "]");
    out.push_back(std::move(t));
  }
}
template <class T>
void read_into(Dict<T>& out, const Value& v, const std::string& w) {
  if (!v.is_object()) wrong_kind(w, "a map", v);
  out.clear();
  for (const auto& [k, e] : v.items()) {
    T t{};
    read_into(t, e, w + "/" + k);
    out[k] = std::move(t);
  }
}
void read_into(ConsistencyPair& out, const Value& v, const std::string& w) {
  // Exactly two elements are required. [1.0] or [1.0, 2, 3] is refused.
  if (!v.is_array() || v.size() != 2) wrong_kind(w, "a pair (consistency, time)", v);
  read_into(out.consistency, v[0], w + "[0]");
  read_into(out.time, v[1], w + "[1]");
}

void read_into(OutboxStep& out, const Value& v, const std::string& w) {
  if (!v.is_object()) wrong_kind(w, "a map", v);
  out = OutboxStep{};
  // A missing "op" reads as null, which the text reader refuses, so every step needs an op. The op
  // must then be one of the five known names.
  read_into(out.op, v.value("op", Value()), w + "/op");
  static constexpr std::string_view kOps[] = {"rename", "copy", "remove", "journal", "wait"};
  if (std::find(std::begin(kOps), std::end(kOps), out.op) == std::end(kOps))
    throw Error("member " + w + "/op: unknown step '" + out.op + "'");
  if (v.contains("from")) read_into(out.from, v["from"], w + "/from");
  if (v.contains("to")) read_into(out.to, v["to"], w + "/to");
  // "line" is copied as any value, with no kind check.
  if (v.contains("line")) out.line = v["line"];
  if (v.contains("seconds")) read_into(out.seconds, v["seconds"], w + "/seconds");
  if (v.contains("retry")) read_into(out.retry, v["retry"], w + "/retry");
}
void read_into(OutboxJob& out, const Value& v, const std::string& w) {
  if (!v.is_object()) wrong_kind(w, "a map", v);
  out = OutboxJob{};
  if (v.contains("kind")) read_into(out.kind, v["kind"], w + "/kind");
  if (v.contains("what")) read_into(out.what, v["what"], w + "/what");
  // A missing "steps" reads as null and is refused as not a list, so "steps" is required. "kind"
  // and "what" are not.
  read_into(out.steps, v.value("steps", Value()), w + "/steps");
  // Every job read back gets _replayed set.
  out._replayed = true;
}

// A member of the wrong kind is dropped with a warning and its field keeps
// its default: one odd value must not cost the whole queue.
template <class T>
void read_field(T& out, const Value& v, const std::string& w) {
  try {
    // Reading into a fresh value means a throw partway through leaves `out` untouched rather than
    // half filled.
    T t{};
    read_into(t, v, w);
    out = std::move(t);
  } catch (const Error& e) {
    spdlog::warn("state file {}, ignored", e.what());
  }
}

// One leading '+' is allowed, and from_chars itself takes a '-'. So "+7" gives 7 and "-3" gives
// -3, while "", "+", "7a" and values out of range give no number.
std::optional<std::int64_t> parse_int_key(const std::string& k) {
  const char* b = k.data();
  const char* e = b + k.size();
  if (b != e && *b == '+') ++b;
  std::int64_t i = 0;
  auto [p, ec] = std::from_chars(b, e, i);
  if (ec != std::errc() || p != e || b == e) return std::nullopt;
  return i;
}

void read_into(std::map<std::int64_t, NumberMap>& out, const Value& v, const std::string& w) {
  if (!v.is_object()) wrong_kind(w, "a map", v);
  out.clear();
  for (const auto& [k, e] : v.items()) {
    const auto n = parse_int_key(k);
    // A single bad key throws, and read_field then drops the whole map.
    if (!n) throw Error("member " + w + ": key '" + k + "' is not a sequence number");
    read_into(out[*n], e, w + "/" + k);
  }
}

// "path_to" and "path_from" are read first; a missing one is left empty.
void read_into(ChannelControl& out, const Value& v, const std::string& w) {
  if (!v.is_object()) wrong_kind(w, "a map", v);
  out = ChannelControl{};
  for (const auto& [k, e] : v.items()) {
    // A null path is skipped, not warned about, and the field stays at ChannelControl's default.
    if ((k == "path_to" || k == "path_from") && e.is_null()) continue;
// Each member name is compared with every field name. A name that matches none is ignored.
#define DUNRA_SET(f) \
  if (k == #f) read_field(out.f, e, w + "/" #f);
    DUNRA_CHANNEL_CONTROL_FIELDS(DUNRA_SET)
#undef DUNRA_SET
  }
}

// Answers false for an entry without "_order" or "_recipe", which is dropped.
bool read_order(OrderParameters& out, const Value& v, const std::string& w) {
  if (!v.is_object()) wrong_kind(w, "a map", v);
  // Only the presence of the two members is checked. If one holds a value of the wrong kind,
  // read_field drops that field and the entry is kept.
  if (!v.contains("_order") || !v.contains("_recipe")) return false;
  out = OrderParameters{};
  for (const auto& [k, e] : v.items()) {
#define DUNRA_SET(f) \
  if (k == #f) read_field(out.f, e, w + "/" #f);
    DUNRA_ORDER_PARAMETERS_FIELDS(DUNRA_SET)
#undef DUNRA_SET
  }
  return true;
}

void read_into(Dict<OrderParameters>& out, const Value& v, const std::string& w) {
  if (!v.is_object()) wrong_kind(w, "a map", v);
  out.clear();
  for (const auto& [id, entry] : v.items()) {
    OrderParameters o;
    // An entry that is not a map throws here, out of the whole map, so read_field drops every
    // order. An entry that is missing "_order" or "_recipe" only leaves out its own id.
    if (read_order(o, entry, w + "/" + id)) out[id] = std::move(o);
  }
}

// Moves an obsolete per-recipe map into defaults_by_recipe under `field`.
void migrate(Value& doc, const char* member, const char* field) {
  if (!doc.contains(member)) return;
  spdlog::info("converting obsolete {}", member);
  // A copy, because the insertions into `doc` below could invalidate a reference into it.
  const Value old = doc[member];
  if (!old.is_object()) wrong_kind(member, "a map", old);
  Value& defaults = doc["defaults_by_recipe"];
  // operator[] creates a missing "defaults_by_recipe" as null, which becomes an empty map here.
  if (defaults.is_null()) defaults = Value::object();
  if (!defaults.is_object()) wrong_kind("defaults_by_recipe", "a map", defaults);
  for (const auto& [recipe, value] : old.items()) {
    Value& entry = defaults[recipe];
    if (entry.is_null()) entry = Value::object();
    if (!entry.is_object()) wrong_kind("defaults_by_recipe/" + recipe, "a map", entry);
    // {"water_corrections": {"R1": 2}} sets defaults_by_recipe/R1/water_correction to 2, replacing
    // any value already there.
    entry[field] = value;
  }
  doc.erase(member);
}

}  // namespace

Value to_value(const ChannelControl& c) {
  Value out = Value::object();
#define DUNRA_PUT(f) out[#f] = to_json(c.f);
  DUNRA_CHANNEL_CONTROL_FIELDS(DUNRA_PUT)
#undef DUNRA_PUT
  return out;
}

Value to_value(const OrderParameters& o) {
  Value out = Value::object();
#define DUNRA_PUT(f) out[#f] = to_json(o.f);
  DUNRA_ORDER_PARAMETERS_FIELDS(DUNRA_PUT)
#undef DUNRA_PUT
  // Empty but after a restart during production: the order reads as before.
  if (o.batches_assumed_dosed.empty()) out.erase("batches_assumed_dosed");
  return out;
}

Value to_value(const Configuration& cfg) {
  Value out = Value::object();
#define DUNRA_PUT(f) out[#f] = to_json(cfg.f);
  DUNRA_CONFIGURATION_FIELDS(DUNRA_PUT)
#undef DUNRA_PUT
  return out;
}

Value manager_state_to_value(const ManagerState& s, bool with_private) {
  Value out = Value::object();
#define DUNRA_PUT(name, f) out[#name] = to_json(s.f);
  DUNRA_MANAGER_STATE_PUBLIC_FIELDS(DUNRA_PUT)
  // Empty nearly always: a state file without pending steps reads as before.
  if (s.outbox.empty()) out.erase("outbox");
#undef DUNRA_PUT
  // The private fields follow under the names they are shown by.
  if (with_private) {
#define DUNRA_PUT(name, f) out[#name] = to_json(s.f);
    DUNRA_MANAGER_STATE_PRIVATE_FIELDS(DUNRA_PUT)
#undef DUNRA_PUT
  }
  return out;
}

ManagerState manager_state_from_value(Value doc) {
  if (!doc.is_object()) wrong_kind("(top level)", "a map", doc);
  // The moves run first, so the moved values are read with the rest of "defaults_by_recipe".
  migrate(doc, "water_corrections", "water_correction");
  migrate(doc, "batch_moistures", "batch_moisture");
  // These two are read with read_into, not read_field, so a missing one or one of the wrong kind
  // throws instead of falling back to a default.
  for (const char* required : {"dis_man_dir", "man_dis_dir"})
    if (!doc.contains(required)) throw Error(std::string("state has no ") + required);

  ManagerState s;
  read_into(s.settings.dis_man_dir, doc["dis_man_dir"], "dis_man_dir");
  read_into(s.settings.man_dis_dir, doc["man_dis_dir"], "man_dis_dir");
  for (const auto& [k, e] : doc.items()) {
    // Already read above.
    if (k == "dis_man_dir" || k == "man_dis_dir") continue;
#define DUNRA_SET(name, f) \
  if (k == #name) read_field(s.f, e, #name);
    // A member that names no public field matches nothing and is ignored.
    DUNRA_MANAGER_STATE_PUBLIC_FIELDS(DUNRA_SET)
#undef DUNRA_SET
  }
  return s;
}

bool set_configuration_member(Configuration& cfg, const std::string& name, const Value& value) {
  // The configuration names a placement file by a text: a null is as wrong
  // as a number, though the state file may hold one.
  if (name == "placement_ini_fn") {
    std::string path;
    read_into(path, value, name);
    cfg.placement_ini_fn = std::move(path);
    return true;
  }
#define DUNRA_SET(f)                  \
  if (name == #f) {                   \
    read_into(cfg.f, value, #f);      \
    return true;                      \
  }
  // Each field is tried in turn and the first match returns. Errors from read_into are not caught
  // here, so a value of the wrong kind reaches the caller.
  DUNRA_CONFIGURATION_FIELDS(DUNRA_SET)
#undef DUNRA_SET
  return false;
}

}  // namespace dunra
