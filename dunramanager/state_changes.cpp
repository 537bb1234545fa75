/*
 * Decides whether two states differ in the ways that matter: in their saved fields, in the private
 * fields the log shows, and in the part of the state the order checks read. Comparison follows the
 * saved text, so an integer and a float of equal value differ, NaN equals NaN and 0.0 differs from
 * -0.0. Overloads of same walk the records field by field through the field lists of
 * state_fields.hpp, so a field added to those lists is compared once its type has an overload.
 * check_world_of builds a trimmed state that holds only what the checks read.
 */
#include "dunramanager/state_changes.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "dunramanager/state_fields.hpp"

namespace dunra {

namespace {

// ---- comparison as the saved text shows it ---------------------------------

bool same_double(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  // The sign is compared too, so 0.0 and -0.0 differ even though == holds for them.
  return x == y && std::signbit(x) == std::signbit(y);
}

// Every overload is declared before the container templates, so that lookup inside those templates
// sees them all, including nested cases such as an optional of a vector of Number.
bool same(const Value& a, const Value& b);
bool same(bool a, bool b) {
  return a == b;
}
bool same(const std::string& a, const std::string& b) {
  return a == b;
}
bool same(std::int64_t a, std::int64_t b) {
  return a == b;
}
template <class E>
bool same(const OrUnknown<E>& a, const OrUnknown<E>& b) {
  return a == b;
}
// An integer 5 and a float 5.0 are not the same, matching how the state file would write them.
bool same(const Number& a, const Number& b) {
  if (a.is_integer() != b.is_integer()) return false;
  return a.is_integer() ? a.integer() == b.integer() : same_double(a.value(), b.value());
}
bool same(const ChannelControl& a, const ChannelControl& b);
template <class T>
bool same(const SharedRecord<T>& a, const SharedRecord<T>& b);
bool same(const OrderParameters& a, const OrderParameters& b);
bool same(const ConsistencyPair& a, const ConsistencyPair& b);
bool same(const OutboxStep& a, const OutboxStep& b);
bool same(const OutboxJob& a, const OutboxJob& b);
bool same(double a, double b) {
  return same_double(a, b);
}
template <class A, class B>
bool same(const std::pair<A, B>& a, const std::pair<A, B>& b) {
  return same(a.first, b.first) && same(a.second, b.second);
}
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
template <class T>
bool same(const Dict<T>& a, const Dict<T>& b);
template <class K, class T>
bool same(const std::map<K, T>& a, const std::map<K, T>& b);

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  // Two empty optionals are the same; an empty one never matches a filled one.
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}
template <class T>
bool same(const Dict<T>& a, const Dict<T>& b) {
  if (a.size() != b.size()) return false;
  // Entries are compared pairwise in insertion order. The same keys inserted in a different order
  // therefore compare as different.
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !same(i->second, j->second)) return false;
  return true;
}
template <class K, class T>
bool same(const std::map<K, T>& a, const std::map<K, T>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !same(i->second, j->second)) return false;
  return true;
}

bool same(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    // An integer and a float never match, even at equal value: 5 and 5.0 differ.
    if (a.is_number_float() || b.is_number_float())
      return a.is_number_float() && b.is_number_float() &&
             same_double(a.get<double>(), b.get<double>());
    return a == b;  // signed and unsigned integers compare by value, as their digits do
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    const auto& ao = a.get_ref<const Value::object_t&>();
    const auto& bo = b.get_ref<const Value::object_t&>();
    // Object members are compared pairwise in iteration order, first the key and then the value,
    // recursively.
    for (auto i = ao.begin(), j = bo.begin(); i != ao.end(); ++i, ++j)
      if (i->first != j->first || !same(i->second, j->second)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;  // null, boolean, text, binary
}

// An order's records are shared from intake on: the pointer answers at once.
template <class T>
bool same(const SharedRecord<T>& a, const SharedRecord<T>& b) {
  return a.shares(b) || same(a.record(), b.record());
}

bool same(const ConsistencyPair& a, const ConsistencyPair& b) {
  return same(a.consistency, b.consistency) && same(a.time, b.time);
}

bool same(const OutboxStep& a, const OutboxStep& b) {
  return a.op == b.op && a.from == b.from && a.to == b.to && same(a.line, b.line) &&
         same(a.seconds, b.seconds) && a.retry == b.retry;
}

bool same(const OutboxJob& a, const OutboxJob& b) {
  // _replayed is not compared, so a job loaded from the state file equals the same job recorded
  // live.
  return a.kind == b.kind && a.what == b.what && same(a.steps, b.steps);
}

bool same(const ChannelControl& a, const ChannelControl& b) {
// Expands to one check per field named in the channel field list and answers false at the first
// difference.
#define DUNRA_SAME(f) \
  if (!same(a.f, b.f)) return false;
  DUNRA_CHANNEL_CONTROL_FIELDS(DUNRA_SAME)
#undef DUNRA_SAME
  return true;
}

bool same(const OrderParameters& a, const OrderParameters& b) {
#define DUNRA_SAME(f) \
  if (!same(a.f, b.f)) return false;
  DUNRA_ORDER_PARAMETERS_FIELDS(DUNRA_SAME)
#undef DUNRA_SAME
  return true;
}

}  // namespace

