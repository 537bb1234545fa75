/*
 * Builds the material records of one mixer batch and the corrections around them.
 * gen_next_batch_request_materials makes one record per named dry recipe material through
 * dry_material_record and appends the water records of calc_batch_waters. WaterDelayRule then
 * gives silo-dosed waters the recipe's greatest water delay, and the final water values are worked
 * out from the waters' weights and silos. The same WaterDelayRule also serves the exchange-record
 * form of that delay rule. gen_next_batch_request_materials_cor turns an order's recorded errors
 * into per-key kilograms, which apply_material_error_correction adds to the weights;
 * fix_same_bin_but_different_delay evens out delays per container.
 */
#include "dunramanager/calc/batch_request.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "dunralib/formats/error.hpp"
#include "dunralib/plant/placements.hpp"
#include "dunralib/formats/records.hpp"
#include "dunramanager/calc/batch_sizing.hpp"
#include "dunramanager/calc/lookups.hpp"
#include "dunramanager/calc/record_fields.hpp"
#include "dunramanager/calc/recipe_view.hpp"

namespace dunra {
namespace {

// The material class of an exchange record: its `_type`, else the class its
// key begins with (records read back from a file may lack `_type`).
std::string class_of(const Value& m) {
  // Without a `_type`, the first class in material_classes() that the key begins with wins, so
  // that list's order decides between overlapping prefixes; empty when neither field gives a
  // class.
  std::string t = text_at(m, "_type");
  if (!t.empty()) return t;
  const std::string key = text_at(m, "_k_orig");
  for (const auto& c : material_classes())
    if (key.starts_with(c)) return c;
  return {};
}

// The silo class of a material type; nullptr when it has none.
const std::string* silo_class_ptr(std::string_view type) {
  // The pointer refers into the map that subtype_to_type returns, found by the type's text.
  const auto& table = subtype_to_type();
  const auto it = table.find(type);
  return it == table.end() ? nullptr : &it->second;
}

std::optional<std::string> silo_class_of(const std::string& type) {
  const std::string* c = silo_class_ptr(type);
  if (!c) return std::nullopt;
  return *c;
}

// `_weight_dry` is the recipe's per-m3 figure times the batch volume. An aggregate's `Weight` adds
// the moisture: with quirk_internal_moisture on, 1000 kg/m3 at V 1.5 with a 4 % reading and
// `Internal_Humidity` 1 gives 1500 × (100 + 3) / 100 = 1545, while `Humidity` still shows 4.
// Without a recipe weight both stay absent.
BatchRecord dry_material_record(const RecipeMaterial& m, const BatchInputs& in) {
  const std::string* silo = m.silo;
  const std::string* silo_class = silo_class_ptr(m.type);
  // The silo number of the placement; absent when the material has no silo, and then the record
  // has neither `Bin` nor `Silo_Major`.
  const auto n = get_index(silo ? std::optional<std::string>(*silo) : std::nullopt);
  const bool aggregate = m.type == "Aggregate";

  BatchRecord rec;
  rec.kind = aggregate ? BatchRecord::Kind::kAggregate : BatchRecord::Kind::kDry;
  rec.key = m.key;
  rec.type = m.type_value;
  rec.name = m.name;
  rec.long_name = m.long_name;
  rec.placement_long_name = &member(*m.placement, "name_long");
  rec.delay = m.delay;
  // A bin is looked up only when every piece is there: a bin table in the plant, a silo with a
  // non-zero number, a silo class for the type and the silo in the structure.
  if (!in.plant.silo_to_bin().empty() && silo && n && *n != 0 && silo_class &&
      in.plant.structure().contains(*silo)) {
    rec.bin = in.plant.bin_number(*silo_class, *n);
  }
  // `Silo_Major` is set even when no bin was found, so a silo missing from the structure still
  // reports its number.
  rec.silo_major = n;
  rec.silo_minor = &member(*m.placement, "silo_minor");
  rec.internal_humidity = m.internal_humidity;

  const auto recipe_weight = m.weight_number();
  if (recipe_weight) rec.weight_dry = *recipe_weight * in.volume;
  rec.weight = rec.weight_dry;
  if (aggregate) {
    // The moisture of the silo's node; a silo without a reading counts as dry.
    std::optional<double> node_moisture;
    if (n) {
      // Readings are keyed by node name: silo 2 is read as "AggregateSilo2".
      const auto it = in.moistures.find("AggregateSilo" + std::to_string(*n));
      if (it != in.moistures.end()) node_moisture = it->second;
    }
    double moisture = silo ? node_moisture.value_or(0.0) : 0.0;
    // A non-numeric `Internal_Humidity` leaves the reading whole even with the quirk on.
    if (in.quirk_internal_moisture && m.internal_humidity->is_number())
      moisture -= m.internal_humidity->get<double>();
    if (rec.weight_dry) rec.weight = *rec.weight_dry * ((100 + moisture) / 100);
    // `Humidity` is the raw reading, not the quirk-reduced moisture used for the weight.
    if (silo) rec.humidity = node_moisture.value_or(0.0);
  }
  return rec;
}

// What fix_water_delays gives: the greatest `Delay` among the recipe's
// waters, and the keys of its named materials (whose waters keep their own
// delay).
struct WaterDelayRule {
  const Value* delay = &null_value();
  std::vector<std::string_view> named_keys;

