/*
 * Builds and edits the manager's state record: it turns JSON numbers into Number while keeping
 * their integer or float kind, makes fresh channels and states, copies a Configuration in, drops
 * orders, and reads and writes the per-recipe defaults. Most edits take the state by value and
 * return the changed copy, while drop_order changes the state it is given in place.
 */
#include "dunramanager/state.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>

#include "dunralib/formats/number_format.hpp"
#include "dunramanager/state_fields.hpp"

namespace dunra {

Number Number::from_value(const Value& v) {
  // An unsigned value up to the int64 maximum stays an integer. A larger one, such as
  // 18446744073709551615, cannot fit in int64, so it is read as a double instead.
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? Number(static_cast<std::int64_t>(v.get<std::uint64_t>()))
               : Number(v.get<double>());
  if (v.is_number_integer()) return Number(v.get<std::int64_t>());
  return Number(v.get<double>());
}

bool Number::same_as(const Number& o) const {
  // An integer 5 and a float 5.0 differ here, because the state file writes them differently.
  if (is_integer() != o.is_integer()) return false;
  if (is_integer()) return integer() == o.integer();
  const double a = value(), b = o.value();
  return a == b || (std::isnan(a) && std::isnan(b));
}

ChannelControl new_channel_control(std::string path_to, std::string path_from) {
  ChannelControl c;
  c.path_to = std::move(path_to);
  c.path_from = std::move(path_from);
  return c;
}

ManagerState new_manager_state(std::string dis_man_dir, std::string man_dis_dir) {
  ManagerState s;
  s.settings.dis_man_dir = std::move(dis_man_dir);
  s.settings.man_dis_dir = std::move(man_dis_dir);
  return s;
}

ManagerState _apply_config_to_manager_state(ManagerState state, const Configuration& cfg) {
  // Settings is a base of Configuration, so this assignment keeps only the settings part. The
  // channels are copied separately on the next line.
  state.settings = cfg;
  state.channels_control = cfg.channels_control;
  return state;
}

void drop_order(ManagerState& state, const std::string& id) {
  state.order_params.erase(id);
  // std::erase removes every occurrence of the id from the queue, not only the first.
  std::erase(state.queue, id);
}

ManagerState set_default_for_recipe(ManagerState state, const std::string& recipe,
                                    const std::string& field, const Value& value) {
  // A loaded state may hold something other than an object here; it is replaced before the recipe
  // is indexed.
  if (!state.defaults_by_recipe.is_object()) state.defaults_by_recipe = Value::object();
  Value& entry = state.defaults_by_recipe[recipe];
  if (!entry.is_object()) entry = Value::object();
  entry[field] = value;
  return state;
}

const Value& recipe_defaults(const ManagerState& state, const Value& number) {
  // Static, so the returned reference stays valid after the call.
  static const Value kNull;
  // An integer 12 is looked up under the key that format_int gives it. A float such as 12.0, a
  // null or any other kind answers null rather than matching "12".
  std::string key;
  if (number.is_string())
    key = number.get<std::string>();
  else if (number.is_number_integer())
    key = format_int(number.get<std::int64_t>());
  else
    return kNull;
  if (!state.defaults_by_recipe.is_object()) return kNull;
  const auto it = state.defaults_by_recipe.find(key);
  return it == state.defaults_by_recipe.end() || !it->is_object() ? kNull : *it;
}

ManagerState manager_remove_solids_corrections(ManagerState state) {
  spdlog::info("removing legacy solids corrections");
  if (state.defaults_by_recipe.is_object())
    for (auto& [recipe, defaults] : state.defaults_by_recipe.items())
      if (defaults.is_object()) defaults.erase("solids_correction");
  return state;
}

}  // namespace dunra