// Only public fields are compared. Private ones such as plant and readings never make two states
// differ here.
bool same_saved_fields(const ManagerState& a, const ManagerState& b) {
#define DUNRA_SAME(name, f) \
  if (!same(a.f, b.f)) return false;
  DUNRA_MANAGER_STATE_PUBLIC_FIELDS(DUNRA_SAME)
#undef DUNRA_SAME
  return true;
}

// State fields the order checks never read: the other orders, the channels
// (a check is given its channel's recycled-water flag), the queue's order,
// the dispatch listing, the consistency history, what the screen shows and
// the loop's own check times.
static bool outside_check_world(std::string_view field) {
  // These names must match the names the field-list macros stringify; a name that matches none
  // excludes nothing.
  static constexpr std::string_view kOutside[] = {"queue",
                                                  "order_params",
                                                  "channels_control",
                                                  "dispatch_files_seen",
                                                  "consistency_history_by_recipe_and_volume",
                                                  "display_mode",
                                                  "outbox",
                                                  "_t_last_check"};
  return std::find(std::begin(kOutside), std::end(kOutside), field) != std::end(kOutside);
}

// One snapshot is the same as itself; two loads of the same files compare by
// their contents.
bool same(const PlantPtr& a, const PlantPtr& b) {
  // Copies of one pointer answer at once. Two separate loads are compared by structure, placements
  // and silo-to-bin wiring.
  if (a == b) return true;
  return same(a->structure(), b->structure()) && same(a->placements(), b->placements()) &&
         same(a->silo_to_bin(), b->silo_to_bin());
}

bool same_shown_private_fields(const ManagerState& a, const ManagerState& b) {
  if (!same(a.plant, b.plant)) return false;
#define DUNRA_SAME(name, f) \
  if (std::string_view(#name) != "_t_last_check" && !same(a.f, b.f)) return false;
  DUNRA_MANAGER_STATE_PRIVATE_FIELDS(DUNRA_SAME)
#undef DUNRA_SAME
  return true;
}

bool same_check_world(const ManagerState& a, const ManagerState& b) {
  // The plant is compared on its own, ahead of the two field lists.
  if (!same(a.plant, b.plant)) return false;
#define DUNRA_SAME(name, f) \
  if (!outside_check_world(#name) && !same(a.f, b.f)) return false;
  DUNRA_MANAGER_STATE_PUBLIC_FIELDS(DUNRA_SAME)
#undef DUNRA_SAME
#define DUNRA_SAME(name, f) \
  if (!outside_check_world(#name) && !same(a.f, b.f)) return false;
  DUNRA_MANAGER_STATE_PRIVATE_FIELDS(DUNRA_SAME)
#undef DUNRA_SAME
  return true;
}

ManagerState check_world_of(const ManagerState& s) {
  // Fields outside the check world keep their defaults in w, so two results of this function
  // compare equal on them.
  ManagerState w;
#define DUNRA_COPY(name, f) \
  if (!outside_check_world(#name)) w.f = s.f;
  DUNRA_MANAGER_STATE_PUBLIC_FIELDS(DUNRA_COPY)
#undef DUNRA_COPY
  w.plant = s.plant;
  w.settings._take_moistures_from_silos = s.settings._take_moistures_from_silos;
  // The private fields are copied one by one; _t_last_check is left at its default.
  w.readings = s.readings;
  w._parameters_hjson_mod_t = s._parameters_hjson_mod_t;
  w._parameters_ini_mod_t = s._parameters_ini_mod_t;
  w._placement_ini_mod_t = s._placement_ini_mod_t;
  return w;
}

bool same_check_inputs(const OrderParameters& a, const OrderParameters& b) {
// problems and warnings are skipped, so two parameter records that differ only in those lists
// count as having the same check inputs.
#define DUNRA_SAME(f)                                                                              \
  if (std::string_view(#f) != "problems" && std::string_view(#f) != "warnings" && !same(a.f, b.f)) \
    return false;
  DUNRA_ORDER_PARAMETERS_FIELDS(DUNRA_SAME)
#undef DUNRA_SAME
  return true;
}

}  // namespace dunra