  // Named materials of every class count, so a water record carrying such a key keeps its own
  // delay.
  explicit WaterDelayRule(const RecipeView& recipe) {
    std::optional<double> greatest;
    for (const auto& m : recipe.materials) {
      if (!m.name.empty() && m.key->is_string())
        named_keys.emplace_back(m.key->get_ref<const std::string&>());
      if (!m.is("Water") || !m.delay->is_number()) continue;
      const double d = m.delay->get<double>();
      // Strictly greater, so among equal delays the first water's value is kept.
      if (!greatest || d > *greatest) {
        greatest = d;
        delay = m.delay;  // keeps the recipe's integer or float kind
      }
    }
  }
  // Whether a water record with these fields takes the delay: dosed from a
  // silo, no delay of its own, and not a water of the recipe.
  bool applies(bool has_silo, const Value& own_delay, const std::string* key) const {
    // A record without a text key counts as not in the recipe, so the rule may apply to it.
    if (!has_silo || !own_delay.is_null()) return false;
    return !key || std::find(named_keys.begin(), named_keys.end(), *key) == named_keys.end();
  }
};

// rule.delay points into the recipe or at null_value(), not into the rule, so records can keep it
// after the rule is gone; the recipe must outlive them.
void fix_water_delays_in_place(std::vector<BatchRecord>& records, const RecipeView& recipe) {
  const WaterDelayRule rule(recipe);
  for (auto& rec : records) {
    if (!rec.is_water()) continue;
    // A water outside the recipe is judged by its own key, ahead of `_k_orig`.
    const std::string* key = !rec.own_key.empty() ? &rec.own_key
                             : rec.key->is_string() ? &rec.key->get_ref<const std::string&>()
                                                    : nullptr;
    if (rule.applies(rec.silo_major.has_value(), *rec.delay, key)) rec.delay = rule.delay;
  }
}

}  // namespace

Batch gen_next_batch_request_materials(const BatchInputs& in) {
  const RecipeView recipe = in.recipe.view(in.plant.placement_index());
  Batch out;
  out.records.reserve(recipe.materials.size() + 4);
  // Waters come solely from calc_batch_waters; only named non-water materials become records here.
  for (const auto& m : recipe.materials)
    if (m.is_named_dry()) out.records.push_back(dry_material_record(m, in));

  // The legacy densities come with the plant snapshot, made once.
  const SiloDensities& densities = water_densities_for(in);
  WaterBatch waters = calc_batch_waters(in, recipe, densities);
  for (auto& w : waters.records) out.records.push_back(std::move(w));
  // Runs once the waters are appended and touches only water records, so dry records keep their
  // delays.
  fix_water_delays_in_place(out.records, recipe);
  out.water = std::move(waters.summary);

  // An absent water weight counts as 0 kg in the final values.
  std::vector<std::pair<double, const std::string*>> weight_silo;
  for (const auto& r : out.records)
    if (r.is_water()) weight_silo.emplace_back(r.weight.value_or(0.0), r.silo);
  out.water.final_values = water_final_values(weight_silo, in.temperatures, densities);
  return out;
}

// The result refers to the context's members and to `recipe`; `order` is taken by value and its
// banned_waters moved in, so it alone need not outlive the result.
BatchInputs batch_inputs(const PlantContext& ctx, const Recipe& recipe, double volume,
                         OrderBatchSettings order) {
  const Readings& readings = ctx.readings;
  const Settings& settings = ctx.settings;
  return BatchInputs{.recipe = recipe,
                     .volume = volume,
                     .water_correction = order.water_correction,
                     .solids_correction = order.solids_correction,
                     .target_temperature = order.target_temperature,
                     .recycled_water_disabled = order.recycled_water_disabled,
                     .banned_waters = std::move(order.banned_waters),
                     .temperatures = readings.temperatures,
                     .densities = readings.densities,
                     .moistures = readings.moistures,
                     .plant = ctx.plant,
                     .legacy_water = settings.legacy_water,
                     .quirk_internal_moisture = settings.quirk_internal_moisture,
                     .quirk_water_density = settings.quirk_water_density};
}

BatchMaterials to_value(const Batch& batch) {
  return {to_value(batch.records), to_value(batch.water)};
}

Value fix_water_delays(const Value& materials, const Value& recipe) {
  // The argument stays untouched; anything but a list becomes an empty list.
  Value out = materials.is_array() ? materials : Value::array();
  fix_water_delays_in_place(out, recipe);
  return out;
}

void fix_water_delays_in_place(Value& materials, const Value& recipe) {
  if (!materials.is_array()) materials = Value::array();
  // The same rule on exchange records: waters are found by `_type` "Water", silo dosing by a
  // non-null `Silo_Major`, the key by a text `_k_orig`; the new `Delay` is a copy of the recipe
  // value.
  const WaterDelayRule rule(view_recipe(recipe, null_value()));
  for (auto& rec : materials) {
    if (text_view(rec, "_type") != "Water") continue;
    const Value& key = member(rec, "_k_orig");
    if (rule.applies(!member(rec, "Silo_Major").is_null(), member(rec, "Delay"),
                     key.is_string() ? &key.get_ref<const std::string&>() : nullptr))
      rec["Delay"] = *rule.delay;
  }
}

NumberMap gen_next_batch_request_materials_cor(
    const Recipe& recipe, const OrderParameters& params, std::optional<std::int64_t> batch_count,
    const std::optional<OrUnknown<CorrectionMode>>& mode) {
  // Unknown and absent modes are rejected before anything is computed.
  const std::optional<CorrectionMode> known = mode ? mode->known() : std::nullopt;
  if (!known) throw Error("unknown batch_correction " + (mode ? mode->text() : "(absent)"));

  // A missing error map or key counts as no error.
  auto error_of = [](const std::optional<NumberMap>& errors, const std::string& key) {
    if (!errors) return 0.0;
    const auto it = errors->find(key);
    return it == errors->end() ? 0.0 : it->second.value();
  };
  const auto not_sent = get_batches_not_sent(batch_count, params.batches_sent);

  NumberMap cor;
  for (const auto& m : recipe.view().materials) {
    if (!m.is_named_dry()) continue;
    // A non-text key is stored under the empty string, which is also what key_text gives such a
    // record, so apply_material_error_correction finds it again.
    const std::string key = m.key->is_string() ? m.key->get<std::string>() : std::string{};
    double c = 0.0;
    switch (*known) {
      case CorrectionMode::kNone:
        break;
      case CorrectionMode::kNext:
        c = -error_of(params.last_error, key);
        break;
      case CorrectionMode::kRemaining:
        // Example: `total_error` 12 kg, batch_count 5, batches 1 and 2 sent: three remain, so this
        // batch gets -12 / 3 = -4 kg; with none left the whole -12 applies.
        c = -error_of(params.total_error, key);
        if (!not_sent.empty()) c = c / static_cast<double>(not_sent.size());
        break;
    }
    cor[key] = c;
  }
  return cor;
}

void apply_material_error_correction(std::vector<BatchRecord>& records,
                                     const NumberMap& correction) {
  for (auto& rec : records) {
    // A key missing from the map adds 0.
    if (rec.is_water() || !rec.weight) continue;
    const auto it = correction.find(std::string(rec.key_text()));
    const double c = it == correction.end() ? 0.0 : it->second.value();
    // Clamped at zero: 3 kg with a correction of -5 kg becomes 0.
    rec.weight = std::max(*rec.weight + c, 0.0);
  }
}

NumberMap get_error(const Value& batch_request, const Value& batch_evidence) {
  NumberMap errors;
  // emplace keeps the first evidence record of a repeated key.
  std::map<std::string, const Value*> evidence;
  for (const auto& m : materials_of(batch_evidence))
    evidence.emplace(text_at(m, "_k_orig"), &m);

  for (const auto& req : materials_of(batch_request)) {
    const std::string cls = class_of(req);
    if (cls == "Water") continue;
    const auto silo_major = number_at(req, "Silo_Major");
    const auto req_weight = number_at(req, "Weight");
    // Requests not dosed from a silo, or without a numeric weight, get no error entry.
    if (!silo_major || *silo_major == 0 || !req_weight) continue;
    const std::string key = text_at(req, "_k_orig");
    const auto ev = evidence.find(key);
    if (key.empty() || ev == evidence.end()) continue;
    const auto ev_weight = number_at(*ev->second, "Weight");
    if (!ev_weight) continue;

    // Compared dry: a request of 1560 at `Humidity` 4 is 1500 dry, evidence of 1575 at 5 is 1500
    // dry, so the error is 0. Evidence humidity falls back to the request's, then 0; a request
    // without humidity counts as dry.
    if (cls == "Aggregate") {
      const auto req_humidity = number_at(req, "Humidity");
      const double e = number_at(*ev->second, "Humidity").value_or(req_humidity.value_or(0.0));
      const double ev_dry = *ev_weight * 100 / (100 + e);
      const double req_dry = req_humidity ? *req_weight * 100 / (100 + *req_humidity) : *req_weight;
      errors[key] = ev_dry - req_dry;
    } else {
      errors[key] = *ev_weight - *req_weight;
    }
  }
  return errors;
}

Value& fix_same_bin_but_different_delay(Value& materials, const StructureDict& structure) {
  // Anything but a list is returned unchanged.
  if (!materials.is_array()) return materials;
  // Containers in order of first appearance, each with its delay (null when
  // absent), so the debug line lists them as the records meet them.
  std::vector<std::pair<std::string, Value>> container_delay;
  std::vector<std::string> container_of;
  // Looked up afresh each time because emplace_back may move the entries and invalidate an earlier
  // pointer.
  auto slot = [&](const std::string& c) -> Value* {
    for (auto& [name, d] : container_delay)
      if (name == c) return &d;
    return nullptr;
  };

  for (const auto& rec : materials) {
    const auto cls = silo_class_of(class_of(rec));
    const Value major = member(rec, "Silo_Major");
    // Class C with integer major 3 gives "CSilo3"; an unknown class or a non-integer major leaves
    // that part out.
    std::string node = cls.value_or("") + "Silo";
    if (major.is_number_integer()) node += std::to_string(major.get<std::int64_t>());
    const std::string container = _find_last_container_before_mixer(node, structure);
    container_of.push_back(container);

    const Value d = member(rec, "Delay");
    Value* cd = slot(container);
    if (!cd) {
      // The first record of a container sets its delay; a non-numeric delay is stored as null.
      container_delay.emplace_back(container, d.is_number() ? d : Value(nullptr));
      continue;
    }
    if (!d.is_number()) continue;
    const double dv = d.get<double>();
    // Example for one container: delays 0, 5, 3 in turn: 0 is stored, 5 replaces it, then the
    // smaller 3 replaces 5, so all three end at 3. A stored null yields only to a positive delay,
    // a stored 0 to any number.
    const bool replace =
        (cd->is_number() && cd->get<double>() == 0.0) ||
        (dv > 0 && (cd->is_null() || dv < cd->get<double>()));
    if (replace) *cd = d;
  }

  Value shown = Value::object();
  for (const auto& [name, d] : container_delay) shown[name] = d;
  spdlog::debug("per-container delays are: {}", shown.dump());

  std::size_t i = 0;
  for (auto& rec : materials) {
    // The first loop stored every container, so the lookup cannot miss; container_of follows the
    // same record order.
    const Value& target = *slot(container_of[i++]);
    const Value d = member(rec, "Delay");
    // A delay that is neither null nor a number never matches and is overwritten.
    const bool same = (d.is_null() && target.is_null()) ||
                      (d.is_number() && target.is_number() && d.get<double>() == target.get<double>());
    if (same) continue;
    spdlog::debug("overriding delay of {} to {}", rec.dump(), target.dump());
    rec["Delay"] = target;
  }
  return materials;
}

}  // namespace dunra
