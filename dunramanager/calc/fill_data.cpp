/*
 * Builds the order dialog's data map for one queued order without changing the state.
 * get_fill_data first merges the dialog's input with the order's and the state's values through
 * values_in_use, where given filters each input key by its kind. It then fixes or computes the
 * batch split and computes one set of batch materials at the multiplier of the display unit. Those
 * materials become dry rows (dry_row, ordered by type_rank) and water rows with a total row. The
 * summary texts, the problems and warnings, checked on a copy of the order, and the enabled
 * buttons follow last.
 */
#include "dunramanager/calc/fill_data.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/json_text.hpp"
#include "dunramanager/calc/batch_request.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/calc/capacity.hpp"
#include "dunramanager/calc/channel_selection.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/calc/water.hpp"

namespace dunra {
namespace {

// An absent value becomes null in the answer, so the page can tell an unknown number from zero.
Value opt_double(const std::optional<double>& x) { return x ? Value(*x) : Value(nullptr); }

// ---- the dialog's input ----

bool is_number(const Value& v) { return v.is_number(); }
// Check boxes may arrive as true/false or as 1/0.
bool is_flag(const Value& v) { return v.is_boolean() || v.is_number(); }
bool is_text(const Value& v) { return v.is_string(); }
// An empty list passes, since all_of on no elements is true, so a given empty list overrides the
// recipe's defaults with no banned waters.
bool is_names(const Value& v) {
  return v.is_array() &&
         std::all_of(v.begin(), v.end(), [](const Value& n) { return n.is_string(); });
}

// Expects a value that passed is_flag: any non-zero number counts as true, so 2 gives true and 0
// gives false.
bool flag_of(const Value& v) {
  return v.is_boolean() ? v.get<bool>() : v.get<double>() != 0.0;
}

// The input's value under `key` when given (present and not null) and of
// the kind `ok` accepts. A given value of another kind is refused, as the
// dialog's result refuses it: logged, and the order's or the state's value
// is used. Any page may send anything, and the dialog must still show.
const Value* given(const Value& input, const char* key, bool (*ok)(const Value&),
                   const char* kind) {
  // Input that is not a map gives nothing, so every value falls back to the order or the state.
  if (!input.is_object()) return nullptr;
  const auto it = input.find(key);
  // A key holding null counts as not given, the same as a missing key.
  if (it == input.end() || it->is_null()) return nullptr;
  if (!ok(*it)) {
    spdlog::warn("get_fill_data: refusing input {} = {} (not {})", key, log_json_text(*it), kind);
    return nullptr;
  }
  return &*it;
}

// The values the dialog computes with: typed ones first, else the order's,
// else the state's.
struct InUse {
  Value override_limit = nullptr;
  std::optional<double> limit;  // L
  bool uneven = false;
  bool continuous = false;
  std::optional<OrUnknown<CorrectionMode>> correction_mode;
  double water_correction = 0.0;
  Value water_temperature = nullptr;
  bool recycled_water_disabled = false;
  std::optional<std::vector<std::string>> banned_waters;
  Value batch_moisture = nullptr;
  Value solids_correction = nullptr;
  Value display_mode;  // as asked: step 8 takes anything but the three as "recipe"
};

// Each value takes the first source that has it: the input when given and of the right kind, then
// the order, then the state's settings or channels. For example, input {"uneven_batches": 1} makes
// uneven true whatever the order holds.
InUse values_in_use(const ManagerState& state, const OrderParameters& o, const Value& input) {
  InUse u;
  const Value* v = given(input, "batch_volume_limit_override", is_number, "a number");
  u.override_limit = v ? *v : to_value(o.batch_volume_limit_override);
  // L is derived from the recipe, the mixer's volume and the override chosen above, so a typed
  // override changes the limit and therefore the split. It may stay absent, which get_fill_data
  // refuses.
  u.limit = calc_batch_volume_limit(o._recipe.record(), get_mixer_volume(state.plant->structure()),
                                    number_of(u.override_limit));

  v = given(input, "uneven_batches", is_flag, "a flag");
  u.uneven = v ? flag_of(*v) : o.uneven_batches;
  v = given(input, "continuous_mode", is_flag, "a flag");
  // Without input or an order value, the plant's setting decides.
  u.continuous =
      v ? flag_of(*v) : o.continuous_mode.value_or(state.settings.continuous_mode_enabled);
  v = given(input, "batch_correction", is_text, "a text");
  // A given text goes through OrUnknown's from_text; any value that is not text falls back to the
  // order's mode.
  u.correction_mode = v ? OrUnknown<CorrectionMode>::from_text(v->get_ref<const std::string&>())
                        : o.batch_correction;
  v = given(input, "water_correction", is_number, "a number");
  // Without a typed number the operator's correction comes from get_water_correction_op on the
  // state and the order.
  u.water_correction = v ? v->get<double>() : get_water_correction_op(state, o);

  // A given null is the operator clearing the target temperature.
  if (input.is_object() && input.contains("water_temperature") &&
      input.at("water_temperature").is_null()) {
    u.water_temperature = nullptr;
  } else if ((v = given(input, "water_temperature", is_number, "a number"))) {
    u.water_temperature = *v;
  } else {
    u.water_temperature = to_value(o.water_temperature);
  }

  v = given(input, "recycled_water_disabled", is_flag, "a flag");
  // A typed flag wins; otherwise any channel with recycled water disabled disables it, and with no
  // channels it stays false.
  if (v) {
    u.recycled_water_disabled = flag_of(*v);
  } else {
    for (const auto& [name, ch] : state.channels_control)
      u.recycled_water_disabled = u.recycled_water_disabled || ch._recycled_water_disabled;
  }

  // The recipe's defaults, found by the recipe's Number, supply the banned waters, batch moisture
  // and solids correction when the input has none.
  const Value& defaults = recipe_defaults(state, (*o._recipe)["Number"]);
  if ((v = given(input, "banned_waters", is_names, "a list of names"))) {
    u.banned_waters = v->get<std::vector<std::string>>();
  } else if (const Value& d = member(defaults, "banned_waters"); d.is_array()) {
    std::vector<std::string> names;
    for (const auto& n : d)
      if (n.is_string()) names.push_back(n.get<std::string>());
    u.banned_waters = std::move(names);
  }
  v = given(input, "batch_moisture", is_number, "a number");
  u.batch_moisture = v ? *v : member(defaults, "batch_moisture");
  v = given(input, "solids_correction", is_number, "a number");
  u.solids_correction = v ? *v : member(defaults, "solids_correction");
  // Any display mode is taken here; step 8 logs and replaces an unknown one.
  const Value& mode = member(input, "display_mode");
  // Only a missing or null mode falls back to the state's current mode; a value of any other kind
  // is kept as it came.
  u.display_mode = mode.is_null() ? Value(state.display_mode.text()) : mode;
  return u;
}

// ---- rows of the material table ----

int type_rank(const std::string& type) {
  // Orders the dry rows as Aggregate, Cement, Addition, Admixture, then any other type at rank 4;
  // the stable sort keeps the materials' own order within a rank.
  if (type == "Aggregate") return 0;
  if (type == "Cement") return 1;
  if (type == "Addition") return 2;
  if (type == "Admixture") return 3;
  return 4;
}

// Aggregates get letter K, admixtures P and every other dry type C, each with its own background
// colour; the three texts show two decimals.
Value dry_row(const Value& m) {
  const std::string type = text_at(m, "_type");
  Value row = Value::object();
  row["_type"] = member(m, "_type");
  row["letter"] = type == "Aggregate" ? "K" : type == "Admixture" ? "P" : "C";
  row["silo"] = member(m, "Silo_Major");
  row["delay"] = member(m, "Delay");
  row["name"] = member(m, "Name");
  row["weight_dry"] = member(m, "_weight_dry");
  row["moisture"] = member(m, "Humidity");
  row["moisture_internal"] = member(m, "Internal_Humidity");
  row["weight"] = member(m, "Weight");
  row["bck"] = type == "Aggregate" ? "#ffddaa" : type == "Admixture" ? "#ffbbcc" : "#dddddd";
  row["weight_dry_str"] = fmt_decimal("%0.2f", member(m, "_weight_dry"));
  row["moisture_str"] = fmt_decimal("%0.2f", member(m, "Humidity"));
  row["weight_str"] = fmt_decimal("%0.2f", member(m, "Weight"));
  return row;
}

}  // namespace

// Steps, in the order the keys are filled:
//  1. no state / no input / no such order: an empty map, logged as an error;
//  2. the values in use (values_in_use);
//  3. the split of the order's Volume by L;
//  4. the first keys, 5-6. the split texts, 7. flush water and densities,
//  8. the display unit, 9. its multiplier, 10. the batch without error
//  correction in that unit, 11-12. the table rows, 13-14. water sum and
//  volume weight, 15. the next batch, 16. the summary in the display unit,
//  17-18. the texts, 19. problems and warnings on a copy of the order,
//  20. the buttons.
Value get_fill_data(const ManagerState* state, const std::string& id, const Value* input) {
  // Each of the three missing inputs answers an empty map rather than throwing, so the dialog gets
  // no data instead of a server error.
  if (!state) {
    spdlog::error("the_manager: input_data is None!");
    return Value::object();
  }
  if (!input) {
    spdlog::error("get_fill_data: input_data is None!");
    return Value::object();
  }
  const auto found = state->order_params.find(id);
  if (found == state->order_params.end()) {
    spdlog::error("get_fill_data: order_params for {} is None - this is weird!", id);
    return Value::object();
  }
  const ManagerState& s = *state;
  const OrderParameters& o = found->second;
  const Value& recipe = o._recipe.record();

  // 2-3.
  const InUse u = values_in_use(s, o, *input);
  // The limit is checked before the Volume, so an order missing both reports the limit.
  if (!u.limit) throw Error(fmt::format("get_fill_data: no batch volume limit for order {}", id));
  const auto volume = o._order->volume();
  if (!volume) throw Error(fmt::format("get_fill_data: order {} has no Volume", id));
  // Once batches of the order were sent, its split stays as it was fixed
  // (a confirm keeps it): the dialog shows that one, not one of its values.
  const bool split_fixed = !o.batches_sent.empty() && o.batch_count.has_value();
  Value split;
  if (split_fixed) {
    split = Value::object();
    split["batch_count"] = *o.batch_count;
    split["batch_volume"] = to_value(o.batch_volume);
    split["batch_volume_last"] = to_value(o.batch_volume_last);
  } else {
    // Otherwise the order's Volume is split by L with the continuous and uneven flags in use.
    split = to_value(calc_batch_volume_etc(*volume, u.continuous, u.uneven, u.limit));
  }
  const Value& n_value = member(split, "batch_count");
  // The count is used only when it is an integer; any other kind leaves it absent for the texts
  // and the problem check.
  const std::optional<std::int64_t> n =
      n_value.is_number_integer() ? std::optional(n_value.get<std::int64_t>()) : std::nullopt;
  const auto b = number_at(split, "batch_volume");
  const auto l = number_at(split, "batch_volume_last");

  // 4.
  Value out = Value::object();
  // Reflects only whether the order stores a count, not whether batches were sent.
  out["_batches_fixed"] = o.batch_count ? 1 : 0;
  out["display_mode"] = u.display_mode;
  out["batch_correction"] = u.correction_mode ? Value(u.correction_mode->text()) : Value(nullptr);
  out["batch_volume_limit_override"] = u.override_limit;
  out["batch_count"] = member(split, "batch_count");
  out["batch_volume"] = member(split, "batch_volume");
  out["batch_volume_last"] = member(split, "batch_volume_last");
  out["uneven_batches"] = u.uneven;
  out["continuous_mode"] = u.continuous;
  out["water_correction"] = u.water_correction;
  out["water_temperature"] = u.water_temperature;
  out["solids_correction"] = u.solids_correction;
  out["order"] = o._order.record();
  out["recipe"] = recipe;
  out["legacy_water"] = s.settings.legacy_water;
  out["continuous_mode_enabled"] = s.settings.continuous_mode_enabled;
  out["batch_moisture_adjustment_limit_ratio"] =
      s.settings.batch_moisture_adjustment_limit_ratio.to_value();
  if (u.banned_waters) {
    Value names = Value::array();
    for (const auto& w : *u.banned_waters) names.push_back(w);
    out["banned_waters"] = std::move(names);
  } else {
    out["banned_waters"] = nullptr;
  }

  // 5-6.
  out["batch_volume_str"] = fmt_decimal("%0.2f", b) + (l ? fmt_decimal(" (%0.2f)", l) : "");
  // With a last batch of another size, one of the n batches is that last one. Example: n 3, b 3.0,
  // l 2.0, Volume 8 gives "2 x 3.00 + 2.00 -> 8.00"; an unknown n leaves the count text empty.
  const std::string full = n ? std::to_string(l ? *n - 1 : *n) : std::string();
  out["batches_str"] = full + " x " + fmt_decimal("%0.2f", b) + (l ? fmt_decimal(" + %0.2f", l) : "") +
                       " -> " + fmt_decimal("%0.2f", volume);

  // 7.
  const double flush = get_flush_water(o._recipe->view(s.plant->placement_index()), *s.plant);
  const std::optional<double> target =
      u.water_temperature.is_number() ? std::optional(u.water_temperature.get<double>()) : std::nullopt;
  const OrderBatchSettings order{.water_correction = u.water_correction,
                                 .solids_correction = number_of(u.solids_correction),
                                 .target_temperature = target,
                                 .recycled_water_disabled = u.recycled_water_disabled,
                                 .banned_waters = u.banned_waters};
  // Builds the batch inputs for a given volume scale, so the same order settings serve both the
  // density lookup and the material computation.
  auto inputs_at = [&](double v) { return batch_inputs(plant_context(s), *o._recipe, v, order); };
  // The densities of the water silos are taken from the inputs at a scale of 1.0 and only used for
  // the water rows.
  const SiloDensities& densities = water_densities_for(inputs_at(1.0));

  // 8-9.
  const bool mode_is_text = u.display_mode.is_string();
  std::optional<DisplayMode> mode =
      mode_is_text ? enum_from_text<DisplayMode>(u.display_mode.get_ref<const std::string&>())
                   : std::nullopt;
  // Covers both an unknown text and a value that is not text; the answer's display_mode keeps what
  // was asked.
  if (!mode) {
    spdlog::error("unknown display mode {}, setting to 'recipe'",
                  mode_is_text ? u.display_mode.get<std::string>() : log_json_text(u.display_mode));
    mode = DisplayMode::kRecipe;
  }
  std::optional<double> mult;
  std::optional<double> flush_disp;
  // The multiplier is the volume the materials are computed for: 1 in recipe mode, b in batch
  // mode, the order's Volume in order mode. Flush water follows: with flush 20 and b 2.5, recipe
  // mode shows 8.0 and order mode with n 4 shows 80; a zero or absent divisor or count leaves it
  // null.
  switch (*mode) {
    case DisplayMode::kRecipe:
      mult = 1.0;
      if (b && *b != 0) flush_disp = flush / *b;
      break;
    case DisplayMode::kBatch:
      mult = b;
      flush_disp = flush;
      break;
    case DisplayMode::kOrder:
      mult = volume;
      if (n && *n != 0) flush_disp = flush * static_cast<double>(*n);
      break;
  }
  out["flush_water_disp"] = opt_double(flush_disp);
  // Without a non-zero multiplier no materials are computed, more_data stays empty and the scaled
  // summary keys are left out.
  const bool has_mult = mult && *mult != 0;

  // 10.
  Value materials = Value::array();
  Value more_data = Value::object();
  if (has_mult) {
    BatchMaterials batch = to_value(gen_next_batch_request_materials(inputs_at(*mult)));
    materials = std::move(batch.materials);
    more_data = std::move(batch.more_data);
  }
  out["br_mats"] = materials;
  out["more_data"] = more_data;

  // 11.
  std::vector<const Value*> dry;
  std::vector<const Value*> waters;
  // Water materials go to their own rows; everything else is a dry row.
  for (const auto& m : materials) (text_at(m, "_type") == "Water" ? waters : dry).push_back(&m);
  std::stable_sort(dry.begin(), dry.end(), [](const Value* x, const Value* y) {
    return type_rank(text_at(*x, "_type")) < type_rank(text_at(*y, "_type"));
  });
  Value rows = Value::array();
  for (const Value* m : dry) rows.push_back(dry_row(*m));
  out["table_rows"] = std::move(rows);

  // 12-13.
  const char* temp_pattern = s.settings.legacy_water ? "%0.2f" : "%0.1f";
  double water_sum = 0.0;
  Value water_rows = Value::array();
  for (const Value* w : waters) {
    const Value& m = *w;
    water_sum += number_at(m, "Weight").value_or(0.0);
    const std::string name = text_at(m, "Name");
    const std::string silo = text_at(m, "_silo");
    std::optional<double> temp;
    // A temperature is shown only when the water names a silo with a reading; otherwise it is
    // null.
    if (const auto t = s.readings.temperatures.find(silo);
        !silo.empty() && t != s.readings.temperatures.end())
      temp = t->second;
    double density_cur = 1.0;
    // A silo without a known density counts as 1.0; the second value of the pair is the current
    // density.
    if (const auto d = densities.find(silo); !silo.empty() && d != densities.end())
      density_cur = d->second.second;

    Value row = Value::object();
    row["_type"] = "Water";
    // Banned is matched by the material's Name against the list in use.
    row["is_banned"] = u.banned_waters && std::find(u.banned_waters->begin(), u.banned_waters->end(),
                                                    name) != u.banned_waters->end();
    row["letter"] = "V";
    row["silo"] = member(m, "Silo_Major");
    row["delay"] = member(m, "Delay");
    row["name"] = member(m, "Name");
    row["weight_orig"] = member(m, "_weight_orig");
    row["temp"] = opt_double(temp);
    row["weight"] = member(m, "Weight");
    row["density_cur"] = density_cur;
    row["_liquids"] = member(m, "_liquids");
    row["_solids"] = member(m, "_solids");
    row["bck"] = "#bbeeff";
    row["weight_orig_str"] = fmt_decimal("%0.2f", member(m, "_weight_orig"));
    row["density_cur_str"] = fmt_decimal("%0.2f", density_cur);
    row["temp_str"] = fmt_decimal(temp_pattern, temp);
    row["weight_str"] = fmt_decimal("%0.2f", member(m, "Weight"));
    water_rows.push_back(std::move(row));
  }
  // The total row is appended last; its weight sums the water rows' Weight, missing weights
  // counting 0.
  Value total = Value::object();
  total["temp"] = member(more_data, "water_final_temperature");
  total["weight"] = water_sum;
  total["_liquids"] = member(more_data, "water_final_liquids");
  total["_solids"] = member(more_data, "water_final_solids");
  total["bck"] = "#bbeeff";
  total["temp_str"] = fmt_decimal(temp_pattern, member(more_data, "water_final_temperature"));
  total["weight_str"] = fmt_decimal("%0.2f", water_sum);
  water_rows.push_back(std::move(total));
  out["table_rows_waters"] = std::move(water_rows);
  out["water_sum_corr"] = water_sum;

  // 14.
  double volume_weight = 0.0;
  // Sums the recipe's named non-water weights as stored in the recipe and adds the water per unit
  // of the multiplier. Example: dry 2000 and water 450 in batch mode with b 2.5 give 2000 + 180 =
  // 2180.
  for (const auto& m : materials_of(recipe))
    if (text_at(m, "_type") != "Water" && !text_at(m, "Name").empty())
      volume_weight += number_at(m, "Weight").value_or(0.0);
  if (has_mult) volume_weight += water_sum / *mult;
  out["volume_weight"] = volume_weight;

  // 15.
  const auto not_sent = get_batches_not_sent(n, o.batches_sent);
  out["batch_next"] = not_sent.empty() ? Value(nullptr) : Value(*not_sent.begin());

  // 16.
  if (has_mult) {
    // Each value of more_data is scaled by the multiplier; a missing or non-numeric one gives
    // null.
    for (const char* key : {"batch_water", "batch_water_corr", "water_in_aggregates",
                            "water_in_admixtures", "batch_water_reduced", "solids_corrected"}) {
      const auto x = number_at(more_data, key);
      out[std::string("more_data_") + key + "_mult"] = x ? Value(*x * *mult) : Value(nullptr);
    }
  }

  // 17.
  out["batch_moisture"] = u.batch_moisture;
  out["more_data_water_to_cement_ratio"] = member(more_data, "water_to_cement_ratio");

  // 18.
  auto text2 = [&](const char* key, const Value& v) { out[key] = fmt_decimal("%0.2f", v); };
  text2("order_volume_str", (*o._order)["Volume"]);
  text2("k_ratio_str", member(recipe, "K_ratio"));
  text2("more_data_water_to_cement_ratio_str", member(more_data, "water_to_cement_ratio"));
  text2("volume_weight_str", volume_weight);
  text2("more_data_water_in_aggregates_mult_str", member(out, "more_data_water_in_aggregates_mult"));
  text2("more_data_water_in_admixtures_mult_str", member(out, "more_data_water_in_admixtures_mult"));
  text2("more_data_batch_water_mult_str", member(out, "more_data_batch_water_mult"));
  text2("flush_water_disp_str", opt_double(flush_disp));
  text2("more_data_solids_corrected_mult_str", member(out, "more_data_solids_corrected_mult"));
  text2("water_final_solids_str", member(more_data, "water_final_solids"));

  // 19. The stored order is a published snapshot: check a copy.
  OrderParameters copy = o;
  copy.batch_count = n;
  copy.batch_volume = b ? std::optional<Number>(*b) : std::nullopt;
  copy.batch_volume_last = l ? std::optional<Number>(*l) : std::nullopt;
  copy.water_correction = Number(u.water_correction);
  const ProblemsAndWarnings pw = find_problems_and_warnings(
      plant_context(s), copy, recipe_defaults(s, (*o._recipe)["Number"]), order, b);
  Value problems = Value::array();
  for (const auto& p : pw.problems) problems.push_back(p);
  Value warnings = Value::array();
  for (const auto& w : pw.warnings) warnings.push_back(w);
  out["problems"] = problems;
  out["warnings"] = std::move(warnings);

  // 20.
  bool produce = false, ret = false, del = false;
  // Without a state the order may be produced or deleted; in production or deletion it may only be
  // returned; when ready it may be returned or deleted; any other state enables nothing.
  if (!copy.state) {
    produce = del = true;
  } else if (*copy.state == OrderState::kProduction || *copy.state == OrderState::kDelete) {
    ret = true;
  } else if (*copy.state == OrderState::kReady) {
    ret = del = true;
  }
  const std::set<std::int64_t> sent(copy.batches_sent.begin(), copy.batches_sent.end());
  const std::set<std::int64_t> completed(copy.batches_completed.begin(), copy.batches_completed.end());
  // When a known count has no batch left to send, there is nothing to produce or return.
  if (n && not_sent.empty()) produce = ret = false;
  // Batches sent but not completed are in the plant, whatever split the
  // dialog's values give: deleting the order now would lose them.
  if (sent != completed) {
    del = false;
    out["delete_info"] = "{batches_still_in_progress}";
  }
  // Any problem disables production.
  if (!problems.empty()) produce = false;
  if (split_fixed) out["split_info"] = "{split_fixed}";
  // A paused channel disables production, shown with its own info text.
  if (!get_paused_channels(s.channels_control).empty()) {
    produce = false;
    out["produce_info"] = "{system_paused}";
  }
  Value buttons = Value::array();
  if (produce) buttons.push_back("produce");
  if (ret) buttons.push_back("return");
  if (del) buttons.push_back("delete");
  out["enabled_buttons"] = std::move(buttons);
  return out;
}

}  // namespace dunra
